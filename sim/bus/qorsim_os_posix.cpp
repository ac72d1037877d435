#include "qorsim_os.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

volatile sig_atomic_t g_stop = 0;
// The signal mask the loop waits with: SIGINT and SIGTERM let through.
sigset_t g_wait_mask;

void On_Signal(int) { g_stop = 1; }

int Fd(Sim_Socket s) { return static_cast<int>(s); }

}  // namespace

std::string Sim_Os_Unix_Socket_Missing() { return ""; }
std::string Sim_Os_Can_Device_Missing() { return ""; }

bool Sim_Os_Start(std::string&) {
    // The signals end the loop; they are let through only while it waits,
    // so a signal between two waits is never lost.
    struct sigaction sa {};
    sa.sa_handler = On_Signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &g_wait_mask);
    sigdelset(&g_wait_mask, SIGINT);
    sigdelset(&g_wait_mask, SIGTERM);

    // The bus runs on microsecond deadlines: the default 50 us timer slack
    // would make every wake-up late by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return true;
}

bool Sim_Os_Stopping() { return g_stop != 0; }

void Sim_Os_Done() {}

void Sim_Os_Kill_Self() { raise(SIGKILL); }
void Sim_Os_Freeze() { raise(SIGSTOP); }

Sim_Wake Sim_Os_Wait(std::vector<Sim_Watch>& watches, const uint64_t* wait_ns, std::string& error) {
    // Kept between calls: the loop waits once per bus event.
    static std::vector<pollfd> fds;
    fds.resize(watches.size());
    for (size_t i = 0; i < watches.size(); ++i) {
        // kSimNoSocket is -1, which poll skips.
        fds[i] = {Fd(watches[i].socket), static_cast<short>(POLLIN | (watches[i].want_write ? POLLOUT : 0)),
                  0};
    }
    timespec left{};
    if (wait_ns) {
        left.tv_sec = static_cast<time_t>(*wait_ns / 1000000000u);
        left.tv_nsec = static_cast<long>(*wait_ns % 1000000000u);
    }
    const int n = ppoll(fds.data(), fds.size(), wait_ns ? &left : nullptr, &g_wait_mask);
    if (n < 0) {
        if (errno == EINTR) return Sim_Wake::Interrupted;
        error = std::string("ppoll: ") + std::strerror(errno);
        return Sim_Wake::Failed;
    }
    for (size_t i = 0; i < watches.size(); ++i) watches[i].ready = (fds[i].revents & ~POLLOUT) != 0;
    return n > 0 ? Sim_Wake::Ready : Sim_Wake::Time_Up;
}

bool Sim_Os_Replace_File(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

Sim_Socket Sim_Listen_Tcp(const std::string& host, uint16_t port, uint16_t& bound_port, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return kSimNoSocket;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return kSimNoSocket;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

Sim_Socket Sim_Listen_Local(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "not a usable socket path: " + path;
        return kSimNoSocket;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return kSimNoSocket;
    }
    return fd;
}

void Sim_Close_Local(Sim_Socket s, const std::string& path) {
    if (s == kSimNoSocket) return;
    close(Fd(s));
    unlink(path.c_str());
}

Sim_Socket Sim_Accept(Sim_Socket listener, bool tcp, uint16_t& peer_port) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(Fd(listener), tcp ? reinterpret_cast<sockaddr*>(&peer) : nullptr,
                           tcp ? &len : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kSimNoSocket;
    peer_port = 0;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    if (tcp) {
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        peer_port = ntohs(peer.sin_port);
    }
    return fd;
}

void Sim_Close(Sim_Socket s) {
    if (s != kSimNoSocket) close(Fd(s));
}

Sim_Io Sim_Receive(Sim_Socket s, char* buffer, size_t cap, size_t& got, int64_t& real_ns) {
    real_ns = -1;
    for (;;) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        iovec iov{buffer, cap};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(Fd(s), &msg, 0);
        if (n > 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                real_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                break;
            }
            got = static_cast<size_t>(n);
            return Sim_Io::Data;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sim_Io::Nothing_Yet;
        if (n < 0 && errno == EINTR) continue;
        return Sim_Io::Closed;  // closed or failed
    }
}

Sim_Io Sim_Send(Sim_Socket s, const char* data, size_t size, size_t& sent) {
    for (;;) {
        const ssize_t n = send(Fd(s), data, std::min(size, kSimMaxPacket), MSG_NOSIGNAL);
        if (n > 0) {
            sent = static_cast<size_t>(n);
            return Sim_Io::Data;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sim_Io::Nothing_Yet;
        if (n < 0 && errno == EINTR) continue;
        return Sim_Io::Closed;
    }
}
