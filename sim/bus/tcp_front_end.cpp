#include "tcp_front_end.h"

#include "ini.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A client that reads nothing while the bus runs is cut off rather than
// buffered without end.
constexpr size_t kMaxOutput = 8u << 20;
constexpr size_t kMaxInput = 64u << 10;
// A client with this many frames waiting for the bus is not read until some
// have gone out, as a full transmit queue holds up the writer of an
// adapter: a flood fills its own socket, not qorsim's memory.
constexpr size_t kMaxWaitingFrames = 256;

bool Hex_Token(const std::string& t, size_t max_digits, uint32_t& value) {
    if (t.empty() || t.size() > max_digits) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
    return true;
}

std::string Seconds_Text(uint64_t wall_us) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(wall_us / 1000000),
                  static_cast<unsigned long long>(wall_us % 1000000));
    return buf;
}

std::string Id_Text(const Sim_Frame& f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, f.extended ? "%08X" : "%03X", f.id);
    return buf;
}

std::string Data_Text(const Sim_Frame& f) {
    std::string out;
    char buf[4];
    for (int i = 0; i < f.len && i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
        out += buf;
    }
    return out;
}

}  // namespace

std::string Frame_Message(const Sim_Frame& f, uint64_t wall_us) {
    return "< frame " + Id_Text(f) + " " + Seconds_Text(wall_us) + " " + Data_Text(f) + " >";
}

std::string Candump_Line(const Sim_Frame& f, uint64_t wall_us, const std::string& interface) {
    return "(" + Seconds_Text(wall_us) + ") " + interface + " " + Id_Text(f) + "#" + Data_Text(f);
}

bool Parse_Send(const std::vector<std::string>& w, Sim_Frame& f) {
    // w[0] is "send"
    uint32_t id = 0, len = 0;
    if (w.size() < 3 || !Hex_Token(w[1], 8, id) || !Hex_Token(w[2], 1, len) || len > 8) return false;
    if (w.size() != 3 + len || id > 0x1FFFFFFF) return false;
    f = Sim_Frame{};
    f.id = id;
    f.extended = w[1].size() == 8 || id > 0x7FF;
    f.len = static_cast<uint8_t>(len);
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t b = 0;
        if (!Hex_Token(w[3 + i], 2, b)) return false;
        f.data[i] = static_cast<uint8_t>(b);
    }
    return true;
}

class Tcp_Client : public Sim_Node {
public:
    Tcp_Client(Tcp_Front_End& fe, Sim_Socket fd, std::string name) : fe_(fe), fd_(fd), name_(std::move(name)) {
        Queue("< hi >");
    }
    ~Tcp_Client() override { Sim_Close(fd_); }
    std::string Node_Name() const override { return name_; }
    uint32_t Node_Bitrate() const override { return bitrate_; }
    void On_Frame(const Sim_Frame& frame, uint64_t now_us) override {
        if (!raw_) return;
        Queue(Frame_Message(frame, fe_.Wall_Start_Us() + now_us));
        fe_.Note_Frame_End(fe_.Bus().Now_Ns());
    }

    bool Hands_Frames_Out() const override { return Receives(); }

    Sim_Socket fd() const { return fd_; }
    bool Receives() const { return raw_ && !dead_; }
    bool dead() const { return dead_; }
    bool Wants_Write() const { return !out_.empty(); }

    // Reads what the client sent and acts on it. Its frames are ready for
    // the bus from when their bytes reached this machine's socket (TCP
    // clients: the kernel's receive time), not from when the loop woke to
    // read them: the simulator's own wake-up is no time the sender spent.
    // That time lies between floor_ns (the loop's last look at the bus) and
    // now_ns, both simulated; real_offset_ns is the wall clock minus the
    // simulated one.
    void Read(uint64_t floor_ns, uint64_t now_ns, int64_t real_offset_ns) {
        char buf[8192];
        uint64_t arrival_ns = now_ns;
        bool stamped = false;
        for (;;) {
            size_t n = 0;
            int64_t real_ns = -1;
            const Sim_Io io = Sim_Receive(fd_, buf, sizeof buf, n, real_ns);
            if (io == Sim_Io::Data) {
                if (!stamped && real_ns >= 0) {
                    const int64_t sim_ns = real_ns - real_offset_ns;
                    arrival_ns = sim_ns < static_cast<int64_t>(floor_ns) ? floor_ns
                                 : static_cast<uint64_t>(sim_ns) > now_ns ? now_ns
                                                                          : static_cast<uint64_t>(sim_ns);
                    stamped = true;
                }
                in_.append(buf, n);
                // A short read took all there was: the next poll tells of
                // more, without an empty read on every frame. A client that
                // sends without pause is read in portions, so that the bus
                // and the other clients get their turn.
                if (n < sizeof buf || in_.size() >= kMaxInput / 2) break;
                continue;
            }
            if (io == Sim_Io::Nothing_Yet) break;
            dead_ = true;  // closed or failed
            break;
        }
        fe_.Bus().Set_Arrival_Ns(arrival_ns);
        Parse_Input();
        fe_.Bus().Set_Arrival_Ns(Sim_Bus::kNever);
        if (in_.size() > kMaxInput) dead_ = true;
    }

    void Flush() {
        while (!out_.empty() && !dead_) {
            size_t n = 0;
            const Sim_Io io = Sim_Send(fd_, out_.data(), out_.size(), n);
            if (io == Sim_Io::Data) out_.erase(0, n);
            else if (io == Sim_Io::Nothing_Yet) break;
            else dead_ = true;
        }
        if (out_.size() > kMaxOutput) dead_ = true;
    }

private:
    void Queue(const std::string& message) { out_ += message; }

    void Parse_Input() {
        for (;;) {
            size_t open = in_.find('<');
            if (open == std::string::npos) {
                in_.clear();
                return;
            }
            size_t close_at = in_.find('>', open);
            if (close_at == std::string::npos) {
                in_.erase(0, open);
                return;
            }
            std::string body = in_.substr(open + 1, close_at - open - 1);
            in_.erase(0, close_at + 1);
            std::istringstream ss(body);
            std::vector<std::string> words;
            std::string w;
            while (ss >> w) words.push_back(w);
            if (!words.empty()) Command(words);
        }
    }

    void Command(const std::vector<std::string>& w) {
        Sim_Bus& bus = fe_.Bus();
        const std::string& cmd = w[0];
        if (cmd == "open" && w.size() == 2) {
            opened_ = true;
            Queue("< ok >");
        } else if (cmd == "rawmode" && w.size() == 1) {
            if (!opened_) return Queue("< error open a bus first >");
            raw_ = true;
            Queue("< ok >");
        } else if (cmd == "send") {
            Sim_Frame f;
            if (!opened_) return Queue("< error open a bus first >");
            if (!Parse_Send(w, f)) return Queue("< error bad send >");
            bus.Transmit(this, f);
        } else if (cmd == "echo" && w.size() == 1) {
            Queue("< echo >");
        } else if (cmd == "bitrate" && w.size() == 2) {
            uint32_t rate = Parse_Bitrate(w[1]);
            if (rate == 0 && w[1] != "0") return Queue("< error bad bitrate >");
            bitrate_ = rate;
            Queue("< ok >");
        } else if (cmd == "stats" && w.size() >= 2 && w[1] == "wake" &&
                   (w.size() == 2 || (w.size() == 3 && w[2] == "reset"))) {
            const Sim_Wake_Stats& s = fe_.Wake_Stats();
            const uint64_t mean_us = s.count ? s.late_ns / s.count / 1000 : 0;
            Queue("< stats wake " + std::to_string(s.count) + " " + std::to_string(mean_us) + " " +
                  std::to_string(s.max_late_ns / 1000) + " >");
            if (w.size() == 3) fe_.Reset_Wake_Stats();
        } else if (cmd == "stats" && w.size() >= 2 && w[1] == "deliver" &&
                   (w.size() == 2 || (w.size() == 3 && w[2] == "reset"))) {
            // Means in nanoseconds: a microsecond is too coarse for a send.
            const Sim_Deliver_Stats& s = fe_.Deliver_Stats();
            const uint64_t late = s.count ? s.late_ns / s.count : 0;
            const uint64_t send = s.count ? s.send_ns / s.count : 0;
            Queue("< stats deliver " + std::to_string(s.count) + " " + std::to_string(late) + " " +
                  std::to_string(send) + " >");
            if (w.size() == 3) fe_.Reset_Deliver_Stats();
        } else if (cmd == "stats" && (w.size() == 1 || (w.size() == 2 && w[1] == "reset"))) {
            const Sim_Bus_Stats& s = bus.Stats();
            Queue("< stats " + std::to_string(s.frames) + " " + std::to_string(s.busy_ns / 1000) +
                  " " + std::to_string(s.dropped) + " >");
            if (w.size() == 2) bus.Reset_Stats();
        } else if (cmd == "pcanbasic" && w.size() == 2 && w[1] == "inventory") {
            std::string text = PCANBasic_Inventory_Text(fe_.Inventory());
            Queue("< pcanbasic inventory" + (text.empty() ? "" : " " + text) + " >");
        } else if (cmd == "canapi2") {
            CanApi2_Command(w);
        } else {
            Queue("< error unknown command " + cmd + " >");
        }
    }

    // "< canapi2 get DEVICE >" -> "< canapi2 state FAULTS STATE >" (each "-"
    // when empty; FAULTS as CALL=HEX joined by commas);
    // "< canapi2 set DEVICE STATE >" and "< canapi2 fault CALL HEX >" -> "< ok >".
    void CanApi2_Command(const std::vector<std::string>& w) {
        if (w.size() == 3 && w[1] == "get") {
            std::string faults;
            for (const auto& [call, status] : fe_.CanApi2_Faults()) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%X", status);
                faults += (faults.empty() ? "" : ",") + call + "=" + hex;
            }
            const auto it = fe_.CanApi2_State().find(w[2]);
            const std::string state =
                it == fe_.CanApi2_State().end() || it->second.empty() ? "-" : it->second;
            return Queue("< canapi2 state " + (faults.empty() ? "-" : faults) + " " + state + " >");
        }
        if (w.size() == 4 && w[1] == "set") {
            fe_.CanApi2_State()[w[2]] = w[3] == "-" ? "" : w[3];
            return Queue("< ok >");
        }
        if (w.size() == 4 && w[1] == "fault") {
            unsigned long long v = 0;
            if (!Ini_Number("0x" + w[3], v) || v > 0xFFFFFFFFull)
                return Queue("< error bad status >");
            if (v == 0) fe_.CanApi2_Faults().erase(w[2]);
            else fe_.CanApi2_Faults()[w[2]] = static_cast<uint32_t>(v);
            return Queue("< ok >");
        }
        Queue("< error bad canapi2 command >");
    }

    Tcp_Front_End& fe_;
    Sim_Socket fd_;
    std::string name_;
    std::string in_, out_;
    bool opened_ = false;
    bool raw_ = false;
    bool dead_ = false;
    uint32_t bitrate_ = 0;
};

Tcp_Front_End::Tcp_Front_End(Sim_Bus& bus, std::vector<PCANBasic_Inventory_Entry> inventory,
                             uint64_t wall_start_us)
    : bus_(bus), inventory_(std::move(inventory)), wall_start_us_(wall_start_us) {}

Tcp_Front_End::~Tcp_Front_End() {
    for (auto& c : clients_) bus_.Detach(c.get());
    clients_.clear();
    Sim_Close(listen_fd_);
    Sim_Close_Local(unix_fd_, unix_path_);
}

bool Tcp_Front_End::Listen_Unix(const std::string& path, std::string& error) {
    unix_fd_ = Sim_Listen_Local(path, error);
    if (unix_fd_ == kSimNoSocket) return false;
    unix_path_ = path;
    return true;
}

bool Tcp_Front_End::Listen(const std::string& host, uint16_t port, std::string& error) {
    listen_fd_ = Sim_Listen_Tcp(host, port, port_, error);
    return listen_fd_ != kSimNoSocket;
}

bool Tcp_Front_End::Client_Receives_From(const Sim_Node* sender) const {
    for (const auto& c : clients_) {
        if (c.get() == sender || !c->Receives()) continue;
        const uint32_t rate = c->Node_Bitrate();
        if (rate == 0 || rate == bus_.Bitrate()) return true;
    }
    return false;
}

void Tcp_Front_End::Record_Wake(uint64_t late_ns) {
    ++wake_.count;
    wake_.late_ns += late_ns;
    if (late_ns > wake_.max_late_ns) wake_.max_late_ns = late_ns;
}

void Tcp_Front_End::Record_Delivery(uint64_t late_ns, uint64_t send_ns) {
    ++deliver_.count;
    deliver_.late_ns += late_ns;
    deliver_.send_ns += send_ns;
}

void Tcp_Front_End::Poll_Fds(std::vector<Sim_Watch>& fds) {
    fds.clear();
    fds.push_back({listen_fd_, false, false});
    fds.push_back({unix_fd_, false, false});  // kSimNoSocket without one: left out
    for (auto& c : clients_) {
        // Left out while its frames crowd the bus (poll skips kSimNoSocket).
        const bool held = bus_.Waiting_Frames(c.get()) >= kMaxWaitingFrames;
        fds.push_back({held ? kSimNoSocket : c->fd(), !held && c->Wants_Write(), false});
    }
}

void Tcp_Front_End::Accept(Sim_Socket listener, bool tcp) {
    for (;;) {
        uint16_t peer_port = 0;
        const Sim_Socket fd = Sim_Accept(listener, tcp, peer_port);
        if (fd == kSimNoSocket) return;
        const std::string name = tcp ? "tcp:" + std::to_string(peer_port) : "unix:" + std::to_string(fd);
        auto c = std::make_unique<Tcp_Client>(*this, fd, name);
        bus_.Attach(c.get());
        clients_.push_back(std::move(c));
    }
}

void Tcp_Front_End::Handle(const std::vector<Sim_Watch>& fds, uint64_t floor_ns) {
    // What arrived by now is on the bus's way from its arrival, even if
    // reading and parsing it takes a while on a busy machine.
    const uint64_t now_ns = bus_.clock_ns();
    const int64_t real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const int64_t real_offset_ns = real_ns - static_cast<int64_t>(now_ns);
    floor_ns = std::min(floor_ns, now_ns);
    // Clients accepted in this round are not in fds yet; walk by descriptor.
    constexpr size_t kListeners = 2;
    size_t known = clients_.size();
    for (size_t i = kListeners; i < fds.size() && i - kListeners < known; ++i) {
        Tcp_Client& c = *clients_[i - kListeners];
        if (fds[i].ready) c.Read(floor_ns, now_ns, real_offset_ns);
    }
    if (fds.size() >= kListeners) {
        if (fds[0].ready) Accept(listen_fd_, true);
        if (fds[1].ready) Accept(unix_fd_, false);
    }
    Drop_Dead();
}

void Tcp_Front_End::Note_Frame_End(uint64_t end_ns) {
    if (ended_.empty() || ended_.back() != end_ns) ended_.push_back(end_ns);
}

void Tcp_Front_End::Flush() {
    const uint64_t send_start_ns = ended_.empty() ? 0 : bus_.clock_ns();
    for (auto& c : clients_) c->Flush();
    if (!ended_.empty()) {
        const uint64_t send_ns = bus_.clock_ns() - send_start_ns;
        for (uint64_t end_ns : ended_)
            if (send_start_ns >= end_ns) Record_Delivery(send_start_ns - end_ns, send_ns);
        ended_.clear();
    }
    Drop_Dead();
}

void Tcp_Front_End::Drop_Dead() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->dead()) {
            bus_.Detach(it->get());
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}
