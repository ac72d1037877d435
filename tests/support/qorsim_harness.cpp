#include "support/qorsim_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Parse_Frame(const std::string& body, Bus_Message& m) {
    std::istringstream in(body);
    std::string word;
    if (!(in >> word) || word != "frame") return false;
    in >> m.id >> m.time;
    m.data.clear();
    in >> m.data;
    return true;
}

}  // namespace

Qorsim::Qorsim(const std::string& config, const std::vector<std::string>& extra) {
    Process_Options o;
    o.args = {"--listen", "127.0.0.1:0", "--port-file", dir_.File("port")};
    if (!config.empty()) {
        o.args.push_back("--config");
        o.args.push_back(dir_.Write("qorsim.ini", config));
    }
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    if (!child_.Start(Bin_Path("qorsim"), o)) return;
    for (int64_t end = Now_Ms() + 60000; Now_Ms() < end;) {
        std::string text = Read_File(dir_.File("port"));
        if (!text.empty()) {
            port_ = static_cast<uint16_t>(std::atoi(text.c_str()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Qorsim::~Qorsim() { Stop(); }

bool Qorsim::Stop() {
    child_.Signal(SIGTERM);
    Process_Result r = child_.Wait(30000);
    return !r.timed_out;
}

std::string Qorsim::Address() const { return "127.0.0.1:" + std::to_string(port_); }

Silent_Listener::Silent_Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

Silent_Listener::~Silent_Listener() {
    if (taken_ >= 0) close(taken_);
    if (fd_ >= 0) close(fd_);
}

bool Silent_Listener::Accept(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&ready, 1, timeout_ms) != 1) return false;
    taken_ = accept(fd_, nullptr, nullptr);
    return taken_ >= 0;
}

Bus_Client::Bus_Client(uint16_t port, uint32_t bitrate) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Join(bitrate);
}

Bus_Client::Bus_Client(const std::string& unix_path, uint32_t bitrate) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (unix_path.size() >= sizeof a.sun_path) return;
    std::memcpy(a.sun_path, unix_path.c_str(), unix_path.size() + 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    Join(bitrate);
}

void Bus_Client::Join(uint32_t bitrate) {
    std::string body;
    if (!Message(body, kAnswerMs) || body != " hi ") return;
    if (!Send_Text("< open can0 >") || !Reply(body) || body != " ok ") return;
    if (bitrate && (!Send_Text("< bitrate " + std::to_string(bitrate) + " >") || !Reply(body) ||
                    body != " ok "))
        return;
    if (!Send_Text("< rawmode >") || !Reply(body) || body != " ok ") return;
    ok_ = true;
}

Bus_Client::~Bus_Client() {
    if (fd_ >= 0) close(fd_);
}

bool Bus_Client::Send_Text(const std::string& text) {
    // In pieces a packet socket takes whole; over TCP they join again.
    for (size_t done = 0; done < text.size();) {
        const size_t piece = std::min<size_t>(text.size() - done, 4096);
        if (send(fd_, text.data() + done, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece)) return false;
        done += piece;
    }
    return true;
}

void Bus_Client::Stop_Sending() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

bool Bus_Client::Message(std::string& body, int timeout_ms) {
    int64_t end = Now_Ms() + timeout_ms;
    for (;;) {
        size_t open = in_.find('<');
        size_t close_at = open == std::string::npos ? open : in_.find('>', open);
        if (close_at != std::string::npos) {
            body = in_.substr(open + 1, close_at - open - 1);
            in_.erase(0, close_at + 1);
            return true;
        }
        int64_t left = end - Now_Ms();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in_.append(buf, static_cast<size_t>(n));
    }
}

bool Bus_Client::Reply(std::string& body, int timeout_ms) {
    int64_t end = Now_Ms() + timeout_ms;
    while (Message(body, static_cast<int>(std::max<int64_t>(0, end - Now_Ms())))) {
        Bus_Message m;
        if (!Parse_Frame(body, m)) return true;
        pending_frames_.push_back(m);
    }
    return false;
}

bool Bus_Client::Next_Frame(Bus_Message& frame, int timeout_ms) {
    if (!pending_frames_.empty()) {
        frame = pending_frames_.front();
        pending_frames_.erase(pending_frames_.begin());
        return true;
    }
    int64_t end = Now_Ms() + timeout_ms;
    std::string body;
    while (Message(body, static_cast<int>(std::max<int64_t>(0, end - Now_Ms()))))
        if (Parse_Frame(body, frame)) return true;
    return false;
}

std::vector<Bus_Message> Bus_Client::Frames_For(int ms) {
    std::vector<Bus_Message> out;
    int64_t end = Now_Ms() + ms;
    Bus_Message m;
    while (Next_Frame(m, static_cast<int>(std::max<int64_t>(0, end - Now_Ms())))) out.push_back(m);
    return out;
}
