#include "can/can_interface.h"

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "can/can_trace.h"
#include "can/driver_families.h"
#include "can/driver_library.h"
#include "can/frame_text.h"
#include "common/result_codes.h"
#include "common/run_result.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

CAN_Layer_State& g_can = CAN_Layer_Writable();

bool Valid_Slot(int16_t channel) { return channel >= 0 && channel < kChannelSlots; }

std::string Missing_Library_Text(const std::string& file) {
    return GetLngText(39) + file + GetLngText(40) + GetLngText(28);
}

bool Any_Slot_Open() {
    for (int16_t open : g_can.Channel_Open)
        if (open) return true;
    return false;
}

// The family of the current interface kind; nullptr when none is bound.
const CAN_Driver* Driver() {
    if (g_can.driver_kind != g_can.Interface_Kind) {
        g_can.driver = CAN_Driver_For_Kind(g_can.Interface_Kind);
        g_can.driver_kind = g_can.Interface_Kind;
    }
    return g_can.driver;
}

// Value of one hexadecimal digit, -1 for any other character.
bool Take_Held(CAN_Frame& frame, int16_t channel) {
    if (!Valid_Slot(channel) || !g_can.Frame_Held[channel]) return false;
    frame = g_can.Held_Frame[channel];
    g_can.Frame_Held[channel] = false;
    return true;
}

// Every frame taken from a driver goes to the trace once, when it is taken
// (a held frame is not traced again when it is handed out).
void Trace_Received(uint32_t status, const CAN_Frame& frame) {
    if (status == 0 && CAN_Trace_Active()) CAN_Trace_Frame(frame, true, CAN_Kind_Name(g_can.Interface_Kind));
}

void Drop_Held(int16_t channel) {
    if (Valid_Slot(channel)) g_can.Frame_Held[channel] = false;
}

// The time a driver's transmit queue may need to empty at the slot's rate:
// kDrainFrames frames of the longest kind (29-bit identifier, 8 bytes, worst
// stuffing), at least kDrainMinMs for the adapter's own latency. An unknown
// rate counts as the slowest one.
constexpr int32_t kDrainFrames = 16;
constexpr int32_t kDrainFrameBits = 160;
constexpr int32_t kDrainMinMs = 50;
constexpr int32_t kSlowestBitrate = 10000;
// A family that can tell is given at least this long: a connection over a
// network also waits for the peer's acknowledgement.
constexpr uint32_t kDrainAskedMinMs = 1000;

uint32_t Drain_Time_Ms(int16_t channel) {
    int32_t bitrate = Bit_Timing_To_Bitrate(g_can.Channel_Table[channel].bit_timing);
    if (bitrate <= 0) bitrate = Bit_Timing_To_Bitrate(g_can.Current_Bit_Timing);
    if (bitrate <= 0) bitrate = kSlowestBitrate;
    const int64_t ms = int64_t{kDrainFrames} * kDrainFrameBits * 1000 / bitrate + 1;
    return static_cast<uint32_t>(ms < kDrainMinMs ? kDrainMinMs : ms);
}

// A failed read or write of a family whose connection can go away: a slot
// whose connection is gone counts as closed, so the protocol above ends at
// once with a lost channel instead of waiting out its time-outs.
void Note_Lost(int16_t channel, const CAN_Driver* d, uint32_t status) {
    if (status == 0 || status == kStatusQueueEmpty || !d || !d->lost) return;
    if (!Valid_Slot(channel) || !g_can.Channel_Open[channel]) return;
    std::string reason;
    if (!d->lost(channel, reason)) return;
    g_can.Channel_Open[channel] = 0;
    g_can.Lost_Reason[channel] = reason;
}

// Drains before an operation that drops the transmit queue; such an
// operation has no way to report the loss, so the text is dropped.
void Drain_Quietly(int16_t channel) {
    std::string ignored;
    CAN_Interface_Drain(channel, ignored);
}

// The common reopen: a close, then an open at the layer's Current_Bit_Timing.
int16_t Reopen_At_Current_Bit_Timing(int16_t channel, std::string& error_text) {
    CAN_Interface_Close(channel);
    return CAN_Interface_Init(g_can.Current_Bit_Timing, channel, error_text);
}

// After an operation that may close the slot and open it again: when an
// open slot is closed now, the operation's text says why, for the result
// line of the run it ends.
int16_t Note_If_Lost(int16_t channel, bool was_open, int16_t result, const std::string& text) {
    if (was_open && !g_can.Channel_Open[channel]) g_can.Lost_Reason[channel] = text;
    return result;
}

}  // namespace

bool CAN_Interface_Drain(int16_t channel, std::string& text) {
    if (!Valid_Slot(channel) || !g_can.Written[channel]) return true;
    const CAN_Driver* d = Driver();
    uint32_t budget = Drain_Time_Ms(channel);
    const uint32_t start = Platform_Tick_Ms();
    bool drained = true;
    if (d && d->transmit_pending && g_can.Channel_Open[channel]) {
        if (budget < kDrainAskedMinMs) budget = kDrainAskedMinMs;
        for (;;) {
            const int32_t pending = d->transmit_pending(channel);
            if (pending <= 0) break;
            if (Platform_Tick_Ms() - start > budget) {
                drained = false;
                text = GetLngText(1013) + std::to_string(pending);
                break;
            }
            // The queue empties at the bus's pace: short sleeps, bounded above.
            if (Platform_Wait(kPlatformNoWaitHandle, 1) == kWaitInterrupted) {
                drained = d->transmit_pending(channel) <= 0;
                if (!drained) text = GetLngText(1013) + std::to_string(pending);
                break;
            }
        }
    } else {
        const uint32_t since = Platform_Tick_Ms() - g_can.Last_Write_Tick[channel];
        if (since < budget) Platform_Wait(kPlatformNoWaitHandle, budget - since);
    }
    g_can.Written[channel] = false;
    return drained;
}

void CAN_Layer_Reset() {
    for (int16_t i = 0; i < kChannelSlots; ++i)
        if (g_can.Channel_Open[i]) CAN_Interface_Close(i);
    CAN_Drivers_Forget_All();
    g_can = CAN_Layer_State{};
}

int16_t CAN_Interface_Configure(const CAN_Channel_Settings& settings, std::string& detail,
                                std::string& listing, std::string& index_list) {
    listing.clear();
    // A kind without a family ends at the open, which names the library.
    const CAN_Driver* d = Driver();
    if (!d) return 0;
    if (d->configure) {
        const int16_t r = d->configure(settings, detail);
        if (r != 0) return r;
    }
    return d->list_channels ? d->list_channels(listing, detail, index_list) : 0;
}

int16_t CAN_Interface_Check_Library(std::string& error_text) {
    const CAN_Driver* d = Driver();
    const std::string file = CAN_Library_File(g_can.Interface_Kind);
    // Families that reach the bus through the system's sockets (and the
    // in-process families of tests) load no library. A library that is there
    // but refused (a 32-bit DLL beside a 64-bit program) gets the loader's
    // reason after the text, which alone would send the user looking for a
    // process that holds it.
    std::string reason;
    if (!d || (*d->library_file != '\0' && !d->reports_missing_library &&
               !Driver_Library_Probe(file, reason))) {
        error_text = With_Loader_Reason(Missing_Library_Text(file), reason);
        if (d && reason.empty()) g_can.Missing_Library = file;
        return 2;
    }
    return 0;
}

int16_t CAN_Interface_Init(int32_t bit_timing, int16_t channel, std::string& error_text) {
    if (!Valid_Slot(channel)) {
        error_text = GetLngText(83) + std::to_string(channel) + GetLngText(84);
        return 2;
    }
    g_can.Current_Bit_Timing = bit_timing;
    const CAN_Driver* d = Driver();
    if (CAN_Interface_Check_Library(error_text) != 0) return 2;
    int16_t r = d->open(bit_timing, channel, error_text);
    if (r != 0) {
        // A family that counted the slot open before a later step failed
        // (API2's client on its net) lets go of it at the driver now.
        if (g_can.Channel_Open[channel]) d->close(channel);
        g_can.Channel_Open[channel] = 0;
    } else {
        g_can.Lost_Reason[channel].clear();
    }
    return r;
}

uint32_t CAN_Interface_Close(int16_t channel) {
    if (!Valid_Slot(channel)) return 0;
    Drop_Held(channel);
    const CAN_Driver* d = Driver();
    if (g_can.Channel_Open[channel]) Drain_Quietly(channel);
    g_can.Written[channel] = false;
    uint32_t status = d ? d->close(channel) : 0;
    g_can.Channel_Open[channel] = 0;
    // The library goes with the last open slot; a reopen loads it again.
    if (d && !Any_Slot_Open()) d->unload();
    return status;
}

int16_t CAN_Interface_Reset(int16_t channel, std::string& error_text) {
    // A reset empties the receive queue, the held frame with it.
    Drop_Held(channel);
    const CAN_Driver* d = Driver();
    if (!Valid_Slot(channel) || !d) return 1;
    Drain_Quietly(channel);
    const bool was_open = g_can.Channel_Open[channel] != 0;
    int16_t r = d->reset(channel, error_text);
    if (r == kResetByReopen) r = Reopen_At_Current_Bit_Timing(channel, error_text) == 0 ? 0 : 1;
    return Note_If_Lost(channel, was_open, r, error_text);
}

int16_t CAN_Interface_Reset_Complete(int16_t channel, std::string& error_text) {
    const CAN_Driver* d = Driver();
    if (!Valid_Slot(channel)) return 2;
    Drain_Quietly(channel);
    const bool was_open = g_can.Channel_Open[channel] != 0;
    const int16_t r = d && d->reopen ? d->reopen(channel, error_text)
                                     : Reopen_At_Current_Bit_Timing(channel, error_text);
    return Note_If_Lost(channel, was_open, r, error_text);
}

bool CAN_Interface_Wait(int16_t channel, uint32_t timeout_ms) {
    if (Valid_Slot(channel) && g_can.Frame_Held[channel]) return true;
    const CAN_Driver* d = Driver();
    if (!Valid_Slot(channel) || !d) {
        Platform_Wait(kPlatformNoWaitHandle, timeout_ms);
        return false;
    }
    CAN_Frame frame;
    const uint32_t status = d->read_wait(channel, frame, timeout_ms);
    Note_Lost(channel, d, status);
    Trace_Received(status, frame);
    if (status == 0) {
        g_can.Held_Frame[channel] = frame;
        g_can.Frame_Held[channel] = true;
        return true;
    }
    if (status != kStatusQueueEmpty) Platform_Wait(kPlatformNoWaitHandle, timeout_ms);
    return false;
}

uint32_t CAN_Interface_Read(CAN_Frame& frame, int16_t channel) {
    if (Take_Held(frame, channel)) return 0;
    const CAN_Driver* d = Driver();
    uint32_t status = Valid_Slot(channel) && d ? d->read(channel, frame) : kStatusNotOpen;
    Note_Lost(channel, d, status);
    Trace_Received(status, frame);
    if (status == kStatusQueueEmpty) frame.ID = 0;
    return status;
}

uint32_t CAN_Interface_Read_Wait(CAN_Frame& frame, int16_t channel, uint32_t timeout_ms) {
    if (Take_Held(frame, channel)) return 0;
    const CAN_Driver* d = Driver();
    uint32_t status =
        Valid_Slot(channel) && d ? d->read_wait(channel, frame, timeout_ms) : kStatusNotOpen;
    Note_Lost(channel, d, status);
    Trace_Received(status, frame);
    if (status == kStatusQueueEmpty) frame.ID = 0;
    return status;
}

uint32_t CAN_Interface_Read_Wait_After_Empty(CAN_Frame& frame, int16_t channel, uint32_t timeout_ms) {
    if (!Valid_Slot(channel)) return CAN_Interface_Read_Wait(frame, channel, timeout_ms);
    g_can.Sleep_Before_Read[channel] = true;
    const uint32_t status = CAN_Interface_Read_Wait(frame, channel, timeout_ms);
    g_can.Sleep_Before_Read[channel] = false;
    return status;
}

void CAN_Interface_Listen_To(const std::vector<CAN_Receive_Id>& ids) {
    bool changed = false;
    for (const CAN_Receive_Id& id : ids) {
        bool known = false;
        for (const CAN_Receive_Id& k : g_can.Receive_Ids) known = known || k == id;
        if (!known) {
            g_can.Receive_Ids.push_back(id);
            changed = true;
        }
    }
    const CAN_Driver* d = Driver();
    if (!changed || !d || !d->receive_ids_changed) return;
    for (int16_t i = 0; i < kChannelSlots; ++i)
        if (g_can.Channel_Open[i]) d->receive_ids_changed(i);
}

uint32_t CAN_Interface_Write(const CAN_Frame& frame, int16_t channel, uint32_t send_ms,
                             uint16_t send_us) {
    const CAN_Driver* d = Driver();
    // A closed slot takes no frame in any family: a "sent" frame that
    // reached no driver would be a success that is not one.
    if (!Valid_Slot(channel) || !d || !g_can.Channel_Open[channel]) return kStatusNotOpen;
    if (!CAN_Frame_Id_Fits(frame)) return kStatusBadFrame;
    const uint32_t status = d->write(channel, frame, send_ms, send_us);
    Note_Lost(channel, d, status);
    if (status == 0) {
        g_can.Last_Write_Tick[channel] = Platform_Tick_Ms();
        g_can.Written[channel] = true;
        // Only a frame the driver took can reach the bus.
        if (CAN_Trace_Active()) CAN_Trace_Frame(frame, false, CAN_Kind_Name(g_can.Interface_Kind));
    }
    return status;
}

uint32_t CAN_Interface_Send(const CAN_Frame& frame, int16_t channel, int16_t& budget_ms) {
    uint32_t status = CAN_Interface_Write(frame, channel, 0, 0);
    if (budget_ms == 1) budget_ms = 2000;
    while (budget_ms >= 1 && status != 0) {
        Platform_Sleep_Ms(100);
        status = CAN_Interface_Write(frame, channel, 0, 0);
        budget_ms = static_cast<int16_t>(budget_ms - 100);
        Platform_Process_Events();
    }
    Report_Send_Error(frame, status);
    return status;
}

uint32_t CAN_Interface_Send_Hex(uint32_t id, int16_t msg_type, const std::string& hex_data) {
    CAN_Frame frame;
    frame.ID = id;
    frame.MSGTYPE = static_cast<uint8_t>(msg_type);
    Frame_Data_From_Pairs(hex_data, frame);
    uint32_t status = CAN_Interface_Write(frame, 0, 0, 0);
    Report_Send_Error(frame, status);
    return status;
}

uint32_t CAN_Interface_Status(std::string& status_text, int16_t channel) {
    if (!Valid_Slot(channel) || !g_can.Channel_Open[channel]) {
        status_text = GetLngText(53);
        return 0;
    }
    const CAN_Driver* d = Driver();
    uint32_t status = d ? d->status(channel) : 0;
    status_text = Driver_Error_Text(static_cast<int32_t>(status), channel);
    return status;
}

int16_t CAN_Interface_Check(int16_t channel, std::string& text) {
    if (CAN_Interface_Status(text, channel) == 0) return 0;
    int16_t r = CAN_Interface_Reset_Complete(channel, text);
    return r == 0 ? 7 : r;
}

int16_t CAN_Interface_Baudrate_Change(int32_t bit_timing, int16_t only_if_different,
                                      int16_t channel, std::string& error_text) {
    const CAN_Driver* d = Driver();
    // A kind without a family never opened a slot.
    if (!d) return 6;
    if (!Valid_Slot(channel)) {
        error_text = GetLngText(83) + std::to_string(channel) + GetLngText(84);
        return 6;
    }
    // Most families take the channel off the bus for a new rate.
    if (only_if_different != 1 || g_can.Channel_Table[channel].bit_timing != bit_timing)
        Drain_Quietly(channel);
    const bool was_open = g_can.Channel_Open[channel] != 0;
    return Note_If_Lost(channel, was_open,
                        d->change_bit_timing(bit_timing, only_if_different, channel, error_text), error_text);
}

void Report_Send_Error(const CAN_Frame& frame, uint32_t status) {
    (void)frame;
    if (status == 0) return;
    SetResultCode(kResultCanSend);
    std::string discarded;
    CAN_Interface_Reset(0, discarded);
}
