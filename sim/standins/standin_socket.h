#pragma once
// The few socket calls the stand-in driver libraries make, behind one small
// interface: POSIX sockets on Linux (standin_socket_posix.cpp), winsock on
// Windows (standin_socket_win32.cpp). Nothing else of the stand-ins needs an
// operating-system header.

#include <cstddef>
#include <cstdint>
#include <string>

// A connected TCP socket; kNoSocket when there is none. Wide enough for a
// winsock SOCKET.
using Standin_Socket = intptr_t;
inline constexpr Standin_Socket kNoSocket = -1;
// The longest piece sent and the least read at a time: on qorsim's
// Unix-domain socket every send is a packet, and a read shorter than the
// packet would cut it. qorsim keeps to the same.
inline constexpr size_t kStandinMaxPacket = 4096;

// A TCP connection to host:port with Nagle off; kNoSocket on failure.
Standin_Socket Standin_Socket_Connect(const std::string& host, const std::string& port);
// A connection to the Unix-domain socket at path (packets, as qorsim
// listens there); kNoSocket on failure and on Windows.
Standin_Socket Standin_Socket_Connect_Local(const std::string& path);
void Standin_Socket_Close(Standin_Socket& s);
// Sends every byte, in pieces of at most kStandinMaxPacket; false when the
// connection is gone.
bool Standin_Socket_Send_All(Standin_Socket s, const std::string& bytes);
// Waits up to timeout_ms for bytes to read: > 0 ready, 0 time up, < 0 error.
int Standin_Socket_Wait_Readable(Standin_Socket s, int timeout_ms);

// What a receive gave.
enum class Standin_Recv { kData, kNothingYet, kClosed };
// Receives up to size bytes into buf; count is set for kData. With wait
// false it returns kNothingYet at once when nothing has arrived.
Standin_Recv Standin_Socket_Recv(Standin_Socket s, char* buf, size_t size, bool wait, size_t& count);

#if defined(_WIN32)
// The receive event of a Windows driver library: an event object its caller
// made and handed over (a HANDLE). The library sets it and never resets it;
// the caller reads until the queue is empty before it waits again.
//
// Makes every arrival of bytes on s set the event, until it is called with
// nullptr. The calls above keep working meanwhile (winsock makes such a
// socket non-blocking; they wait by themselves, bounded). false when the
// system refuses.
bool Standin_Socket_Signal_Arrivals(Standin_Socket s, void* event);
void Standin_Event_Set(void* event);
// An auto-reset event object of the library's own (a HANDLE), not set;
// nullptr when the system refuses. Close takes nullptr too.
void* Standin_Event_Create();
void Standin_Event_Close(void* event);
#endif
