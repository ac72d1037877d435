// A channel lost in the middle of a run, on the real run phases in-process
// with a driver family whose adapter goes away: the run ends with 21 and the
// reason the channel could not be opened again.

#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "can/can_driver.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

int g_reads = 0;

// A module announces its start once; nothing else arrives.
uint32_t Start_Report_Once(int16_t, CAN_Frame& f) {
    if (g_reads++ != 0) return kStatusQueueEmpty;
    f = CAN_Frame{};
    f.ID = 0x1FFFFFF0;
    f.MSGTYPE = 2;
    f.LEN = 8;
    f.DATA[0] = 0x01;
    f.DATA[7] = 0x01;
    return 0;
}

// The adapter reports itself faulty, and the reopen that the start report
// asks for finds it gone.
CAN_Driver Losing_Driver() {
    CAN_Driver d;
    d.kind = 5;
    d.library_file = "";
    d.open = [](int32_t bit_timing, int16_t slot, std::string&) -> int16_t {
        return CAN_Slot_Opened(slot, bit_timing);
    };
    d.close = [](int16_t) -> uint32_t { return 0; };
    d.read = Start_Report_Once;
    d.read_wait = [](int16_t slot, CAN_Frame& f, uint32_t ms) -> uint32_t {
        return CAN_Poll_Read_Wait(Start_Report_Once, slot, f, ms);
    };
    d.write = [](int16_t, const CAN_Frame&, uint32_t, uint16_t) -> uint32_t { return 0; };
    d.reset = [](int16_t, std::string&) -> int16_t { return 0; };
    d.reopen = [](int16_t slot, std::string& text) -> int16_t {
        CAN_Layer_Writable().Channel_Open[slot] = 0;
        text = "Adapter unplugged";
        return 2;
    };
    d.status = [](int16_t) -> uint32_t { return 0x1; };
    d.change_bit_timing = [](int32_t, int16_t, int16_t, std::string&) -> int16_t { return 0; };
    d.unload = [] {};
    d.forget = [] {};
    return d;
}

const CAN_Driver kLosing = Losing_Driver();

TEST(LostChannelRun, EndsWith21AndTheReopensReason) {
    Test_Env env;
    Temp_Dir dir;
    const std::string file = dir.Write("app.s19", "S00600004844521B\r\nS9030000FC\r\n");
    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, &kLosing);
    g_reads = 0;
    const int32_t code = Run_Phases({"/S19_FILE", file, "/LNGID", "2"});
    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, nullptr);
    EXPECT_EQ(code, 21) << env.out;
    EXPECT_NE(env.out.find("Programm finshed: 0x15 (21): Connection to the CAN interface lost\r\n"
                           "Adapter unplugged\r\n"),
              std::string::npos)
        << env.out;
}

}  // namespace
