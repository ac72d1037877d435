// The download addresses its module before it prepares and erases it. A
// confirmation of the addressing can only answer an addressing frame that
// reached the bus: after a send the driver refused, the module addressed
// before is still the addressed one, and an earlier confirmation arriving
// late (a module that answered twice) would hand it this module's erase and
// records.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_step.h"
#include "bootloader/identifiers.h"
#include "can/can_driver.h"
#include "common/run_result.h"
#include "platform/platform.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

std::vector<CAN_Frame> g_on_bus;
std::deque<CAN_Frame> g_incoming;
int g_address_refusals = 0;
int g_address_attempts = 0;

bool Is_Addressing(const CAN_Frame& f) {
    return f.ID == Ids().Id_Request && f.LEN == 6 && f.DATA[0] == 0x20 && f.DATA[1] == 0x10;
}

bool Is_Prepare(const CAN_Frame& f) {
    return f.ID == Ids().Id_Request && f.LEN == 2 && f.DATA[0] == 0x20 && f.DATA[1] == 0x00;
}

uint32_t Read(int16_t, CAN_Frame& f) {
    if (g_incoming.empty()) return kStatusQueueEmpty;
    f = g_incoming.front();
    g_incoming.pop_front();
    return 0;
}

CAN_Driver Driver() {
    CAN_Driver d;
    d.kind = 5;
    d.library_file = "";
    d.open = [](int32_t bit_timing, int16_t slot, std::string&) -> int16_t {
        CAN_Layer_Writable().Channel_Open[slot] = 1;
        CAN_Layer_Writable().Channel_Table[slot].bit_timing = bit_timing;
        return 0;
    };
    d.close = [](int16_t) -> uint32_t { return 0; };
    d.read = Read;
    d.read_wait = [](int16_t slot, CAN_Frame& f, uint32_t ms) -> uint32_t {
        return CAN_Poll_Read_Wait(Read, slot, f, ms);
    };
    d.write = [](int16_t, const CAN_Frame& f, uint32_t, uint16_t) -> uint32_t {
        if (Is_Addressing(f)) ++g_address_attempts;
        if (Is_Addressing(f) && g_address_refusals > 0) {
            --g_address_refusals;
            return 0x1;
        }
        g_on_bus.push_back(f);
        return 0;
    };
    d.reset = [](int16_t, std::string&) -> int16_t { return 0; };
    d.reopen = [](int16_t, std::string&) -> int16_t { return 0; };
    d.status = [](int16_t) -> uint32_t { return 0; };
    d.change_bit_timing = [](int32_t, int16_t, int16_t, std::string&) -> int16_t { return 0; };
    d.unload = [] {};
    d.forget = [] {};
    return d;
}

const CAN_Driver kDriver = Driver();

TEST(DownloadAddressing, AConfirmationAnswersOnlyAnAddressingThatWasSent) {
    Test_Env env;
    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, &kDriver);
    CAN_Layer_Writable().Interface_Kind = 5;
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
    ASSERT_EQ(SetBootloaderId(0x1FFFFFF0, 1, 0, text), 0) << text;
    Platform_Use_Test_Clock(true);
    g_on_bus.clear();
    g_incoming.clear();
    g_address_refusals = 1;
    g_address_attempts = 0;

    Flasher_State& f = Flasher_Writable();
    Make_Frame(f.Module_Address_Frame, Ids().Id_Request, Ids().Bootloader_Msg_Type, {0x20, 0x10, 1, 0, 0, 1});
    f.Mcu_Type = kMcuHcs08;
    f.FlasherStepNo = 0;
    ::Flasher_Writable().FlasherMode = 5;
    // This module's confirmation of an earlier addressing, arriving late.
    CAN_Frame late{};
    Make_Frame(late, Ids().Id_Answer, Ids().Bootloader_Msg_Type, {0x21, 0x10, 1, 0, 0, 1, 0, 0});
    bool late_sent = false;

    // 700 ms of run-loop rounds.
    for (int round = 0; round < 100 && ::Flasher().FlasherMode != 0; ++round) {
        FlasherStep();
        if (!late_sent && g_address_attempts > 0) {
            g_incoming.push_back(late);
            late_sent = true;
        }
        Platform_Wait(kPlatformNoWaitHandle, 7);
    }
    Platform_Use_Test_Clock(false);
    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, nullptr);

    ASSERT_TRUE(late_sent);
    std::string trace;
    for (CAN_Frame sent : g_on_bus) trace += Trace_Text(sent) + "\n";
    SCOPED_TRACE("frames on the bus:\n" + trace);
    size_t addressings = 0;
    for (const CAN_Frame& sent : g_on_bus) {
        if (Is_Addressing(sent)) ++addressings;
        EXPECT_FALSE(Is_Prepare(sent) && addressings == 0)
            << "the module was prepared although its addressing never reached the bus";
    }
    EXPECT_EQ(addressings, 1u) << "the refused addressing is sent again after the attempt time";
}

}  // namespace
