#include "qorsim_os.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_stop{false};
// The loop sleeps in WSAPoll, which no console event interrupts: the
// handler wakes it with a datagram to this socket of its own.
SOCKET g_wake = INVALID_SOCKET;
sockaddr_in g_wake_addr{};
// Set once qorsim has written its dumps: a closing console waits for it.
HANDLE g_done = nullptr;
// Windows gives a handler of a closing console 5 s before it ends the
// process.
constexpr DWORD kCloseWaitMs = 4500;

SOCKET As_Socket(Sim_Socket s) { return static_cast<SOCKET>(s); }

// Texts of the errors a listening or serving qorsim meets, for systems
// whose message table lacks them (wine has none for WSAEADDRINUSE).
std::string Own_Socket_Error_Text(int code) {
    switch (code) {
    case WSAEACCES: return "Permission denied";
    case WSAEMFILE: return "Too many open sockets";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAENETDOWN: return "Network is down";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    default: return "";
    }
}

// The system's text of a winsock error, with its number for looking it up:
// "Address already in use (10048)". English where the system has it, else
// the user's language, else qorsim's own text; the number alone only for an
// error neither knows.
std::string Socket_Error_Text(int code) {
    std::string s;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        char text[512] = {};
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       static_cast<DWORD>(code), language, text, sizeof text, nullptr);
        s.assign(text, n);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
            s.pop_back();
        if (!s.empty()) break;
    }
    if (s.empty()) s = Own_Socket_Error_Text(code);
    const std::string number = std::to_string(code);
    return s.empty() ? "winsock error " + number : s + " (" + number + ")";
}

bool Non_Blocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void Wake_Loop() {
    if (g_wake == INVALID_SOCKET) return;
    const char byte = 1;
    sendto(g_wake, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&g_wake_addr), sizeof g_wake_addr);
}

BOOL WINAPI On_Console_Event(DWORD event) {
    g_stop = true;
    Wake_Loop();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The console closes, the user logs off or the system shuts down: the
    // process ends when this handler returns, so the loop gets its time to
    // end and write its dumps.
    if (g_done) WaitForSingleObject(g_done, kCloseWaitMs);
    return TRUE;
}

}  // namespace

std::string Sim_Os_Unix_Socket_Missing() {
    return "--unix: Unix-domain sockets are a Linux front end; on Windows clients join over TCP "
           "(--listen HOST:PORT)";
}

std::string Sim_Os_Can_Device_Missing() {
    return "--candevice: SocketCAN is the Linux kernel's CAN interface; on Windows qorsim has no CAN "
           "device front end";
}

bool Sim_Os_Start(std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "winsock does not start";
        return false;
    }
    g_wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    g_wake_addr.sin_family = AF_INET;
    g_wake_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof g_wake_addr;
    if (g_wake == INVALID_SOCKET ||
        bind(g_wake, reinterpret_cast<const sockaddr*>(&g_wake_addr), sizeof g_wake_addr) != 0 ||
        getsockname(g_wake, reinterpret_cast<sockaddr*>(&g_wake_addr), &len) != 0 || !Non_Blocking(g_wake)) {
        error = "cannot make the loop's wake-up socket: " + Socket_Error_Text(WSAGetLastError());
        return false;
    }
    g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(On_Console_Event, TRUE);
    // The bus runs on deadlines well below the system's default tick of
    // 15.6 ms: the finest the timer does, for as long as qorsim runs.
    timeBeginPeriod(1);
    return true;
}

bool Sim_Os_Stopping() { return g_stop; }

void Sim_Os_Done() {
    if (g_done) SetEvent(g_done);
}

void Sim_Os_Kill_Self() { TerminateProcess(GetCurrentProcess(), 9); }
void Sim_Os_Freeze() { SuspendThread(GetCurrentThread()); }

Sim_Wake Sim_Os_Wait(std::vector<Sim_Watch>& watches, const uint64_t* wait_ns, std::string& error) {
    // WSAPoll takes no empty places: only the sockets there are, and the
    // wake-up socket last. Kept between calls: the loop waits once per bus
    // event.
    static std::vector<WSAPOLLFD> fds;
    static std::vector<size_t> place;
    fds.clear();
    place.clear();
    for (size_t i = 0; i < watches.size(); ++i) {
        watches[i].ready = false;
        if (watches[i].socket == kSimNoSocket) continue;
        WSAPOLLFD p{};
        p.fd = As_Socket(watches[i].socket);
        p.events = static_cast<SHORT>(POLLRDNORM | (watches[i].want_write ? POLLWRNORM : 0));
        fds.push_back(p);
        place.push_back(i);
    }
    WSAPOLLFD wake{};
    wake.fd = g_wake;
    wake.events = POLLRDNORM;
    fds.push_back(wake);
    // Whole milliseconds, rounded up: waking early for a deadline would
    // only mean waking again for it.
    INT timeout_ms = -1;
    if (wait_ns) {
        const uint64_t ms = (*wait_ns + 999999u) / 1000000u;
        timeout_ms = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<INT>(ms);
    }
    if (g_stop) return Sim_Wake::Interrupted;
    const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    if (n == SOCKET_ERROR) {
        error = "WSAPoll: " + Socket_Error_Text(WSAGetLastError());
        return Sim_Wake::Failed;
    }
    if (fds.back().revents) {
        char drain[16];
        while (recv(g_wake, drain, sizeof drain, 0) > 0) {
        }
        return Sim_Wake::Interrupted;
    }
    for (size_t k = 0; k + 1 < fds.size(); ++k)
        watches[place[k]].ready = (fds[k].revents & ~POLLWRNORM) != 0;
    return n > 0 ? Sim_Wake::Ready : Sim_Wake::Time_Up;
}

bool Sim_Os_Replace_File(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

Sim_Socket Sim_Listen_Tcp(const std::string& host, uint16_t port, uint16_t& bound_port, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return kSimNoSocket;
    }
    // No SO_REUSEADDR: on Windows it would let another program take the
    // port over.
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, 64) != 0 || !Non_Blocking(s)) {
        error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
                Socket_Error_Text(WSAGetLastError());
        if (s != INVALID_SOCKET) closesocket(s);
        return kSimNoSocket;
    }
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return static_cast<Sim_Socket>(s);
}

Sim_Socket Sim_Listen_Local(const std::string&, std::string& error) {
    error = Sim_Os_Unix_Socket_Missing();
    return kSimNoSocket;
}

void Sim_Close_Local(Sim_Socket s, const std::string&) { Sim_Close(s); }

Sim_Socket Sim_Accept(Sim_Socket listener, bool tcp, uint16_t& peer_port) {
    sockaddr_in peer{};
    int len = sizeof peer;
    const SOCKET s = accept(As_Socket(listener), reinterpret_cast<sockaddr*>(&peer), &len);
    if (s == INVALID_SOCKET) return kSimNoSocket;
    Non_Blocking(s);
    peer_port = 0;
    if (tcp) {
        BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        peer_port = ntohs(peer.sin_port);
    }
    return static_cast<Sim_Socket>(s);
}

void Sim_Close(Sim_Socket s) {
    if (s != kSimNoSocket) closesocket(As_Socket(s));
}

Sim_Io Sim_Receive(Sim_Socket s, char* buffer, size_t cap, size_t& got, int64_t& real_ns) {
    // Windows stamps no receive times: the loop's wake-up stands for them.
    real_ns = -1;
    const int n = recv(As_Socket(s), buffer, static_cast<int>(cap > 0x7FFFFFFF ? 0x7FFFFFFF : cap), 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Sim_Io::Data;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return Sim_Io::Nothing_Yet;
    return Sim_Io::Closed;
}

Sim_Io Sim_Send(Sim_Socket s, const char* data, size_t size, size_t& sent) {
    const int n = send(As_Socket(s), data, static_cast<int>(size > kSimMaxPacket ? kSimMaxPacket : size), 0);
    if (n > 0) {
        sent = static_cast<size_t>(n);
        return Sim_Io::Data;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return Sim_Io::Nothing_Yet;
    return Sim_Io::Closed;
}
