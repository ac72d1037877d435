// The SocketCAN family (interface kind 9): every slot is a raw CAN socket on
// the device /CANDEVICE names. The device's bit rate belongs to the system;
// opening and a bit-timing change only check that it is the one asked for.

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/socketcan.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

SocketCAN_Family_State g_family;

SocketCAN_Channel& Slot(int16_t slot) { return g_family.slots[slot]; }

uint32_t Bitrate_Of(int32_t bit_timing) {
    const int32_t bitrate = Bit_Timing_To_Bitrate(bit_timing);
    return bitrate > 0 ? static_cast<uint32_t>(bitrate) : 0;
}

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    int16_t r = SocketCAN_Open(Slot(slot), g_family.device, Bitrate_Of(bit_timing),
                               CAN_Layer().Receive_Ids, error_text);
    if (r != 0) return 2;
    CAN_Layer().Channel_Open[slot] = -1;
    CAN_Layer().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}

uint32_t Close(int16_t slot) {
    SocketCAN_Close(Slot(slot));
    return 0;
}

uint32_t Read(int16_t slot, CAN_Frame& frame) { return SocketCAN_Read(Slot(slot), frame); }

uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        const uint32_t status = SocketCAN_Read(Slot(slot), frame);
        const uint32_t waited = Platform_Tick_Ms() - start;
        if (status != kStatusQueueEmpty || waited >= timeout_ms) return status;
        SocketCAN_Wait(Slot(slot), timeout_ms - waited);
    }
}

uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t, uint16_t) {
    return SocketCAN_Write(Slot(slot), frame);
}

// Empties the socket's receive queue; a socket whose device went away is
// opened again.
int16_t Reset(int16_t slot, std::string& error_text) {
    if (Slot(slot).fault) return CAN_Reopen_At_Current_Bit_Timing(slot, error_text) == 0 ? 0 : 1;
    CAN_Frame discarded;
    for (int n = 0; n < 4096; ++n)
        if (SocketCAN_Read(Slot(slot), discarded) == kStatusQueueEmpty) return 0;
    return 0;
}

uint32_t Status(int16_t slot) { return SocketCAN_Status(Slot(slot)); }

int16_t Change_Bit_Timing(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                          std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer();
    if (!can.Channel_Open[slot]) {
        error_text = GetLngText(83) + std::to_string(slot) + GetLngText(84);
        return 6;
    }
    if (only_if_different == 1 && can.Channel_Table[slot].bit_timing == bit_timing) return 0;
    if (SocketCAN_Check_Rate(g_family.device, Bitrate_Of(bit_timing), error_text) != 0) return 2;
    can.Channel_Table[slot].bit_timing = bit_timing;
    can.Current_Bit_Timing = bit_timing;
    return 0;
}

void Receive_Ids_Changed(int16_t slot) {
    std::string ignored;
    // A socket that takes no filters lets everything through, which costs
    // reading time but loses nothing.
    SocketCAN_Set_Filters(Slot(slot), CAN_Layer().Receive_Ids, ignored);
}

void Unload() {}

void Forget() {
    for (SocketCAN_Channel& ch : g_family.slots) SocketCAN_Close(ch);
    g_family = SocketCAN_Family_State{};
}

}  // namespace

SocketCAN_Family_State& SocketCAN_Family() { return g_family; }

const CAN_Driver& SocketCAN_Driver() {
    static const CAN_Driver kDriver = [] {
        CAN_Driver d;
        d.kind = 9;
        d.library_file = "";
        d.open = Open;
        d.close = Close;
        d.read = Read;
        d.read_wait = Read_Wait;
        d.write = Write;
        d.reset = Reset;
        d.reopen = CAN_Reopen_At_Current_Bit_Timing;
        d.status = Status;
        d.change_bit_timing = Change_Bit_Timing;
        d.receive_ids_changed = Receive_Ids_Changed;
        d.unload = Unload;
        d.forget = Forget;
        return d;
    }();
    return kDriver;
}
