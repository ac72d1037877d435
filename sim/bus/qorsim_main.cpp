// qorsim: a simulated CAN bus reachable over TCP (socketcand raw mode).
// Usage: qorsim [--listen HOST:PORT] [--port-file FILE] [--config FILE]
//               [--log FILE] [--dump DIR] [--unix PATH] [--candevice IFACE]
// --unix also listens on a Unix-domain socket at PATH: the same protocol, for
// clients on this machine, with less work per message than TCP over loopback.
// --candevice puts the bus on a SocketCAN device; then TCP only with --listen.
// Both are Linux front ends; on Windows qorsim refuses them and its usage
// leaves them out.

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "can_front_end.h"
#include "ini.h"
#include "modules/node_factory.h"
#include "pcanbasic_inventory.h"
#include "qorsim_os.h"
#include "tcp_front_end.h"
#include "messages/messages.h"

namespace {

// The loop wakes for the end of a frame that a client awaits a little before
// it, by what the timer's wake-ups have lately come late (see Event_Loop).
// The lead adapts between these bounds: on a virtual machine a sleep of a
// few hundred microseconds may end 50 µs or more after its time.
constexpr uint64_t kMaxLeadNs = 100000;
constexpr uint64_t kStartLeadNs = 20000;

// Parse_Arguments' answer when qorsim is to run rather than end.
constexpr int kRun = -1;

// The frame log goes out before a sleep at least this long, and once its
// oldest unwritten line is this old.
constexpr uint64_t kLogFlushSleepNs = 2000000;
constexpr uint64_t kLogHoldNs = 20000000;

// One line of qorsim's notes on standard error, handed to the system in one
// write: stderr is fully buffered (see main), so a line never reaches a
// pipe or a console in pieces, one character per write, as mingw's
// formatting would hand it to an unbuffered stream.
__attribute__((format(gnu_printf, 1, 2))) void Say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

int Usage(const std::string& why) {
    // Only the front ends this system has: the Linux ones are refused on
    // Windows, so its usage does not offer them.
    std::string local;
    if (Sim_Os_Unix_Socket_Missing().empty()) local += " [--unix PATH]";
    if (Sim_Os_Can_Device_Missing().empty()) local += " [--candevice IFACE]";
    Say("qorsim: %s\nusage: qorsim [--listen HOST:PORT] [--port-file FILE] [--config FILE] [--log FILE] "
        "[--dump DIR]%s\n",
        why.c_str(), local.c_str());
    return 2;
}

// A failure that is no fault of the command line: its reason alone.
int Fail(const std::string& why) {
    Say("qorsim: %s\n", why.c_str());
    return 2;
}

uint64_t Wall_Us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

struct Options {
    std::string host;
    uint16_t port = 0;
    std::string port_file, config_path, log_path, dump_dir, unix_path, can_device;
    bool tcp = true;  // a TCP front end
};

// kRun, or the exit code when the command line ends qorsim (help, a fault).
int Parse_Arguments(int argc, char** argv, Options& o) {
    std::string listen = "127.0.0.1:29536";
    bool listen_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--listen") ok = listen_given = value(listen);
        else if (a == "--candevice") ok = value(o.can_device);
        else if (a == "--port-file") ok = value(o.port_file);
        else if (a == "--config") ok = value(o.config_path);
        else if (a == "--log") ok = value(o.log_path);
        else if (a == "--unix") ok = value(o.unix_path);
        else if (a == "--dump") ok = value(o.dump_dir);
        else if (a == "--help" || a == "-h") return Usage("a simulated CAN bus"), 0;
        else return Usage("unknown argument " + a);
        if (!ok) return Usage(a + " needs a value");
    }
    if (!o.unix_path.empty() && !Sim_Os_Unix_Socket_Missing().empty())
        return Usage(Sim_Os_Unix_Socket_Missing());
    if (!o.can_device.empty() && !Sim_Os_Can_Device_Missing().empty())
        return Usage(Sim_Os_Can_Device_Missing());
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return Usage("--listen wants HOST:PORT");
    o.host = listen.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) return Usage("bad port in " + listen);
    o.port = static_cast<uint16_t>(port);
    // On a CAN device the bus needs no TCP front end; it gets one when asked.
    o.tcp = o.can_device.empty() || listen_given;
    if (!o.tcp && !o.port_file.empty()) return Usage("--port-file needs --listen beside --candevice");
    return kRun;
}

struct Bus_Settings {
    uint32_t bitrate = 125000;
    bool timing = true;
    std::string interface_name;  // in the log's lines
};

// The [bus] section; false with a reason.
bool Read_Bus_Settings(const Ini_File& config, const std::string& can_device, Bus_Settings& s,
                       std::string& error) {
    s.interface_name = can_device.empty() ? "vcan0" : can_device;
    const Ini_Section* bus = config.Find("bus");
    if (!bus) return true;
    if (bus->Has("bitrate")) {
        s.bitrate = Parse_Bitrate(bus->Get("bitrate"));
        if (s.bitrate == 0) {
            error = "[bus] bitrate: " + bus->Get("bitrate");
            return false;
        }
    }
    std::string t = bus->Get("timing", "on");
    if (t == "off" || t == "0" || t == "no") s.timing = false;
    else if (t != "on" && t != "1" && t != "yes") {
        error = "[bus] timing: " + t;
        return false;
    }
    s.interface_name = bus->Get("name", s.interface_name);
    return true;
}

// The stand-in PCAN API2 driver's faults from [canapi2]; false with a reason.
bool Read_CanApi2_Faults(const Ini_File& config, Tcp_Front_End& fe, std::string& error) {
    const Ini_Section* api2 = config.Find("canapi2");
    if (!api2) return true;
    for (const auto& [call, text] : api2->keys) {
        unsigned long long v = 0;
        std::string t = text;
        if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
        if (t.rfind("0x", 0) != 0 && t.rfind("0X", 0) != 0) t = "0x" + t;
        if (!Ini_Number(t, v) || v > 0xFFFFFFFFull) {
            error = "[canapi2] " + call + ": " + text;
            return false;
        }
        if (v != 0) fe.CanApi2_Faults()[call] = static_cast<uint32_t>(v);
    }
    return true;
}

// The candump log of --log: every frame that ended on the bus.
//
// The log is written while the bus rests, not once per frame: at 1000k a
// write per frame was a tenth of the simulator's work. A frame's line is
// not even made when it ends, where it would stand between an answer's end
// and its hand-over to the client that awaits it: frames wait as they are
// and become lines when the loop is about to sleep. Lines wait in a buffer
// large enough for a whole download and go out when the loop is about to
// sleep without a near deadline (the bus is idle or waits for a client),
// or when the oldest has waited kLogHoldNs.
struct Candump_Log {
    FILE* file = nullptr;
    bool dirty = false;
    uint64_t dirty_since_ns = 0;
    std::string interface_name;
    uint64_t wall_start_us = 0;
    std::vector<char> buffer;
    std::vector<std::pair<Sim_Frame, uint64_t>> ended;  // frames and their end (us), not yet lines

    void Frame(const Sim_Frame& f, uint64_t end_us, uint64_t now_ns) {
        if (!file) return;
        ended.emplace_back(f, end_us);
        if (!dirty) dirty_since_ns = now_ns;
        dirty = true;
    }
    void Write_Lines() {
        for (const auto& [f, end_us] : ended) {
            const std::string line = Candump_Line(f, wall_start_us + end_us, interface_name) + "\n";
            std::fwrite(line.data(), 1, line.size(), file);
        }
        ended.clear();
    }
    // Before the loop sleeps: whoever heard of a frame and then looks at the
    // log while the bus rests finds it there.
    void Flush_Before_Sleep(bool timed, uint64_t wait_ns, uint64_t now_ns) {
        if (!dirty) return;
        Write_Lines();
        if (timed && wait_ns < kLogFlushSleepNs && now_ns - dirty_since_ns < kLogHoldNs) return;
        std::fflush(file);
        dirty = false;
    }
    void Close() {
        if (!file) return;
        Write_Lines();
        std::fclose(file);
        file = nullptr;
    }
};

// The dump folder made and the log opened; false with a reason.
bool Open_Outputs(const Options& o, Candump_Log& log, std::string& error) {
    if (!o.dump_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.dump_dir, ec);
        if (ec) {
            error = "cannot create " + o.dump_dir + ": " + ec.message();
            return false;
        }
    }
    if (!o.log_path.empty()) {
        // Binary: the same line ends on every system.
        log.file = std::fopen(o.log_path.c_str(), "wb");
        if (!log.file) {
            error = "cannot write " + o.log_path;
            return false;
        }
        log.buffer.resize(1 << 20);
        std::setvbuf(log.file, log.buffer.data(), _IOFBF, log.buffer.size());
    }
    return true;
}

// The port, written whole under the file's name.
bool Write_Port_File(const std::string& path, uint16_t port) {
    const std::string tmp = path + ".tmp";
    FILE* pf = std::fopen(tmp.c_str(), "w");
    if (!pf) return false;
    std::fprintf(pf, "%u\n", port);
    std::fclose(pf);
    Sim_Os_Replace_File(tmp, path);
    return true;
}

// The loop sleeps until the next bus event or until a client speaks. The
// time-out is what is left to the event's absolute time, read just before
// the wait, so waking late never shifts the events after it; and events are
// handled at their own simulated time however late the wake-up, so frames
// keep their exact bus times. (On Linux a timerfd or clock_nanosleep with an
// absolute deadline wakes no earlier nor more precisely, at two more system
// calls per event.)
//
// Only what leaves the process needs the loop awake at its time: a frame
// that a client awaits. The end of a frame that only simulated modules hear
// is handled as soon as the frame is on the wire, and the start of the
// frame they queue in answer when the loop next wakes, at its own time all
// the same; a client's frame that arrives meanwhile wakes the loop and,
// stamped with its arrival, competes for that start as it would have. So
// an exchange with a module costs the loop two wake-ups (the client's frame,
// the answer's end), not three.
//
// A frame that a client awaits is different: the loop waking late for its
// end holds that client up by as much. So the loop sleeps towards that end
// less the lead, the lateness its timed wake-ups have shown lately, and
// polls the little that may be left. The lead follows the lateness up
// quickly and down slowly, so most wake-ups come just before the end; where
// the timer is precise the lead, and the polling, shrink towards nothing.
class Event_Loop {
public:
    Event_Loop(Sim_Bus& bus, Tcp_Front_End& fe, Can_Front_End* device, Candump_Log& log)
        : bus_(bus), fe_(fe), device_(device), log_(log) {}

    void Run() {
        while (!Sim_Os_Stopping()) {
            Run_Due();
            fe_.Poll_Fds(watches_);
            // After the front end's own: it finds its sockets by position.
            const size_t device_at = watches_.size();
            if (device_) watches_.push_back({static_cast<Sim_Socket>(device_->Handle()), false, false});
            const uint64_t now_ns = bus_.clock_ns();
            uint64_t wait_ns = 0;
            const bool timed = Wait_Time(now_ns, wait_ns);
            log_.Flush_Before_Sleep(timed, wait_ns, now_ns);
            std::string error;
            const Sim_Wake wake = Sim_Os_Wait(watches_, timed ? &wait_ns : nullptr, error);
            if (wake == Sim_Wake::Interrupted) continue;
            if (wake == Sim_Wake::Failed) {
                Say("qorsim: %s\n", error.c_str());
                break;
            }
            if (wake == Sim_Wake::Ready) {
                if (device_ && watches_[device_at].ready) device_->Read();
                fe_.Handle(watches_, now_ns);
            } else if (wake_at_ns_ != Sim_Bus::kNever) {
                Adapt_Lead();
            }
        }
    }

private:
    // The bus's due events and the clients' output, however the
    // loop woke (its time-out, a client, or the last microseconds polled).
    void Run_Due() {
        // How late the loop comes to the event it slept towards.
        if (target_ns_ != Sim_Bus::kNever) {
            const uint64_t now_ns = bus_.clock_ns();
            if (now_ns >= target_ns_) {
                fe_.Record_Wake(now_ns - target_ns_);
                target_ns_ = Sim_Bus::kNever;
            }
        }
        bus_.Run_Due();
        // The hand-over first: what the early end below starts stays in the process.
        fe_.Flush();
        bus_.Finish_Unheard_Early();
    }

    // How long to sleep: false when nothing is due (sleep until a client
    // speaks). Sets target_ns_ to the event slept towards and wake_at_ns_ to
    // the deadline, kNever for a poll, which has nothing to teach about the
    // timer.
    bool Wait_Time(uint64_t now_ns, uint64_t& wait_ns) {
        wake_at_ns_ = Sim_Bus::kNever;
        target_ns_ = bus_.Next_Event_Ns();
        if (target_ns_ == Sim_Bus::kNever) return false;
        wake_at_ns_ = target_ns_;
        const Sim_Node* sender = nullptr;
        uint64_t end_ns = 0;
        if (bus_.Next_Frame_End(sender, end_ns) && fe_.Client_Receives_From(sender)) {
            target_ns_ = end_ns;
            wake_at_ns_ = end_ns > lead_ns_ ? end_ns - lead_ns_ : 0;
        }
        wait_ns = wake_at_ns_ > now_ns ? wake_at_ns_ - now_ns : 0;
        if (wait_ns == 0) wake_at_ns_ = Sim_Bus::kNever;
        return true;
    }

    // The wait ran out: the lead follows how late it ended.
    void Adapt_Lead() {
        const uint64_t woke_ns = bus_.clock_ns();
        const uint64_t late_ns = woke_ns > wake_at_ns_ ? woke_ns - wake_at_ns_ : 0;
        if (late_ns > lead_ns_) lead_ns_ = std::min(kMaxLeadNs, lead_ns_ + (late_ns - lead_ns_) / 2);
        else lead_ns_ -= (lead_ns_ - late_ns) / 16;
    }

    Sim_Bus& bus_;
    Tcp_Front_End& fe_;
    Can_Front_End* device_;
    Candump_Log& log_;
    uint64_t lead_ns_ = kStartLeadNs;
    uint64_t wake_at_ns_ = Sim_Bus::kNever;
    uint64_t target_ns_ = Sim_Bus::kNever;
    std::vector<Sim_Watch> watches_;
};

// The end: the nodes' dumps, the device's figures, the log closed.
void Finish(const Options& o, Sim_Bus& bus, std::vector<std::unique_ptr<Sim_Node>>& nodes,
            Can_Front_End* device, Candump_Log& log) {
    if (!o.dump_dir.empty()) bus.Each_Node([&](Sim_Node* node) { node->On_Dump(o.dump_dir); });
    for (auto& n : nodes) bus.Detach(n.get());
    if (device) {
        bus.Detach(device);
        Say("qorsim: %s: %llu frames in, %llu out, %llu lost\n", o.can_device.c_str(),
            static_cast<unsigned long long>(device->Frames_In()), static_cast<unsigned long long>(device->Frames_Out()),
            static_cast<unsigned long long>(device->Frames_Lost()));
    }
    log.Close();
    Say("qorsim: stopped\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Whole lines to the system (see Say); the buffer outlives every write.
    static char error_buffer[4096];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    // The simulator's notes are English; the flasher's reasons it passes on
    // (a CAN device it cannot join) follow them.
    Messages_Set_Language(2);
    Options o;
    if (const int rc = Parse_Arguments(argc, argv, o); rc != kRun) return rc;

    Ini_File config;
    std::string error;
    if (!o.config_path.empty() && !Ini_Load(o.config_path, config, error)) return Usage(error);
    Bus_Settings settings;
    if (!Read_Bus_Settings(config, o.can_device, settings, error)) return Usage(error);
    std::vector<PCANBasic_Inventory_Entry> inventory;
    if (!PCANBasic_Inventory_From_Config(config, inventory, error)) return Usage(error);
    Candump_Log log;
    log.interface_name = settings.interface_name;
    if (!Open_Outputs(o, log, error)) return Usage(error);
    if (!Sim_Os_Start(error)) return Fail(error);

    Sim_Bus bus(settings.bitrate, settings.timing);
    log.wall_start_us = Wall_Us();
    std::vector<std::unique_ptr<Sim_Node>> nodes;
    if (!Make_Config_Nodes(config, bus, nodes, error)) return Usage(error);
    for (auto& n : nodes) bus.Attach(n.get());
    Tcp_Front_End fe(bus, inventory, log.wall_start_us);
    if (!Read_CanApi2_Faults(config, fe, error)) return Usage(error);
    if (o.tcp && !fe.Listen(o.host, o.port, error)) return Usage(error);
    if (!o.unix_path.empty() && !fe.Listen_Unix(o.unix_path, error)) return Usage(error);
    bus.on_delivered = [&log, &bus](const Sim_Frame& f, uint64_t end_us) {
        log.Frame(f, end_us, bus.clock_ns());
    };
    std::unique_ptr<Can_Front_End> device;
    if (!o.can_device.empty()) {
        device = std::make_unique<Can_Front_End>(bus, o.can_device);
        device->on_note = [](const std::string& text) { Say("qorsim: %s\n", text.c_str()); };
        if (!device->Open(error)) return Fail(error);
        bus.Attach(device.get());
        Say("qorsim: on SocketCAN device %s\n", o.can_device.c_str());
    }
    if (!o.port_file.empty() && !Write_Port_File(o.port_file, fe.Port())) return Usage("cannot write " + o.port_file);
    if (o.tcp)
        Say("qorsim: listening on %s:%u, bus %u bit/s, timing %s\n", o.host.c_str(), fe.Port(), settings.bitrate,
            settings.timing ? "on" : "off");
    else
        Say("qorsim: bus %u bit/s, timing %s\n", settings.bitrate, settings.timing ? "on" : "off");

    Event_Loop(bus, fe, device.get(), log).Run();
    Finish(o, bus, nodes, device.get(), log);
    Sim_Os_Done();
    return 0;
}
