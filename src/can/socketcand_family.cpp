// The socketcand family (interface kind 10): every slot is a connection to
// the socketcand server /CANSERVER names, on the server's bus /CANDEVICE.

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/socketcand.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

Socketcand_Family_State g_family;

Socketcand_Connection& Slot(int16_t slot) { return g_family.slots[slot]; }

uint32_t Bitrate_Of(int32_t bit_timing) {
    const int32_t bitrate = Bit_Timing_To_Bitrate(bit_timing);
    return bitrate > 0 ? static_cast<uint32_t>(bitrate) : 0;
}

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    if (g_family.server.empty()) {
        error_text = "socketcand: no server given (/CANSERVER host:port)";
        return 2;
    }
    if (Socketcand_Open(Slot(slot), g_family.server, g_family.bus, Bitrate_Of(bit_timing),
                        error_text) != 0)
        return 2;
    CAN_Layer().Channel_Open[slot] = -1;
    CAN_Layer().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}

uint32_t Close(int16_t slot) {
    Socketcand_Close(Slot(slot));
    return 0;
}

uint32_t Read(int16_t slot, CAN_Frame& frame) { return Socketcand_Read(Slot(slot), frame); }

uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        const uint32_t status = Socketcand_Read(Slot(slot), frame);
        const uint32_t waited = Platform_Tick_Ms() - start;
        if (status != kStatusQueueEmpty || waited >= timeout_ms) return status;
        Socketcand_Wait(Slot(slot), timeout_ms - waited);
    }
}

uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t, uint16_t) {
    return Socketcand_Write(Slot(slot), frame);
}

// Empties the received frames; a connection the server ended is made again.
int16_t Reset(int16_t slot, std::string& error_text) {
    if (Slot(slot).fault) return CAN_Reopen_At_Current_Bit_Timing(slot, error_text) == 0 ? 0 : 1;
    CAN_Frame discarded;
    for (int n = 0; n < 4096; ++n)
        if (Socketcand_Read(Slot(slot), discarded) == kStatusQueueEmpty) return 0;
    return 0;
}

uint32_t Status(int16_t slot) { return Slot(slot).fault; }

// The server runs the bus; the client joins it again at the new rate, which
// a server that sets rates (qorsim) takes and a plain daemon ignores.
int16_t Change_Bit_Timing(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                          std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer();
    if (!can.Channel_Open[slot]) {
        error_text = GetLngText(83) + std::to_string(slot) + GetLngText(84);
        return 6;
    }
    if (only_if_different == 1 && can.Channel_Table[slot].bit_timing == bit_timing) return 0;
    std::string notice;
    if (Socketcand_Open(Slot(slot), g_family.server, g_family.bus, Bitrate_Of(bit_timing), notice) != 0) {
        can.Channel_Open[slot] = 0;
        error_text = notice;
        return 2;
    }
    can.Channel_Table[slot].bit_timing = bit_timing;
    can.Current_Bit_Timing = bit_timing;
    return 0;
}

void Unload() {}

void Forget() {
    // Field by field: a fresh state would build a new frame queue for each
    // of the slots on every reset, which tests and fuzz targets do per run.
    for (Socketcand_Connection& c : g_family.slots) {
        Socketcand_Close(c);
        c.address = Socketcand_Address{};
        c.bus.clear();
        c.bitrate = 0;
        c.fault = 0;
        c.fault_text.clear();
        c.server_error.clear();
    }
    g_family.server.clear();
    g_family.bus = kSocketcandDefaultBus;
}

}  // namespace

Socketcand_Family_State& Socketcand_Family() { return g_family; }

const CAN_Driver& Socketcand_Driver() {
    static const CAN_Driver kDriver = [] {
        CAN_Driver d;
        d.kind = 10;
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
        d.unload = Unload;
        d.forget = Forget;
        return d;
    }();
    return kDriver;
}
