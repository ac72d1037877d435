// Sockets on Windows: the TCP client through Winsock. Windows has no
// SocketCAN; those calls say so.

#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace {

bool Winsock_Ready() {
    static int started = -1;
    if (started < 0) {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
    }
    return started == 1;
}

SOCKET Sock(Net_Handle h) { return static_cast<SOCKET>(h); }

std::string Wsa_Text(int code) {
    char buffer[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Winsock error " + std::to_string(code) : text;
}

bool Closed_Code(int code) {
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENOTCONN ||
           code == WSAESHUTDOWN;
}

// 1 ready, 0 time-out, -1 failure.
int Wait_For(SOCKET s, bool for_write, uint32_t timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    int r = WSAPoll(&p, 1, static_cast<INT>(timeout_ms));
    if (r == SOCKET_ERROR) return -1;
    return r > 0 ? 1 : 0;
}

}  // namespace

Net_Handle Net_Tcp_Connect(const std::string& host, uint16_t port, uint32_t timeout_ms,
                           Net_Result& why, std::string& error) {
    why = Net_Result::Failed;
    if (!Winsock_Ready()) {
        why = Net_Result::No_Network;
        return kNetNone;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
        why = Net_Result::No_Host;
        return kNetNone;
    }
    SOCKET s = socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = Wsa_Text(WSAGetLastError());
        freeaddrinfo(list);
        return kNetNone;
    }
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    int r = connect(s, list->ai_addr, static_cast<int>(list->ai_addrlen));
    freeaddrinfo(list);
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A refused connection shows as an exception on the socket.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000};
        int w = select(0, nullptr, &writable, &failed, &tv);
        if (w == 0) {
            closesocket(s);
            why = Net_Result::Timeout;
            return kNetNone;
        }
        int so_error = 0;
        int len = sizeof so_error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        if (w < 0 || FD_ISSET(s, &failed) || so_error != 0) {
            closesocket(s);
            why = so_error == WSAECONNREFUSED ? Net_Result::Refused
                  : so_error == WSAETIMEDOUT  ? Net_Result::Timeout
                                              : Net_Result::Failed;
            error = Wsa_Text(so_error != 0 ? so_error : WSAGetLastError());
            return kNetNone;
        }
        r = 0;
    }
    if (r != 0) {
        const int code = WSAGetLastError();
        closesocket(s);
        why = code == WSAECONNREFUSED ? Net_Result::Refused : Net_Result::Failed;
        error = Wsa_Text(code);
        return kNetNone;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    why = Net_Result::Ok;
    return static_cast<Net_Handle>(s);
}

Net_Result Net_Send(Net_Handle h, const void* data, size_t size, uint32_t timeout_ms,
                    std::string& error) {
    const char* p = static_cast<const char*>(data);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (size > 0) {
        int n = send(Sock(h), p, static_cast<int>(size), 0);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                return Net_Result::Timeout;
            }
            if (Wait_For(Sock(h), true, static_cast<uint32_t>(deadline - now)) < 0) {
                error = Wsa_Text(WSAGetLastError());
                return Net_Result::Failed;
            }
            continue;
        }
        error = Wsa_Text(code);
        return Closed_Code(code) ? Net_Result::Closed : Net_Result::Failed;
    }
    return Net_Result::Ok;
}

Net_Result Net_Receive(Net_Handle h, void* buffer, size_t cap, size_t& got,
                       uint32_t timeout_ms, std::string& error) {
    got = 0;
    if (timeout_ms > 0) {
        int w = Wait_For(Sock(h), false, timeout_ms);
        if (w < 0) {
            error = Wsa_Text(WSAGetLastError());
            return Net_Result::Failed;
        }
        if (w == 0) return Net_Result::Timeout;
    }
    int n = recv(Sock(h), static_cast<char*>(buffer), static_cast<int>(cap), 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Net_Result::Ok;
    }
    if (n == 0) {
        return Net_Result::Closed;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return Net_Result::Timeout;
    error = Wsa_Text(code);
    return Closed_Code(code) ? Net_Result::Closed : Net_Result::Failed;
}

Net_Result Net_Wait_Readable(Net_Handle h, uint32_t timeout_ms) {
    if (h == kNetNone) return Net_Result::Failed;
    int w = Wait_For(Sock(h), false, timeout_ms);
    if (w < 0) return Net_Result::Failed;
    return w > 0 ? Net_Result::Ok : Net_Result::Timeout;
}

void Net_Close(Net_Handle h) {
    if (h != kNetNone) closesocket(Sock(h));
}

// Winsock does not tell what a socket still holds for sending.
int32_t Net_Unsent_Bytes(Net_Handle) { return -1; }

Net_Result Net_Packet_Read(Net_Handle, void*, size_t, size_t& got, std::string& error) {
    got = 0;
    error.clear();
    return Net_Result::Failed;
}

Net_Result Net_Packet_Write(Net_Handle, const void*, size_t, std::string& error) {
    error.clear();
    return Net_Result::Failed;
}

bool Net_Packet_Pair(Net_Handle&, Net_Handle&) { return false; }

Net_Handle Net_Can_Open(const std::string&, int& sys_error, std::string& error) {
    sys_error = kSysErrNotAvailable;
    error.clear();
    return kNetNone;
}

bool Net_Can_Set_Filters(Net_Handle, const std::vector<Net_Can_Filter>&, std::string& error) {
    error.clear();
    return false;
}

bool Net_Can_Link_Query(const std::string&, std::string&, int& sys_error, std::string& error) {
    sys_error = kSysErrNotAvailable;
    error.clear();
    return false;
}
