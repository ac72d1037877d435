#include "standin_socket.h"

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Winsock wants one start-up per process before the first call; a stand-in
// DLL cannot know whether its host did it, and a second start-up is
// harmless.
bool Winsock_Ready() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

SOCKET As_Socket(Standin_Socket s) { return static_cast<SOCKET>(s); }

// How long a send or a receive that was told to wait waits for the socket
// when it has been made non-blocking by an event selection.
constexpr int kSocketWaitMs = 3000;

bool Would_Block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool Wait_For(SOCKET s, SHORT events) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return WSAPoll(&p, 1, kSocketWaitMs) > 0;
}

}  // namespace

// qorsim's Unix-domain socket is for Linux clients; Windows ones use TCP.
Standin_Socket Standin_Socket_Connect_Local(const std::string&) { return kNoSocket; }

Standin_Socket Standin_Socket_Connect(const std::string& host, const std::string& port) {
    if (!Winsock_Ready()) return kNoSocket;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return kNoSocket;
    SOCKET s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (s != INVALID_SOCKET && connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(res);
    if (s == INVALID_SOCKET) return kNoSocket;
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Standin_Socket>(s);
}

void Standin_Socket_Close(Standin_Socket& s) {
    if (s != kNoSocket) closesocket(As_Socket(s));
    s = kNoSocket;
}

bool Standin_Socket_Send_All(Standin_Socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(As_Socket(s), bytes.data() + done, static_cast<int>(std::min(bytes.size() - done, kStandinMaxPacket)), 0);
        if (n == SOCKET_ERROR && Would_Block() && Wait_For(As_Socket(s), POLLWRNORM)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int Standin_Socket_Wait_Readable(Standin_Socket s, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = As_Socket(s);
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, timeout_ms);
}

Standin_Recv Standin_Socket_Recv(Standin_Socket s, char* buf, size_t size, bool wait, size_t& count) {
    // Without waiting: ask how much has arrived first, since a winsock
    // socket has no per-call "don't wait" flag.
    if (!wait) {
        u_long pending = 0;
        if (ioctlsocket(As_Socket(s), FIONREAD, &pending) != 0) return Standin_Recv::kClosed;
        if (pending == 0) {
            // Nothing queued: either nothing arrived or the peer closed;
            // a zero-time poll tells which.
            WSAPOLLFD p{};
            p.fd = As_Socket(s);
            p.events = POLLRDNORM;
            const int r = WSAPoll(&p, 1, 0);
            if (r == 0) return Standin_Recv::kNothingYet;
            if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Standin_Recv::kClosed;
        }
    }
    int n = recv(As_Socket(s), buf, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && Would_Block()) {
        if (!wait) return Standin_Recv::kNothingYet;
        if (Wait_For(As_Socket(s), POLLRDNORM)) n = recv(As_Socket(s), buf, static_cast<int>(size), 0);
    }
    if (n > 0) {
        count = static_cast<size_t>(n);
        return Standin_Recv::kData;
    }
    return Standin_Recv::kClosed;
}

bool Standin_Socket_Signal_Arrivals(Standin_Socket s, void* event) {
    if (s == kNoSocket) return false;
    if (event) return WSAEventSelect(As_Socket(s), static_cast<WSAEVENT>(event), FD_READ | FD_CLOSE) == 0;
    // Back to a plain blocking socket.
    if (WSAEventSelect(As_Socket(s), nullptr, 0) != 0) return false;
    u_long non_blocking = 0;
    return ioctlsocket(As_Socket(s), FIONBIO, &non_blocking) == 0;
}

void Standin_Event_Set(void* event) {
    if (event) SetEvent(static_cast<HANDLE>(event));
}

void* Standin_Event_Create() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void Standin_Event_Close(void* event) {
    if (event) CloseHandle(static_cast<HANDLE>(event));
}
