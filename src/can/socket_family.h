#pragma once
// What the two socket families (SocketCAN, socketcand) do alike. Neither
// loads a library: every slot is a connection object that reads, writes and
// sleeps by itself, and a connection that broke is mended by opening it
// again. Each family keeps its own file, state and record; it names its
// connection calls here and adds how it opens, what its status is and how a
// new bit rate reaches the bus.
//
// State: the family's state (a `slots` array of connections).
// Read/Wait/Write/Close: the calls on one connection.
// Change_Rate(slot, bitrate, error_text): the open slot to the new rate;
// 0 or 2 with the reason.

#include <cstdint>
#include <string>
#include <type_traits>

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "messages/messages.h"

template <auto& State, auto Read_Of, auto Wait_On, auto Write_To, auto Close_Of, auto Change_Rate>
struct Socket_Family {
    static auto& Slot(int16_t slot) { return State.slots[slot]; }

    // Rates without a bit/s value come as 0: any rate of the bus will do.
    static uint32_t Bitrate_Of(int32_t bit_timing) {
        const int32_t bitrate = Bit_Timing_To_Bitrate(bit_timing);
        return bitrate > 0 ? static_cast<uint32_t>(bitrate) : 0;
    }

    static uint32_t Close(int16_t slot) {
        Close_Of(Slot(slot));
        return 0;
    }

    static uint32_t Read(int16_t slot, CAN_Frame& frame) { return Read_Of(Slot(slot), frame); }

    // The connection's wait ends on data or at the time-out; nothing cuts it.
    static bool Wait(int16_t slot, uint32_t timeout_ms) {
        Wait_On(Slot(slot), timeout_ms);
        return true;
    }

    static uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
        return CAN_Wait_Read_Wait(Read, Wait, slot, frame, timeout_ms);
    }

    static uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t, uint16_t) {
        return Write_To(Slot(slot), frame);
    }

    // Empties the received frames; a connection that broke is opened again.
    static int16_t Reset(int16_t slot, std::string&) {
        if (Slot(slot).fault) return kResetByReopen;
        CAN_Frame discarded;
        for (int n = 0; n < 4096; ++n)
            if (Read_Of(Slot(slot), discarded) == kStatusQueueEmpty) return 0;
        return 0;
    }

    static int16_t Change_Bit_Timing(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                     std::string& error_text) {
        CAN_Layer_State& can = CAN_Layer_Writable();
        if (!can.Channel_Open[slot]) {
            error_text = GetLngText(83) + std::to_string(slot) + GetLngText(84);
            return 6;
        }
        if (only_if_different == 1 && can.Channel_Table[slot].bit_timing == bit_timing) return 0;
        if (Change_Rate(slot, Bitrate_Of(bit_timing), error_text) != 0) return 2;
        can.Channel_Table[slot].bit_timing = bit_timing;
        can.Current_Bit_Timing = bit_timing;
        return 0;
    }

    static void Unload() {}

    static void Forget() {
        for (auto& connection : State.slots) Close_Of(connection);
        State = std::remove_reference_t<decltype(State)>{};
    }

    // The family's record: the common operations with its own open, status
    // and (optional) filter change.
    static CAN_Driver Driver(int16_t kind, decltype(CAN_Driver::open) open,
                             decltype(CAN_Driver::status) status,
                             decltype(CAN_Driver::receive_ids_changed) receive_ids_changed,
                             decltype(CAN_Driver::lost) lost = nullptr,
                             decltype(CAN_Driver::transmit_pending) transmit_pending = nullptr) {
        return CAN_Driver{
            .kind = kind,
            .open = open, .close = Close, .read = Read, .read_wait = Read_Wait, .write = Write,
            .reset = Reset, .status = status, .change_bit_timing = Change_Bit_Timing,
            .lost = lost, .transmit_pending = transmit_pending,
            .receive_ids_changed = receive_ids_changed, .unload = Unload, .forget = Forget};
    }
};
