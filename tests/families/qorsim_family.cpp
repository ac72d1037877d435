// A driver family only the test programs have (interface kind 4): each slot
// joins qorsim's bus directly, in the raw mode of its socketcand front end,
// the way the stand-in libraries do, with no library in between. It shows
// what a family is: this file and its line in the test table
// (test_families.cpp).

#include <cstring>
#include <string>

#include "can/can_driver.h"
#include "standins/standin_bus.h"

namespace {

Standin_Bus_Link g_links[kChannelSlots];
// The qorsim bus the slots join (/SIMBUS).
std::string g_bus;

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_bus = CAN_Setting(settings, "/SIMBUS");
    return 0;
}

int16_t Join(int32_t bit_timing, int16_t slot, std::string& error_text) {
    g_links[slot].Close();
    const uint32_t bitrate = Standin_Bitrate_Of_Btr(static_cast<uint16_t>(bit_timing));
    if (!g_links[slot].Open_Raw(g_bus, bitrate)) {
        error_text = "qorsim bus " + g_bus + " at " + Standin_Bus_Address() + " not joined";
        return 2;
    }
    return CAN_Slot_Opened(slot, bit_timing);
}

uint32_t Close(int16_t slot) {
    g_links[slot].Close();
    return 0;
}

uint32_t Read(int16_t slot, CAN_Frame& frame) {
    Standin_Bus_Link& link = g_links[slot];
    if (!link.Connected()) return kStatusNotOpen;
    link.Pump();
    Standin_Frame f;
    if (!link.Pop(f)) return kStatusQueueEmpty;
    frame = CAN_Frame{};
    frame.ID = f.id;
    frame.MSGTYPE = f.extended ? 2 : 0;
    frame.LEN = f.len;
    std::memcpy(frame.DATA, f.data, sizeof frame.DATA);
    return 0;
}

uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t, uint16_t) {
    Standin_Frame f;
    f.id = frame.ID;
    f.extended = (frame.MSGTYPE & 0x02) != 0;
    f.len = frame.LEN;
    std::memcpy(f.data, frame.DATA, sizeof f.data);
    return g_links[slot].Send_Frame(f) ? 0 : kStatusNotOpen;
}

int16_t Reset(int16_t slot, std::string&) {
    if (!g_links[slot].Connected()) return 1;
    g_links[slot].Pump();
    g_links[slot].Clear_Queue();
    return 0;
}

void Forget() {
    for (Standin_Bus_Link& link : g_links) link.Close();
    g_bus.clear();
}

constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/SIMBUS", .default_value = "can0", .help = {.left = "/simbus <name>", .text = 1261}},
};

}  // namespace

const CAN_Driver& Qorsim_Test_Driver() {
    static const CAN_Driver kDriver{
        .kind = 4, .library_file = "", .name = "qorsimtest",
        .keywords = kKeywords, .kind_help = {.left = "/interface 4", .text = 1260}, .help_block = 2,
        .channel_text = [](const CAN_Channel_Settings& s) { return CAN_Setting(s, "/SIMBUS"); },
        .channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            key = CAN_Setting(s, "/SIMBUS");
            return true;
        },
        .configure = Configure, .open = Join, .close = Close, .read = Read,
        .read_wait = [](int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
            return CAN_Poll_Read_Wait(Read, slot, frame, timeout_ms);
        },
        .write = Write, .reset = Reset,
        .reopen = [](int16_t slot, std::string& error_text) {
            return Join(CAN_Layer().Channel_Table[slot].bit_timing, slot, error_text);
        },
        .status = [](int16_t slot) -> uint32_t { return g_links[slot].Connected() ? 0 : kStatusNotOpen; },
        .error_text = [](int32_t code, int16_t) { return "qorsim test family status " + std::to_string(code); },
        .change_bit_timing = [](int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                std::string& error_text) -> int16_t {
            if (!g_links[slot].Connected()) return 6;
            if (only_if_different == 1 && CAN_Layer().Channel_Table[slot].bit_timing == bit_timing) return 0;
            return Join(bit_timing, slot, error_text);
        },
        .unload = [] {}, .forget = Forget};
    return kDriver;
}
