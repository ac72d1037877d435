#pragma once
// The CAN channel: one set of operations over the six driver families, chosen
// once per run by the interface kind (the families' records are in
// can_driver.h). Every frame of the program goes through here; callers always
// use channel slot 0.

#include <cstdint>
#include <string>
#include <vector>


// The frame record; the PEAK and Vector libraries read and write it as is.
struct CAN_Frame {
    uint32_t ID = 0;
    // 0 standard data frame, 2 extended data frame, 1 remote request,
    // 128 status report. The program itself sends only 0 and 2.
    uint8_t MSGTYPE = 0;
    uint8_t LEN = 0;
    uint8_t DATA[8] = {};
    uint8_t pad[2] = {};
};
static_assert(sizeof(CAN_Frame) == 16, "the drivers take a 16-byte frame record");

// An identifier the program listens to, with its frame type.
struct CAN_Receive_Id {
    uint32_t id = 0;
    bool extended = false;
    bool operator==(const CAN_Receive_Id&) const = default;
};

// Driver statuses the layer itself interprets.
inline constexpr uint32_t kStatusQueueEmpty = 0x20;
inline constexpr uint32_t kStatusNotOpen = 0x10000;
// A frame no driver is handed: its identifier does not fit its frame type
// (the PEAK code of an invalid parameter value).
inline constexpr uint32_t kStatusBadFrame = 0x8000;

// The largest identifier of a standard (11-bit) and an extended (29-bit) frame.
inline constexpr uint32_t kCanStandardIdMax = 0x7FF;
inline constexpr uint32_t kCanExtendedIdMax = 0x1FFFFFFF;

inline constexpr int kChannelSlots = 33;

// What the layer keeps of a slot; each driver family keeps its own slot
// details (handles, names) in its own state.
struct CAN_Channel {
    // The bit-timing word the slot runs at.
    int32_t bit_timing = 0;
};

struct CAN_Driver;

struct CAN_Layer_State {
    int16_t Interface_Kind = 5;
    CAN_Channel Channel_Table[kChannelSlots]{};
    int16_t Channel_Open[kChannelSlots]{};
    int32_t Current_Bit_Timing = 0;
    // The bit-timing word the flasher and script compare and report.
    int16_t PeakBaudRate = 0x031C;
    // Settings the start phase hands over for the families that use them.
    int16_t Sontheim_Net_Number = 21;
    int16_t Vector_Channel_Index = 0;
    // The identifiers the program listens to (every user that reads frames
    // adds its own); families that can filter in the driver let only these
    // through. Empty: every frame.
    std::vector<CAN_Receive_Id> Receive_Ids;
    // The family of Interface_Kind, chosen at the first operation after the
    // kind was set (nullptr: none chosen yet or none bound).
    const CAN_Driver* driver = nullptr;
    int16_t driver_kind = -1;
    // A frame CAN_Interface_Wait has taken from the driver, handed out by the
    // next read of its slot before anything the driver still holds.
    CAN_Frame Held_Frame[kChannelSlots]{};
    bool Frame_Held[kChannelSlots]{};
    // The tick of the last frame a driver accepted on the slot, and whether
    // one was accepted since the slot's transmit queue was last drained.
    uint32_t Last_Write_Tick[kChannelSlots]{};
    bool Written[kChannelSlots]{};
    // Why an open slot was lost: its family's connection to the bus went
    // away, or a reset, reopen or bit-timing change closed it and could not
    // open it again. Empty while it was not.
    std::string Lost_Reason[kChannelSlots];
};

// True when the identifier fits the frame's type (bit 1 of the message type
// set: 29 bits, else 11). A frame that does not fit is refused, never cut
// to its low bits: that would be another identifier.
bool CAN_Frame_Id_Fits(const CAN_Frame& frame);

CAN_Layer_State& CAN_Layer();
// Closes whatever is open and forgets every setting (tests).
void CAN_Layer_Reset();

// Opens slot `channel` of the current interface kind at bit_timing.
// 0 = open; 2 = failure with the reason in error_text. For some families a
// non-empty error_text on success is a notice to print.
int16_t CAN_Interface_Init(int32_t bit_timing, int16_t channel, std::string& error_text);
// Closes the slot; safe when it was never opened. Returns the driver status.
uint32_t CAN_Interface_Close(int16_t channel);
// Resets the driver's queues. 0 = done.
int16_t CAN_Interface_Reset(int16_t channel, std::string& error_text);
// Closes and opens again with Current_Bit_Timing; the result of the open.
int16_t CAN_Interface_Reset_Complete(int16_t channel, std::string& error_text);
// Lets frames the driver accepted leave its transmit queue before the slot is
// reset, uninitialised or re-timed, which would drop them: waits (bounded by
// the time a full queue takes at the slot's rate) until the family reports
// the queue empty, or, for a family that cannot tell, until that time has
// passed since the last accepted frame. False with the reason in text when
// frames are still queued at the end: they may never reach the bus. Close,
// reset, reopen and bit-timing changes drain first by themselves.
bool CAN_Interface_Drain(int16_t channel, std::string& text);
// Fetches one received frame without waiting: 0 = fetched, 0x20 = queue
// empty (frame.ID is then 0), anything else = driver error.
uint32_t CAN_Interface_Read(CAN_Frame& frame, int16_t channel);
// Like CAN_Interface_Read, but waits up to timeout_ms for a frame to arrive
// (sleeping, not spinning). 0x20 with frame.ID 0 when none came in time.
uint32_t CAN_Interface_Read_Wait(CAN_Frame& frame, int16_t channel, uint32_t timeout_ms);
// Adds identifiers to Receive_Ids (each once) and hands the new list to the
// open slots' family when it filters.
void CAN_Interface_Listen_To(const std::vector<CAN_Receive_Id>& ids);
// Sleeps until a received frame is ready, timeout_ms has passed or a
// console control event arrives; the frame stays for the next
// CAN_Interface_Read or CAN_Interface_Read_Wait. True when a frame is ready.
// A driver error sleeps out the time-out, so a failing driver is not polled
// in a loop.
bool CAN_Interface_Wait(int16_t channel, uint32_t timeout_ms);
// Hands one frame to the driver: 0 = accepted. A slot that is not open
// gives kStatusNotOpen and a frame whose identifier does not fit its type
// kStatusBadFrame, in every family.
uint32_t CAN_Interface_Write(const CAN_Frame& frame, int16_t channel, uint32_t send_ms,
                             uint16_t send_us);
// Writes with retries every 100 ms while budget_ms lasts (budget 1 means
// 2000 ms, 0 one attempt); decrements the caller's budget. A final failure
// sets result code 22 and resets the channel. Returns the last status.
uint32_t CAN_Interface_Send(const CAN_Frame& frame, int16_t channel, int16_t& budget_ms);
// One frame built from a hexadecimal data text (pairs, at most 8 bytes).
uint32_t CAN_Interface_Send_Hex(uint32_t id, int16_t msg_type, const std::string& hex_data);
// The driver status and its text ("CAN not initialized" for a closed slot).
uint32_t CAN_Interface_Status(std::string& status_text, int16_t channel);
// 0 = fine; 7 = was faulty and has been reopened; other = the reopen failed.
int16_t CAN_Interface_Check(int16_t channel, std::string& text);
// Changes the slot's bit timing; with only_if_different = 1 an unchanged
// rate is skipped. 0 = changed; 6 = slot not open; else the family's code.
int16_t CAN_Interface_Baudrate_Change(int32_t bit_timing, int16_t only_if_different,
                                      int16_t channel, std::string& error_text);
// Non-zero status: result code 22 and a channel reset.
void Report_Send_Error(const CAN_Frame& frame, uint32_t status);
// True when the library file can be loaded (it is unloaded again at once).
bool Library_Available(const std::string& file);

// The library file an interface kind needs ("" for a kind that does not exist).
std::string CAN_Library_File(int16_t kind);
// True for the kinds whose driver family is bound in this build; the others
// behave as if their library file were missing.
bool CAN_Kind_Bound(int16_t kind);

// Characters of code 32 or less removed at both ends.
std::string Trim_Blanks(const std::string& text);
// The text before its first NUL.
std::string Cut_At_Nul(const std::string& text);
// The last n characters of "00000000" + text.
std::string Zero_Pad(const std::string& text, int16_t n);
