#pragma once
// The operating system under qorsim, behind one small interface: POSIX on
// Linux (qorsim_os_posix.cpp), winsock and the console on Windows
// (qorsim_os_win32.cpp). The event loop, its stop on Ctrl-C, and the
// sockets of the TCP front end sit here; nothing else of qorsim needs an
// operating-system header. The SocketCAN front end reaches its device
// through the flasher's own SocketCAN layer and exists on Linux only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A socket of qorsim; kSimNoSocket when there is none. Wide enough for a
// winsock SOCKET.
using Sim_Socket = intptr_t;
inline constexpr Sim_Socket kSimNoSocket = -1;

// --- The process and its loop ------------------------------------------------

// What this system lacks of qorsim's front ends: the reason, "" when it has
// the front end.
std::string Sim_Os_Unix_Socket_Missing();
std::string Sim_Os_Can_Device_Missing();

// Readies the process for the loop: Ctrl-C and a request to end (SIGTERM;
// on Windows the console closing) make Sim_Os_Stopping true and wake the
// loop, a client that went away never ends the process, and timed waits
// are as precise as the system allows. false with a reason.
bool Sim_Os_Start(std::string& error);
bool Sim_Os_Stopping();
// The loop has ended and qorsim has written what it writes at the end: a
// closing console, which ends the process once told, waits for this.
void Sim_Os_Done();

// The faults of a simulated module that take the whole bus: the process
// dies at once, as when it crashes or is killed (SIGKILL); or it stands
// still until someone lets it go on (SIGSTOP until SIGCONT; on Windows its
// thread is suspended until a tool resumes it).
void Sim_Os_Kill_Self();
void Sim_Os_Freeze();

// One socket the loop sleeps on.
struct Sim_Watch {
    Sim_Socket socket = kSimNoSocket;  // kSimNoSocket: left out
    bool want_write = false;
    // Set by Sim_Os_Wait: something to read or to accept, the peer gone, or
    // an error to learn by reading.
    bool ready = false;
};

enum class Sim_Wake {
    Ready,        // a socket is ready (or writable, when asked)
    Time_Up,      // wait_ns passed
    Interrupted,  // a signal or a stop request: look at Sim_Os_Stopping
    Failed,       // error says why
};
// Sleeps until a watched socket is ready, wait_ns (nullptr: no limit) has
// passed or a stop is asked for. A stop asked for between two waits is not
// lost: it ends the next wait at once.
Sim_Wake Sim_Os_Wait(std::vector<Sim_Watch>& watches, const uint64_t* wait_ns, std::string& error);

// Writes to "to" through "from", replacing an older file: readers never see
// half of it.
bool Sim_Os_Replace_File(const std::string& from, const std::string& to);

// --- Sockets of the TCP front end --------------------------------------------
// All non-blocking.

// Listens on host (IPv4 dotted) and port (0 picks one, told in bound_port).
Sim_Socket Sim_Listen_Tcp(const std::string& host, uint16_t port, uint16_t& bound_port,
                          std::string& error);
// Listens on a Unix-domain socket at path, replacing an old socket file
// there. kSimNoSocket with a reason (always on Windows). Its connections
// carry packets (SOCK_SEQPACKET) rather than a byte stream: only packets
// get their send time stamped, and a client's frame is ready for the bus
// from then. The messages are the same text; a message may still span
// packets, and no packet is longer than kSimMaxPacket.
Sim_Socket Sim_Listen_Local(const std::string& path, std::string& error);
// The longest packet either side sends: the stand-ins read this much at a
// time, and a longer packet would be cut short.
inline constexpr size_t kSimMaxPacket = 4096;
// Closes a listener of Sim_Listen_Local and removes its socket file.
void Sim_Close_Local(Sim_Socket s, const std::string& path);
// The next waiting connection, kSimNoSocket when none waits. A TCP one has
// Nagle off; both have their receive times stamped where the system can;
// peer_port is its port (0 for a local one).
Sim_Socket Sim_Accept(Sim_Socket listener, bool tcp, uint16_t& peer_port);
void Sim_Close(Sim_Socket s);

enum class Sim_Io { Data, Nothing_Yet, Closed };
// Receives up to cap bytes. real_ns: the wall-clock time (ns since 1970)
// at which the system got them, where it stamps receive times, else -1.
Sim_Io Sim_Receive(Sim_Socket s, char* buffer, size_t cap, size_t& got, int64_t& real_ns);
// Sends what the socket takes now, at most kSimMaxPacket bytes; sent tells
// how much.
Sim_Io Sim_Send(Sim_Socket s, const char* data, size_t size, size_t& sent);
