#include "standin_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Standin_Socket Standin_Socket_Connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Only the first IPv4 address that getaddrinfo returns is tried; if its connect fails, the
    // whole call fails.
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return kNoSocket;
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) return kNoSocket;
    int one = 1;
    // Nagle off so that each small frame leaves at once. A failing setsockopt is ignored and the
    // connection is still returned.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Standin_Socket Standin_Socket_Connect_Local(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit in sun_path, which is why the memcpy below copies
    // size + 1 bytes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return kNoSocket;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps each send one packet, matching qorsim's Unix listener.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd < 0 ? kNoSocket : fd;
}

void Standin_Socket_Close(Standin_Socket& s) {
    if (s != kNoSocket) close(static_cast<int>(s));
    s = kNoSocket;
}

bool Standin_Socket_Send_All(Standin_Socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(static_cast<int>(s), bytes.data() + done,
                         std::min(bytes.size() - done, kStandinMaxPacket), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send counts as a lost connection, so the loop cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int Standin_Socket_Wait_Readable(Standin_Socket s, int timeout_ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return poll(&p, 1, timeout_ms);
}

Standin_Recv Standin_Socket_Recv(Standin_Socket s, char* buf, size_t size, bool wait, size_t& count) {
    for (;;) {
        ssize_t n = recv(static_cast<int>(s), buf, size, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            count = static_cast<size_t>(n);
            return Standin_Recv::kData;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Standin_Recv::kNothingYet;
        // Reached for n == 0 (the peer closed) and for any error other than EINTR or EAGAIN.
        return Standin_Recv::kClosed;
    }
}
