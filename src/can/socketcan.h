#pragma once
// SocketCAN, the Linux kernel's CAN interface: a raw CAN socket bound to a
// network device (can0). The kernel's 16-byte frame record is the unit; the
// device's bit rate belongs to the system (ip link) and is only read here.
//
// The socket calls sit behind SocketCAN_Calls, the smallest seam there is:
// open a bound socket, set its filters, ask the kernel about the link. Reads,
// writes and waits work on any packet socket, so tests put one end of a
// socket pair behind the seam and write the kernel's records into the other.

#include <cstdint>
#include <string>
#include <vector>

#include "can/can_layer.h"
#include "platform/net.h"

// --- Frame records ------------------------------------------------------------
// A data frame as the kernel's record (identifier word, length, data).
void SocketCAN_Pack(const CAN_Frame& frame, uint8_t record[kCanRecordSize]);

enum class SocketCAN_Record { Data, Error, Remote, Invalid };
// A received record: a data frame into frame; for an error frame the
// family's status for it (see below) into error_status; remote requests
// and records of another size are not frames of this program.
SocketCAN_Record SocketCAN_Unpack(const uint8_t* record, size_t size, CAN_Frame& frame,
                                  uint32_t& error_status);

// Statuses of the family. An error frame gives kCanErrorFlag | controller
// bits << 16 | its classes, so one status carries what the kernel said.
inline constexpr uint32_t kSocketCanDown = 0x01;       // the device went down or away
inline constexpr uint32_t kSocketCanQueueFull = 0x02;  // the transmit queue takes no more
inline constexpr uint32_t kSocketCanFailed = 0x03;     // any other socket failure
std::string SocketCAN_Error_Text(uint32_t status);

// --- Filters --------------------------------------------------------------------
// One exact-match filter per identifier (the frame type counts); remote
// requests never pass.
std::vector<Net_Can_Filter> SocketCAN_Filters(const std::vector<CAN_Receive_Id>& ids);

// --- The link -----------------------------------------------------------------
struct SocketCAN_Link {
    bool exists = false;
    bool is_can = false;       // a CAN device (hardware type CAN)
    bool up = false;
    std::string kind;          // "can", "vcan", ... ("" when not told)
    uint32_t bitrate = 0;      // 0: the device does not tell (virtual, slcan)
    bool has_state = false;
    uint32_t state = 0;        // kCanState*
};
// Reads the kernel's answer to a link question. False when it cannot be
// read (error says why); a "no such device" answer is exists = false.
bool SocketCAN_Parse_Link(const std::string& answer, SocketCAN_Link& link, std::string& error);
// Whether the program can run on the device at wanted bit/s: 0 = yes (text
// may hold a notice to print); 2 = no, with the reason and what to do in
// text. wanted 0 (a rate without a bit/s value) accepts any rate.
int16_t SocketCAN_Check_Link(const SocketCAN_Link& link, const std::string& device,
                             uint32_t wanted, std::string& text);

// --- The seam -------------------------------------------------------------------
struct SocketCAN_Seam {
    Net_Handle (*open)(const std::string& device, int& sys_error, std::string& error);
    bool (*set_filters)(Net_Handle h, const std::vector<Net_Can_Filter>& filters,
                        std::string& error);
    bool (*link_query)(const std::string& device, std::string& answer, int& sys_error,
                       std::string& error);
};
// The calls in use; the platform's own until a test replaces them.
SocketCAN_Seam& SocketCAN_Calls();
void SocketCAN_Calls_Reset();

// --- The channel ----------------------------------------------------------------
struct SocketCAN_Channel {
    Net_Handle handle = kNetNone;
    std::string device;
    uint32_t bitrate = 0;
    std::vector<CAN_Receive_Id> ids;
    // The controller's condition from the error frames: non-zero (bus-off)
    // from the error frame that said so until one says it restarted.
    uint32_t condition = 0;
    // 0 while the socket is sound; else the status of what broke it.
    uint32_t fault = 0;
};

// Checks the link (exists, CAN, up, bit rate), opens the socket and sets
// the filters for ids (none given: every frame passes). 0 = open (text may
// hold a notice); 2 = failure with the reason in text.
int16_t SocketCAN_Open(SocketCAN_Channel& ch, const std::string& device, uint32_t bitrate,
                       const std::vector<CAN_Receive_Id>& ids, std::string& text);
void SocketCAN_Close(SocketCAN_Channel& ch);
// One record without waiting: 0 with a data frame, kStatusQueueEmpty, an
// error frame's status, or the fault.
uint32_t SocketCAN_Read(SocketCAN_Channel& ch, CAN_Frame& frame);
uint32_t SocketCAN_Write(SocketCAN_Channel& ch, const CAN_Frame& frame);
// Sleeps on the socket until a record is there or timeout_ms passed.
bool SocketCAN_Wait(SocketCAN_Channel& ch, uint32_t timeout_ms);
// 0 while the controller is fine; the bus-off error status while it is off.
uint32_t SocketCAN_Status(const SocketCAN_Channel& ch);
// Replaces the filters: ids in use from now on.
bool SocketCAN_Set_Filters(SocketCAN_Channel& ch, const std::vector<CAN_Receive_Id>& ids,
                           std::string& text);
// The family's record of channel operations (interface kind 9) and its
// settings: the device every slot opens (/CANDEVICE).
struct SocketCAN_Family_State {
    std::string device = "can0";
    SocketCAN_Channel slots[kChannelSlots];
};
SocketCAN_Family_State& SocketCAN_Family();

// Asks the kernel again whether the device runs at bitrate (a script's baud
// change): 0 = it does; 2 = not, with the text.
int16_t SocketCAN_Check_Rate(const std::string& device, uint32_t bitrate, std::string& text);
