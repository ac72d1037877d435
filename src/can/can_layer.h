#pragma once
// What the channel layer keeps and every driver family works with: the
// frame record, the channel slots and the layer's state. It sits below both
// the layer (can_interface.h) and the families, so that a family never
// reaches up into the layer that calls it.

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

// The command line's family settings, handed to the family of the chosen
// interface kind before its first open: each family keyword given (upper
// case, "/SH_NETNUMBER") with the text its check stored (a keyword given twice
// keeps the later value). A keyword not given reads as its family's default
// (CAN_Setting, can_driver.h); each family parses and keeps those it uses.
struct CAN_Channel_Setting {
    std::string word;
    std::string value;
    bool operator==(const CAN_Channel_Setting&) const = default;
};
using CAN_Channel_Settings = std::vector<CAN_Channel_Setting>;

struct CAN_Layer_State {
    int16_t Interface_Kind = 5;
    CAN_Channel Channel_Table[kChannelSlots]{};
    int16_t Channel_Open[kChannelSlots]{};
    int32_t Current_Bit_Timing = 0;
    // The bit-timing word the flasher and script compare and report.
    int16_t PeakBaudRate = 0x031C;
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
    // Set only for the length of one CAN_Interface_Read_Wait_After_Empty:
    // the family's waiting read sleeps before it first asks the driver.
    bool Sleep_Before_Read[kChannelSlots]{};
    // The tick of the last frame a driver accepted on the slot, and whether
    // one was accepted since the slot's transmit queue was last drained.
    uint32_t Last_Write_Tick[kChannelSlots]{};
    bool Written[kChannelSlots]{};
    // Why an open slot was lost: its family's connection to the bus went
    // away, or a reset, reopen or bit-timing change closed it and could not
    // open it again. Empty while it was not.
    std::string Lost_Reason[kChannelSlots];
    // The vendor library a start found missing (the file name), so that the
    // run can say where it comes from; empty when none was.
    std::string Missing_Library;
    // The driver's receive event was seen not to fire on the slot: a wait
    // on it ran out while a frame was there to read. The slot's waits go
    // in 1 ms steps from then on, for as long as the layer lives (the
    // library does not change within a run).
    bool Receive_Event_Silent[kChannelSlots]{};
    // Waits in a row on the slot that ran out on the event and then found a
    // frame. One alone proves nothing (on a busy machine a wait may run out
    // just as the frame comes); a silent event does it every time.
    uint8_t Receive_Event_Misses[kChannelSlots]{};
};

// True when the identifier fits the frame's type (bit 1 of the message type
// set: 29 bits, else 11). A frame that does not fit is refused, never cut
// to its low bits: that would be another identifier.
bool CAN_Frame_Id_Fits(const CAN_Frame& frame);

// Read-only for every other folder; the channel layer writes through
// can/can_layer_writable.h, the others through the functions below.
const CAN_Layer_State& CAN_Layer();
// The interface kind the next CAN_Interface_Init opens.
void CAN_Select_Interface(int16_t kind);
// The bit rate (PEAK bus-timing word) the channel is to run at; a change
// reaches the bus through CAN_Interface_Baudrate_Change.
void CAN_Set_Bit_Rate(int16_t bit_timing);
// Forgets the driver library an earlier start found missing, before a new
// start looks for its own.
void CAN_Forget_Missing_Library();
