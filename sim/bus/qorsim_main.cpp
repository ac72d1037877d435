// qorsim: a simulated CAN bus reachable over TCP (socketcand raw mode).
// Usage: qorsim [--listen HOST:PORT] [--port-file FILE] [--config FILE]
//               [--log FILE] [--dump DIR] [--unix PATH] [--candevice IFACE]
// --unix also listens on a Unix-domain socket at PATH: the same protocol, for
// clients on this machine, with less work per message than TCP over loopback.
// --candevice puts the bus on a SocketCAN device; then TCP only with --listen.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus.h"
#include "can_front_end.h"
#include "ini.h"
#include "modules/node_factory.h"
#include "pcanbasic_inventory.h"
#include "tcp_front_end.h"
#include "messages/messages.h"

namespace {

volatile sig_atomic_t g_stop = 0;

// The loop wakes for the end of a frame that a client awaits a little before
// it, by what the timer's wake-ups have lately come late (see the loop).
// The lead adapts between these bounds: on a virtual machine a sleep of a
// few hundred microseconds may end 50 µs or more after its time.
constexpr uint64_t kMaxLeadNs = 100000;
constexpr uint64_t kStartLeadNs = 20000;

// The frame log goes out before a sleep at least this long, and once its
// oldest unwritten line is this old.
constexpr long kLogFlushSleepNs = 2000000;
constexpr uint64_t kLogHoldNs = 20000000;

void On_Signal(int) { g_stop = 1; }

int Usage(const std::string& why) {
    std::fprintf(stderr,
                 "qorsim: %s\nusage: qorsim [--listen HOST:PORT] [--port-file FILE] "
                 "[--config FILE] [--log FILE] [--dump DIR] [--unix PATH]\n"
                 "              [--candevice IFACE]\n",
                 why.c_str());
    return 2;
}

// A failure that is no fault of the command line: its reason alone.
int Fail(const std::string& why) {
    std::fprintf(stderr, "qorsim: %s\n", why.c_str());
    return 2;
}

uint64_t Wall_Us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
    // The simulator's notes are English; the flasher's reasons it passes on
    // (a CAN device it cannot join) follow them.
    Messages().LngId = 2;
    std::string listen = "127.0.0.1:29536", port_file, config_path, log_path, dump_dir, unix_path;
    std::string can_device;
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
        else if (a == "--candevice") ok = value(can_device);
        else if (a == "--port-file") ok = value(port_file);
        else if (a == "--config") ok = value(config_path);
        else if (a == "--log") ok = value(log_path);
        else if (a == "--unix") ok = value(unix_path);
        else if (a == "--dump") ok = value(dump_dir);
        else if (a == "--help" || a == "-h") return Usage("a simulated CAN bus"), 0;
        else return Usage("unknown argument " + a);
        if (!ok) return Usage(a + " needs a value");
    }
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return Usage("--listen wants HOST:PORT");
    const std::string host = listen.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) return Usage("bad port in " + listen);
    // On a CAN device the bus needs no TCP front end; it gets one when asked.
    const bool tcp = can_device.empty() || listen_given;
    if (!tcp && !port_file.empty()) return Usage("--port-file needs --listen beside --candevice");

    Ini_File config;
    std::string error;
    if (!config_path.empty() && !Ini_Load(config_path, config, error)) return Usage(error);
    uint32_t bitrate = 125000;
    bool timing = true;
    std::string interface_name = can_device.empty() ? "vcan0" : can_device;
    if (const Ini_Section* bus = config.Find("bus")) {
        if (bus->Has("bitrate")) {
            bitrate = Parse_Bitrate(bus->Get("bitrate"));
            if (bitrate == 0) return Usage("[bus] bitrate: " + bus->Get("bitrate"));
        }
        std::string t = bus->Get("timing", "on");
        if (t == "off" || t == "0" || t == "no") timing = false;
        else if (t != "on" && t != "1" && t != "yes") return Usage("[bus] timing: " + t);
        interface_name = bus->Get("name", interface_name);
    }
    std::vector<PCANBasic_Inventory_Entry> inventory;
    if (!PCANBasic_Inventory_From_Config(config, inventory, error)) return Usage(error);

    if (!dump_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dump_dir, ec);
        if (ec) return Usage("cannot create " + dump_dir + ": " + ec.message());
    }
    FILE* log = nullptr;
    if (!log_path.empty()) {
        log = std::fopen(log_path.c_str(), "w");
        if (!log) return Usage("cannot write " + log_path);
    }

    // The signals end the loop; they are let through only while it waits,
    // so a signal between two waits is never lost.
    struct sigaction sa {};
    sa.sa_handler = On_Signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, wait_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    // The bus runs on microsecond deadlines: the default 50 us timer slack
    // would make every wake-up late by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Sim_Bus bus(bitrate, timing);
    const uint64_t wall_start = Wall_Us();
    std::vector<std::unique_ptr<Sim_Node>> nodes;
    if (!Make_Config_Nodes(config, bus, nodes, error)) return Usage(error);
    for (auto& n : nodes) bus.Attach(n.get());
    Tcp_Front_End fe(bus, inventory, wall_start);
    if (const Ini_Section* api2 = config.Find("canapi2")) {
        for (const auto& [call, text] : api2->keys) {
            unsigned long long v = 0;
            std::string t = text;
            if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
            if (t.rfind("0x", 0) != 0 && t.rfind("0X", 0) != 0) t = "0x" + t;
            if (!Ini_Number(t, v) || v > 0xFFFFFFFFull) return Usage("[canapi2] " + call + ": " + text);
            if (v != 0) fe.CanApi2_Faults()[call] = static_cast<uint32_t>(v);
        }
    }
    if (tcp && !fe.Listen(host, static_cast<uint16_t>(port), error)) return Usage(error);
    if (!unix_path.empty() && !fe.Listen_Unix(unix_path, error)) return Usage(error);
    // The frame log is written while the bus rests, not once per frame: at
    // 1000k a write per frame was a tenth of the simulator's work. Lines wait
    // in a buffer large enough for a whole download and go out when the
    // loop is about to sleep without a near deadline (the bus is idle or
    // waits for a client), or when the oldest waited kLogHoldNs.
    static std::vector<char> log_buffer(1 << 20);
    if (log) std::setvbuf(log, log_buffer.data(), _IOFBF, log_buffer.size());
    bool log_dirty = false;
    uint64_t log_dirty_since_ns = 0;
    bus.on_delivered = [&](const Sim_Frame& f, uint64_t end_us) {
        if (!log) return;
        std::string line = Candump_Line(f, wall_start + end_us, interface_name) + "\n";
        std::fwrite(line.data(), 1, line.size(), log);
        if (!log_dirty) log_dirty_since_ns = bus.clock_ns();
        log_dirty = true;
    };
    std::unique_ptr<Can_Front_End> device;
    if (!can_device.empty()) {
        device = std::make_unique<Can_Front_End>(bus, can_device);
        device->on_note = [](const std::string& text) {
            std::fprintf(stderr, "qorsim: %s\n", text.c_str());
        };
        if (!device->Open(error)) return Fail(error);
        bus.Attach(device.get());
        std::fprintf(stderr, "qorsim: on SocketCAN device %s\n", can_device.c_str());
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        FILE* pf = std::fopen(tmp.c_str(), "w");
        if (!pf) return Usage("cannot write " + port_file);
        std::fprintf(pf, "%u\n", fe.Port());
        std::fclose(pf);
        std::rename(tmp.c_str(), port_file.c_str());
    }
    if (tcp)
        std::fprintf(stderr, "qorsim: listening on %s:%u, bus %u bit/s, timing %s\n", host.c_str(),
                     fe.Port(), bitrate, timing ? "on" : "off");
    else
        std::fprintf(stderr, "qorsim: bus %u bit/s, timing %s\n", bitrate, timing ? "on" : "off");

    // The loop sleeps in ppoll until the next bus event or until a client
    // speaks. The time-out is what is left to the event's absolute time,
    // read just before the call, so waking late never shifts the events
    // after it; and events are handled at their own simulated time however
    // late the wake-up, so frames keep their exact bus times. (A timerfd or
    // clock_nanosleep with an absolute deadline wakes no earlier nor more
    // precisely, at two more system calls per event.)
    //
    // A frame that a client awaits is different: the loop waking late for
    // its end holds that client up by as much. So the loop sleeps towards
    // that end less the lead, the lateness its timed wake-ups have shown
    // lately, and polls the little that may be left. The lead follows the
    // lateness up quickly and down slowly, so most wake-ups come just before
    // the end; where the timer is precise the lead, and the polling, shrink
    // towards nothing.
    uint64_t lead_ns = kStartLeadNs;
    std::vector<pollfd> fds;
    while (!g_stop) {
        // How late the loop comes to the event that is due, however it woke
        // (its time-out, a client, or the last microseconds polled).
        const uint64_t due_ns = bus.Next_Event_Ns();
        if (due_ns != Sim_Bus::kNever) {
            const uint64_t now_ns = bus.clock_ns();
            if (now_ns >= due_ns) fe.Record_Wake(now_ns - due_ns);
        }
        bus.Run_Due();
        fe.Flush();
        fe.Poll_Fds(fds);
        // After the front end's own: it finds its descriptors by position.
        // On POSIX a Net_Handle is the descriptor (kNetNone, -1, is skipped).
        const size_t device_at = fds.size();
        if (device) fds.push_back({static_cast<int>(device->Handle()), POLLIN, 0});
        const uint64_t next_ns = bus.Next_Event_Ns();
        const uint64_t now_ns = bus.clock_ns();
        timespec left{};
        timespec* timeout = nullptr;  // nothing due: sleep until a client speaks
        uint64_t wake_at_ns = Sim_Bus::kNever;
        if (next_ns != Sim_Bus::kNever) {
            wake_at_ns = next_ns;
            if (next_ns == bus.Wire_End_Ns() && fe.Client_Receives_From(bus.Sender_On_Wire()))
                wake_at_ns = next_ns > lead_ns ? next_ns - lead_ns : 0;
            const uint64_t wait_ns = wake_at_ns > now_ns ? wake_at_ns - now_ns : 0;
            left.tv_sec = static_cast<time_t>(wait_ns / 1000000000u);
            left.tv_nsec = static_cast<long>(wait_ns % 1000000000u);
            timeout = &left;
            if (wait_ns == 0) wake_at_ns = Sim_Bus::kNever;  // a poll: nothing to learn from
        }
        // Written before a long sleep: whoever heard of a frame and then
        // looks at the log while the bus rests finds it there.
        if (log_dirty && (!timeout || (left.tv_sec > 0 || left.tv_nsec >= kLogFlushSleepNs) ||
                          now_ns - log_dirty_since_ns >= kLogHoldNs)) {
            std::fflush(log);
            log_dirty = false;
        }
        int n = ppoll(fds.data(), fds.size(), timeout, &wait_mask);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("qorsim: ppoll");
            break;
        }
        if (n > 0) {
            if (device && fds[device_at].revents) device->Read();
            fe.Handle(fds, now_ns);
        } else if (wake_at_ns != Sim_Bus::kNever) {
            const uint64_t woke_ns = bus.clock_ns();
            const uint64_t late_ns = woke_ns > wake_at_ns ? woke_ns - wake_at_ns : 0;
            if (late_ns > lead_ns) lead_ns = std::min(kMaxLeadNs, lead_ns + (late_ns - lead_ns) / 2);
            else lead_ns -= (lead_ns - late_ns) / 16;
        }
    }

    if (!dump_dir.empty()) bus.Each_Node([&](Sim_Node* node) { node->On_Dump(dump_dir); });
    for (auto& n : nodes) bus.Detach(n.get());
    if (device) {
        bus.Detach(device.get());
        std::fprintf(stderr, "qorsim: %s: %llu frames in, %llu out, %llu lost\n", can_device.c_str(),
                     static_cast<unsigned long long>(device->Frames_In()),
                     static_cast<unsigned long long>(device->Frames_Out()),
                     static_cast<unsigned long long>(device->Frames_Lost()));
    }
    if (log) std::fclose(log);
    std::fprintf(stderr, "qorsim: stopped\n");
    return 0;
}
