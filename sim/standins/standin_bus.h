#pragma once
// The connection every stand-in driver library keeps to the qorsim bus: the
// socketcand raw mode over TCP at QORSIM (HOST:PORT, default
// 127.0.0.1:29536), or on Linux over the Unix-domain socket of a qorsim
// started with --unix PATH when QORSIM is "unix:PATH". The stand-ins differ in their entry points and status
// codes, not in how they reach the bus, so that part lives here once.

#include <cstdint>
#include <deque>
#include <string>

#include "standin_abi.h"
#include "standin_socket.h"

// A frame as the bus carries it; each stand-in converts to its own record.
struct Standin_Frame {
    uint32_t id = 0;
    bool extended = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

// The bit rate of a BTR0/BTR1 word on the 16 MHz SJA1000 clock PEAK uses.
uint32_t Standin_Bitrate_Of_Btr(uint16_t word);

// The "HOST:PORT" (or "unix:PATH") the stand-ins join.
std::string Standin_Bus_Address();

class Standin_Bus_Link {
public:
    Standin_Bus_Link() = default;
    Standin_Bus_Link(const Standin_Bus_Link&) = delete;
    Standin_Bus_Link& operator=(const Standin_Bus_Link&) = delete;
    ~Standin_Bus_Link() { Close(); }

    // Connects and waits for qorsim's greeting. false: unreachable or silent
    // (every wait is bounded by a few seconds).
    bool Connect();
    // Connect, then join bus `bus` in raw mode at `bitrate` bit/s.
    bool Open_Raw(const std::string& bus, uint32_t bitrate);
    // Sends a "< ... >" command and waits for the reply whose first word is
    // reply_word; body is that reply without its brackets. Frames arriving
    // meanwhile are queued. false on an "error" reply, a time-out or a closed
    // connection.
    bool Request(const std::string& command, const std::string& reply_word, std::string& body);
    // Sends one frame; false when the connection is gone (it is then closed).
    bool Send_Frame(const Standin_Frame& frame);
    // Moves every frame qorsim has sent into the queue, without waiting.
    // The receive event follows the queue at the next Pop or Clear_Queue.
    void Pump();
    // Takes the oldest queued frame (after a Pump); false when none.
    bool Pop(Standin_Frame& frame);
    size_t Queued() const { return rx_.size(); }
    // Counts one read of the library's receive call, with or without a
    // frame. With QOR_STANDIN_READS naming a file, Close appends
    // "reads frames N empty M" for the link's reads: a caller that waits on
    // the receive event makes few empty reads, one that polls makes many,
    // however busy the machine is.
    void Note_Read(bool got_frame) { ++(got_frame ? reads_with_frame_ : reads_empty_); }
    void Clear_Queue();
    bool Connected() const { return fd_ != kNoSocket; }
    // The socket, for stand-ins that offer a receive event; kNoSocket when
    // closed.
    Standin_Socket Descriptor() const { return fd_; }
#if !defined(_WIN32)
    // A descriptor that is readable while a frame may be waiting: the queue
    // holds one, or qorsim has sent something not read yet. This is what a
    // driver's receive event does; made on first use, -1 when closed. It
    // stays the same until Close. With QORSIM_RECEIVE_EVENT_SILENT=1 it is
    // never readable, nor is a caller's event ever set: a driver whose
    // event does not fire.
    int Receive_Event();
    // The caller's descriptor in place of an event object (the Linux form
    // of a library that signals the caller's event): it is made a duplicate
    // of Receive_Event, so it is readable while a frame may be waiting;
    // nullptr lets go. false when there is no connection or the system
    // refuses. The descriptor stays the caller's.
    bool Set_Receive_Event(void* event);
#else
    // The caller's event object (a HANDLE), as PEAK's Windows library takes
    // it: set whenever a frame is queued here or bytes arrive from qorsim;
    // nullptr lets go of it. false when there is no connection or the socket
    // refuses. Close forgets it.
    bool Set_Receive_Event(void* event);
    void* Receive_Event() const { return user_event_; }
#endif
    void Close();

private:
    bool Read_Message(std::string& body);
    void Queue_If_Frame(const std::string& body);
    // Keeps the queue's half of the receive event in step with the queue.
    void Sync_Event();

    Standin_Socket fd_ = kNoSocket;
    std::string in_;
    std::deque<Standin_Frame> rx_;
#if !defined(_WIN32)
    int event_fd_ = -1;  // epoll set of the socket and queue_fd_
    int queue_fd_ = -1;  // eventfd, readable while rx_ is not empty
#else
    void* user_event_ = nullptr;
#endif
    bool queue_signalled_ = false;
    uint64_t reads_with_frame_ = 0;
    uint64_t reads_empty_ = 0;
};

// One request on a connection of its own (inventories and other questions
// asked before a channel is open). false when qorsim cannot be reached.
bool Standin_Bus_Query(const std::string& command, const std::string& reply_word,
                       std::string& body);
