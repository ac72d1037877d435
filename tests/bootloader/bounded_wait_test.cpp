// Every wait of the protocol ends by its own bound, measured on the platform's
// test clock, which moves only while the program sleeps: a wait that spins on
// the CPU instead of sleeping never ends here (the test then hits its
// time-out), and one that sleeps ends at once in real time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/exchange.h"
#include "bootloader/identifiers.h"
#include "can/can_driver.h"
#include "platform/platform.h"
#include "script/script_executor.h"
#include "script/script_reader.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

// A bus on which nobody answers: every frame is taken, none arrives.
int g_sent = 0;

CAN_Driver Silent_Driver() {
    CAN_Driver d;
    d.kind = 5;
    d.library_file = "";
    d.open = [](int32_t bit_timing, int16_t slot, std::string&) -> int16_t {
        CAN_Layer_Writable().Channel_Open[slot] = 1;
        CAN_Layer_Writable().Channel_Table[slot].bit_timing = bit_timing;
        return 0;
    };
    d.close = [](int16_t) -> uint32_t { return 0; };
    d.read = [](int16_t, CAN_Frame&) -> uint32_t { return kStatusQueueEmpty; };
    d.read_wait = [](int16_t slot, CAN_Frame& f, uint32_t ms) -> uint32_t {
        return CAN_Poll_Read_Wait([](int16_t, CAN_Frame&) -> uint32_t { return kStatusQueueEmpty; }, slot, f, ms);
    };
    d.write = [](int16_t, const CAN_Frame&, uint32_t, uint16_t) -> uint32_t {
        ++g_sent;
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

const CAN_Driver kSilent = Silent_Driver();

class BoundedWait : public ::testing::Test {
protected:
    void SetUp() override {
        CAN_Layer_Reset();
        CAN_Driver_Set_Test_Family(5, &kSilent);
        CAN_Layer_Writable().Interface_Kind = 5;
        std::string text;
        ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
        ASSERT_EQ(SetBootloaderId(0x1FFFFFF0, 1, 0, text), 0) << text;
        g_sent = 0;
        Platform_Use_Test_Clock(true);
    }
    void TearDown() override {
        Platform_Use_Test_Clock(false);
        CAN_Layer_Reset();
        CAN_Driver_Set_Test_Family(5, nullptr);
    }
    Test_Env env_;
};

TEST_F(BoundedWait, EachWaitEndsAtItsBoundWhenNobodyAnswers) {
    struct Case {
        const char* name;
        std::function<int16_t()> wait;
        int16_t result;
        uint64_t bound_ms;
    };
    const std::vector<Case> cases = {
        {"a record's acknowledgement",
         [] {
             int16_t kind = 0, code = 0;
             return Send_Record(Ids().Id_Program_Data, Ids().Bootloader_Msg_Type,
                                {'S', '1', 0x05, 0x19, 0x00, 0x01, 0xE0}, kind, code);
         },
         1, kRecordTimeoutMs},
        {"late answers after the last record",
         [] {
             int16_t kind = 0, code = 0;
             Program_Answers_Reset();
             return Await_Late_Answers(Ids().Bootloader_Msg_Type, Platform_Tick_Ms(), kind, code);
         },
         0, kRecordTimeoutMs},
        {"an exchange with two repetitions",
         [] {
             CAN_Frame answer{};
             Exchange_Accept accept;
             accept.id = Ids().Id_Answer;
             accept.msg_type = Ids().Bootloader_Msg_Type;
             return Blocking_Exchange(Ids().Req_Prepare, 2, accept, answer, true);
         },
         kExchangeTimedOut, 3 * kAttemptTimeoutMs},
    };
    for (const Case& c : cases) {
        Platform_Use_Test_Clock(true);
        EXPECT_EQ(c.wait(), c.result) << c.name;
        const uint64_t waited_ms = Platform_Test_Clock_Us() / 1000;
        EXPECT_GE(waited_ms, c.bound_ms) << c.name;
        EXPECT_LE(waited_ms, c.bound_ms + 50) << c.name;
    }
}

// A family that tells how much its transmit queue still holds.
int32_t g_pending = 0;

CAN_Driver Queue_Driver() {
    CAN_Driver d = Silent_Driver();
    d.transmit_pending = [](int16_t) -> int32_t { return g_pending; };
    return d;
}

const CAN_Driver kQueue = Queue_Driver();

// Waiting for the transmit queue ends at its bound; frames still queued
// then are a loss the end of a script reports.
TEST_F(BoundedWait, TheTransmitQueueIsWaitedForWithinABoundAndALossIsReported) {
    CAN_Frame f;
    f.ID = 0x123;
    struct Case {
        const char* name;
        const CAN_Driver* family;
        int32_t pending;
        bool drained;
        uint64_t min_ms, max_ms;
    } cases[] = {
        // 16 long frames at 125 kbit/s take 21 ms; the adapter gets 50.
        {"a family that cannot tell", &kSilent, 0, true, 50, 55},
        {"an empty queue", &kQueue, 0, true, 0, 5},
        {"a queue that does not empty", &kQueue, 5, false, 1000, 1050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAN_Layer_Reset();
        CAN_Driver_Set_Test_Family(5, c.family);
        std::string text;
        ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
        g_pending = c.pending;
        Platform_Use_Test_Clock(true);
        ASSERT_EQ(CAN_Interface_Write(f, 0, 0, 0), 0u);
        EXPECT_EQ(CAN_Interface_Drain(0, text), c.drained);
        EXPECT_EQ(text, c.drained ? "" : "Not every frame written has left the driver, still queued: 5");
        const uint64_t waited_ms = Platform_Test_Clock_Us() / 1000;
        EXPECT_GE(waited_ms, c.min_ms);
        EXPECT_LE(waited_ms, c.max_ms);
        // Nothing written since: nothing to wait for.
        EXPECT_TRUE(CAN_Interface_Drain(0, text));
        EXPECT_EQ(Platform_Test_Clock_Us() / 1000, waited_ms);
    }

    // The script's last frame still queued at its end fails the script.
    Temp_Dir dir;
    std::string log;
    int16_t from_s19 = 0;
    ASSERT_EQ(Read_Script_File(dir.Write("s.txt", "CAN_WRITE 0x123,0,0\n"), log, from_s19), kScriptReadOk);
    g_pending = 5;
    Settings_Writable().LogFile = "NO";
    Script_Startup();
    for (int n = 0; n < 10 && ::Scripts().ScriptActive != kScriptIdle; ++n) Script_Step();
    EXPECT_EQ(::Scripts().Script_Result, 71);
    EXPECT_NE(env_.out.find("Not every frame written has left the driver, still queued: 5\r\n"),
              std::string::npos)
        << env_.out;
    g_pending = 0;
}

}  // namespace
