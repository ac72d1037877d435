#pragma once
// Network sockets: a TCP client (the socketcand families) and the raw CAN
// sockets of the Linux kernel (SocketCAN). Everything that needs a socket
// header lives behind these functions. Every call here is bounded: it waits
// at most for the time it is given, never for ever.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A socket of this layer; kNetNone when there is none.
using Net_Handle = intptr_t;
inline constexpr Net_Handle kNetNone = -1;

enum class Net_Result {
    Ok,
    Timeout,   // nothing happened within the time given
    Closed,    // the peer closed the connection (or reset it)
    Refused,   // connect: nobody listens at that port
    No_Host,   // connect: the host name cannot be resolved
    No_Network,  // connect: the system's network layer cannot be used
    Failed,    // any other failure; the error text says which
};

// --- TCP client -------------------------------------------------------------
// Resolves host (a name or an IPv4 address) and connects within timeout_ms.
// kNetNone on failure with why (Refused, No_Host, No_Network, Timeout or
// Failed) and the system's text, if it gave one. The texts of this layer are
// only the system's own: the layers above word the rest in the run's language.
Net_Handle Net_Tcp_Connect(const std::string& host, uint16_t port, uint32_t timeout_ms,
                           Net_Result& why, std::string& error);
// Sends every byte; gives up with Timeout when the peer takes nothing for
// timeout_ms (no text), Closed when the connection is gone.
Net_Result Net_Send(Net_Handle h, const void* data, size_t size, uint32_t timeout_ms,
                    std::string& error);
// Reads what has arrived, at most cap bytes, after waiting up to timeout_ms
// for the first one (0 = just look). Ok with got > 0, Timeout with got 0,
// Closed when the peer has closed and nothing is left to read (no text when
// it closed in order).
Net_Result Net_Receive(Net_Handle h, void* buffer, size_t cap, size_t& got,
                       uint32_t timeout_ms, std::string& error);
// Sleeps until something can be read (or the peer closed): Ok; Timeout when
// timeout_ms passed first; Failed for a handle that cannot be waited on.
Net_Result Net_Wait_Readable(Net_Handle h, uint32_t timeout_ms);
void Net_Close(Net_Handle h);
// Bytes handed to the socket that have not left it yet (TCP: not yet
// acknowledged by the peer; a raw CAN socket: frames not yet sent by the
// device); -1 when the system cannot tell.
int32_t Net_Unsent_Bytes(Net_Handle h);

// --- Packet sockets ---------------------------------------------------------
// One record per call, never waiting: a raw CAN socket, or one end of a
// Net_Packet_Pair in tests.
// Read: Ok with the record in buffer (got bytes), Timeout when none is
// pending, Closed when the other end is gone.
Net_Result Net_Packet_Read(Net_Handle h, void* buffer, size_t cap, size_t& got,
                           std::string& error);
// Write: Ok, Timeout when the transmit queue is full, else Closed/Failed.
Net_Result Net_Packet_Write(Net_Handle h, const void* record, size_t size, std::string& error);
// Two connected packet sockets that keep record boundaries (tests feed the
// SocketCAN layer through them). False when the system has none.
bool Net_Packet_Pair(Net_Handle& a, Net_Handle& b);

// --- SocketCAN --------------------------------------------------------------
// The kernel's frame record (16 bytes): a 32-bit identifier word in host
// byte order holding the identifier and the flags below, the data length,
// three bytes the kernel reserves, then eight data bytes.
inline constexpr size_t kCanRecordSize = 16;
inline constexpr size_t kCanRecordLenOffset = 4;
inline constexpr size_t kCanRecordDataOffset = 8;
inline constexpr uint32_t kCanExtendedFlag = 0x80000000u;
inline constexpr uint32_t kCanRemoteFlag = 0x40000000u;
inline constexpr uint32_t kCanErrorFlag = 0x20000000u;
inline constexpr uint32_t kCanExtendedMask = 0x1FFFFFFFu;
inline constexpr uint32_t kCanStandardMask = 0x7FFu;
// Classes of an error frame (bits of its identifier word) and the
// controller bits of its data byte 1.
inline constexpr uint32_t kCanErrTxTimeout = 0x001, kCanErrLostArbitration = 0x002,
                          kCanErrController = 0x004, kCanErrProtocol = 0x008,
                          kCanErrTransceiver = 0x010, kCanErrNoAck = 0x020,
                          kCanErrBusOff = 0x040, kCanErrBusError = 0x080,
                          kCanErrRestarted = 0x100;
inline constexpr uint8_t kCanCtrlRxOverflow = 0x01, kCanCtrlTxOverflow = 0x02,
                         kCanCtrlRxWarning = 0x04, kCanCtrlTxWarning = 0x08,
                         kCanCtrlRxPassive = 0x10, kCanCtrlTxPassive = 0x20,
                         kCanCtrlActive = 0x40;

// One receive filter: a frame passes when (its word & mask) == (id & mask).
struct Net_Can_Filter {
    uint32_t id = 0;
    uint32_t mask = 0;
};

// A raw CAN socket bound to device, receiving error frames of every class.
// kNetNone on failure: sys_error holds the system's error number and error
// its text (no CAN in the kernel, device not a CAN device, ...);
// kSysErrNotAvailable and no text where the system has no SocketCAN.
Net_Handle Net_Can_Open(const std::string& device, int& sys_error, std::string& error);
// Replaces the receive filters (an empty list: nothing but error frames).
bool Net_Can_Set_Filters(Net_Handle h, const std::vector<Net_Can_Filter>& filters,
                         std::string& error);

// The kernel's link message for device (route netlink, one request and its
// first answer, raw bytes: a link message, or an error message with the
// system's error number such as "no such device"). False when the question
// could not be asked; sys_error and error tell why.
bool Net_Can_Link_Query(const std::string& device, std::string& answer, int& sys_error,
                        std::string& error);

// Numbers of the route netlink messages the link answer is read with.
inline constexpr uint16_t kNlMsgError = 2;
inline constexpr uint16_t kRtmNewLink = 16;
inline constexpr uint16_t kIflaIfName = 3;
inline constexpr uint16_t kIflaLinkInfo = 18;
inline constexpr uint16_t kIflaInfoKind = 1;
inline constexpr uint16_t kIflaInfoData = 2;
inline constexpr uint16_t kIflaCanBitTiming = 1;
inline constexpr uint16_t kIflaCanState = 4;
inline constexpr uint16_t kArpHardwareCan = 280;
inline constexpr uint32_t kIfFlagUp = 0x1;
// Controller states of a CAN link.
inline constexpr uint32_t kCanStateActive = 0, kCanStateWarning = 1, kCanStatePassive = 2,
                          kCanStateBusOff = 3, kCanStateStopped = 4, kCanStateSleeping = 5;
// System error numbers the layer above tells apart.
inline constexpr int kSysErrNoDevice = 19;              // ENODEV
inline constexpr int kSysErrFamilyNotSupported = 97;    // EAFNOSUPPORT
inline constexpr int kSysErrNotAvailable = -1;          // no SocketCAN on this system
