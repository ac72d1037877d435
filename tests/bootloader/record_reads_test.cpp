// What a record asks of the driver. Before each frame one read finds the
// queue empty (an answer still waiting is taken before the frame goes out);
// after the frame the wait sleeps first and reads once it is woken: a read
// between the frame and the sleep could only repeat what the first one said.
// The driver here is a family whose connection sleeps by itself: its wait is
// the time in which the module's answers to the frames sent arrive.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "can/can_driver.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace {

struct Driver_Calls {
    int reads = 0;
    int empty_reads = 0;
    int waits = 0;
    int writes = 0;
};

Driver_Calls g_calls;
std::deque<CAN_Frame> g_queue;
// Answers the module gives to the frames sent, arriving during the next wait.
std::deque<CAN_Frame> g_in_flight;
// How many times the module answers each program-data frame, in order; 1
// once the list is used up.
std::deque<int> g_answers_per_frame;

uint32_t Read(int16_t, CAN_Frame& f) {
    ++g_calls.reads;
    if (g_queue.empty()) {
        ++g_calls.empty_reads;
        return kStatusQueueEmpty;
    }
    f = g_queue.front();
    g_queue.pop_front();
    return 0;
}

bool Wait(int16_t, uint32_t ms) {
    ++g_calls.waits;
    if (g_in_flight.empty()) {
        // Nothing on its way: the time passes (on the test clock).
        Platform_Wait(kPlatformNoWaitHandle, ms);
        return true;
    }
    while (!g_in_flight.empty()) {
        g_queue.push_back(g_in_flight.front());
        g_in_flight.pop_front();
    }
    return true;
}

CAN_Driver Answering_Driver() {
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
        return CAN_Wait_Read_Wait(Read, Wait, slot, f, ms);
    };
    d.write = [](int16_t, const CAN_Frame& f, uint32_t, uint16_t) -> uint32_t {
        ++g_calls.writes;
        if (f.ID != Ids().Id_Program_Data) return 0;
        int answers = 1;
        if (!g_answers_per_frame.empty()) {
            answers = g_answers_per_frame.front();
            g_answers_per_frame.pop_front();
        }
        CAN_Frame ack{};
        Make_Frame(ack, Ids().Id_Answer, Ids().Bootloader_Msg_Type, {0x00});
        for (int i = 0; i < answers; ++i) g_in_flight.push_back(ack);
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

const CAN_Driver kAnswering = Answering_Driver();

class RecordReads : public ::testing::Test {
protected:
    void SetUp() override {
        CAN_Layer_Reset();
        CAN_Driver_Set_Test_Family(5, &kAnswering);
        CAN_Layer_Writable().Interface_Kind = 5;
        std::string text;
        ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
        ASSERT_EQ(SetBootloaderId(0x1FFFFFF0, 1, 0, text), 0) << text;
        g_calls = Driver_Calls{};
        g_queue.clear();
        g_in_flight.clear();
        g_answers_per_frame.clear();
        Program_Answers_Reset();
        Platform_Use_Test_Clock(true);
    }
    void TearDown() override {
        Platform_Use_Test_Clock(false);
        CAN_Layer_Reset();
        CAN_Driver_Set_Test_Family(5, nullptr);
    }
    Test_Env env_;
};

TEST_F(RecordReads, OneEmptyReadBeforeEachFrameAndOneReadAfterTheWait) {
    struct Case {
        const char* name;
        size_t record_bytes;
        std::deque<int> answers_per_frame;
        int16_t result;
        int16_t kind;
        int writes;
        int reads;
        int empty_reads;
    };
    const Case cases[] = {
        // Every frame: the empty read before it, one wait, the read of its answer.
        {"one frame", 8, {}, 0, 0, 1, 2, 1},
        {"five frames", 37, {}, 0, 0, 5, 10, 5},
        // The second answer to the first frame waits when the second frame is
        // due: it is taken before that frame goes out, so the module must
        // answer every frame twice from then on, and the single answer to the
        // second frame leaves it short when the record's time is over.
        {"an answer too many before the second frame", 16, {2, 1}, 1, kErrorAnswersUnpaired, 2, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_answers_per_frame = c.answers_per_frame;
        const std::vector<uint8_t> record(c.record_bytes, 0x5A);
        int16_t kind = 0, code = 0;
        EXPECT_EQ(Send_Record(Ids().Id_Program_Data, Ids().Bootloader_Msg_Type, record, kind, code), c.result);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(g_calls.writes, c.writes);
        if (c.reads >= 0) {
            EXPECT_EQ(g_calls.reads, c.reads);
            EXPECT_EQ(g_calls.empty_reads, c.empty_reads);
            EXPECT_EQ(g_calls.waits, c.writes);
        }
        TearDown();
    }
}

// Without time to wait there is nothing to sleep on first: the frame already
// waiting is fetched by the one read.
TEST_F(RecordReads, AWaitOfNoTimeStillReads) {
    CAN_Frame waiting{};
    Make_Frame(waiting, Ids().Id_Answer, Ids().Bootloader_Msg_Type, {0x00});
    g_queue.push_back(waiting);
    CAN_Frame f{};
    EXPECT_EQ(CAN_Interface_Read_Wait_After_Empty(f, 0, 0), 0u);
    EXPECT_EQ(f.ID, Ids().Id_Answer);
    EXPECT_EQ(g_calls.reads, 1);
    EXPECT_EQ(g_calls.waits, 0);
}

}  // namespace
