#pragma once
// The client side of the socketcand protocol in raw mode: a CAN bus reached
// over TCP. Messages are "< WORDS >"; after "< open BUS >" and
// "< rawmode >" every frame of another node arrives as
// "< frame ID SECONDS.MICROS DATA >" and "< send ID DLC B0 ... >" puts one
// on the bus.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "can/can_layer.h"
#include "platform/net.h"

inline constexpr uint16_t kSocketcandDefaultPort = 29536;

// Statuses of the family (never 0 or the queue-empty status 20h).
inline constexpr uint32_t kSocketcandClosed = 0x01;       // the server closed the connection
inline constexpr uint32_t kSocketcandTimeout = 0x02;      // the server took or gave nothing in time
inline constexpr uint32_t kSocketcandServerError = 0x03;  // the server answered "< error ... >"
inline constexpr uint32_t kSocketcandNoConnection = 0x04; // connect refused, unreachable, unknown host
inline constexpr uint32_t kSocketcandProtocol = 0x05;     // an answer this client cannot read

// Time limits: connecting, each answer while opening, handing over one frame.
inline constexpr uint32_t kSocketcandConnectMs = 3000;
inline constexpr uint32_t kSocketcandAnswerMs = 2000;
inline constexpr uint32_t kSocketcandSendMs = 1000;

struct Socketcand_Address {
    std::string host;
    uint16_t port = kSocketcandDefaultPort;
};
// "host:port" or "host" (port 29536). False with a reason for anything else.
bool Socketcand_Parse_Address(const std::string& text, Socketcand_Address& address,
                              std::string& error);

// Takes the first complete message off the front of buffer into its words;
// bytes before a "<" are dropped. False while no message is complete.
bool Socketcand_Take_Message(std::string& buffer, std::vector<std::string>& words);
// "< send 1FFFFFF1 6 20 10 01 02 03 04 >": 8 identifier digits for a 29-bit
// frame (so even a small one stays 29-bit), 3 for an 11-bit one.
std::string Socketcand_Send_Text(const CAN_Frame& frame);
// The words of a "frame" message into a frame record; false when malformed.
bool Socketcand_Parse_Frame(const std::vector<std::string>& words, CAN_Frame& frame);

struct Socketcand_Connection {
    Net_Handle handle = kNetNone;
    Socketcand_Address address;
    std::string bus;
    uint32_t bitrate = 0;
    std::string in;  // received bytes not yet taken as messages
    std::deque<CAN_Frame> frames;
    // 0 while the connection is sound; else the status every call returns
    // until it is opened again, and what went wrong.
    uint32_t fault = 0;
    std::string fault_text;
    // The last "< error ... >" the server sent in raw mode (a send it could
    // not take; the frame is lost, which the protocol above notices).
    std::string server_error;
};

// Connects, asks for the bit rate (bitrate 0: none), opens the bus and
// enters raw mode. 0 = open; 2 = failure with the reason in text. A server
// that does not take a bit rate (plain socketcand: the daemon's system sets
// it) leaves a notice in text on success.
int16_t Socketcand_Open(Socketcand_Connection& c, const std::string& server, const std::string& bus,
                        uint32_t bitrate, std::string& text);
void Socketcand_Close(Socketcand_Connection& c);
// One received frame without waiting: 0, kStatusQueueEmpty, or the fault.
uint32_t Socketcand_Read(Socketcand_Connection& c, CAN_Frame& frame);
uint32_t Socketcand_Write(Socketcand_Connection& c, const CAN_Frame& frame);
// Sleeps on the socket until a frame (or a fault) is there or timeout_ms
// passed. True when a read will not find the queue empty.
bool Socketcand_Wait(Socketcand_Connection& c, uint32_t timeout_ms);
// The fixed text of a family status (English, like the other fixed tables).
std::string Socketcand_Error_Text(uint32_t status);

// The family's record of channel operations (interface kind 10) and its
// settings: the server (/CANSERVER) and the server's bus (/CANDEVICE).
inline constexpr const char* kSocketcandDefaultBus = "can0";
struct Socketcand_Family_State {
    std::string server;
    std::string bus = kSocketcandDefaultBus;
    Socketcand_Connection slots[kChannelSlots];
};
Socketcand_Family_State& Socketcand_Family();
