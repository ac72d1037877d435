// The CAN channel and the PCAN-Basic family against the stand-in library on
// a qorsim bus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "can/driver_families.h"
#include "can/can_interface.h"
#include "can/driver_error_text.h"
#include "can/pcan_basic.h"
#include "common/run_result.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "support/can_frames.h"
#include "support/english_texts.h"
#include "support/qorsim_harness.h"
#include "support/writable_state.h"

namespace {

class Channel_Test : public ::testing::Test {
protected:
    void SetUp() override {
        CAN_Layer_Reset();
        Run_Reset();
        Messages_Reset();
        Messages_Writable().LngId = 2;
    }
    void TearDown() override {
        CAN_Layer_Reset();
        unsetenv("QORSIM");
    }
    // Starts qorsim with config and points the stand-in at it.
    void Start_Bus(const std::string& config) {
        sim_ = std::make_unique<Qorsim>(config);
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
    }
    int16_t Open(int32_t bit_timing, std::string& text) {
        CAN_Layer_Writable().Interface_Kind = 5;
        return CAN_Interface_Init(bit_timing, 0, text);
    }
    std::unique_ptr<Qorsim> sim_;
};

struct Open_Case {
    const char* name;
    const char* config;
    uint8_t preset_handle;
    int16_t result;
    uint8_t handle;
    int16_t text_message;  // 0 = no text expected
};

class Open_Cases : public Channel_Test, public ::testing::WithParamInterface<Open_Case> {};

TEST_P(Open_Cases, OpensOrExplains) {
    const Open_Case& c = GetParam();
    Start_Bus(c.config);
    PCANBasic_Family().slots[0].handle = c.preset_handle;
    std::string text;
    EXPECT_EQ(Open(0x011C, text), c.result);
    EXPECT_EQ(PCANBasic_Family().slots[0].handle, c.handle);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], c.result == 0 ? -1 : 0);
    EXPECT_EQ(text, c.text_message ? GetLngText(c.text_message) : "");
    if (c.result == 0) {
        EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x011C);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PCANBasic, Open_Cases,
    ::testing::Values(
        Open_Case{"FirstFreeSkipsOccupied", "[pcanbasic]\nchannels = 51 52\noccupied = 41\n", 0,
                  0, 0x51, 0},
        Open_Case{"PresetHandleUsed", "[pcanbasic]\nchannels = 51 52\n", 0x52, 0, 0x52, 0},
        Open_Case{"UnknownPresetFallsBackToDetection", "[pcanbasic]\nchannels = 51\n", 0x52, 0,
                  0x51, 0},
        Open_Case{"NoChannel", "[pcanbasic]\nchannels =\n", 0, 2, 0, 99},
        Open_Case{"AllBusy", "[pcanbasic]\noccupied = 41 51\n", 0, 2, 0, 98},
        Open_Case{"BusOffStillOpens", "[pcanbasic]\nchannels = 51\nstatus = 10\n", 0, 0, 0x51, 0},
        Open_Case{"BusWarningStillOpens", "[pcanbasic]\nchannels = 51\nstatus.51 = 4\n", 0, 0,
                  0x51, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel_Test, StatusThatIsNotABusStateFailsWithTheDriverTextInTheProgramLanguage) {
    Start_Bus("[pcanbasic]\nchannels = 51\nstatus = 20000\n");
    std::string text;
    EXPECT_EQ(Open(0x011C, text), 2);
    EXPECT_EQ(text, "Undefined error 20000h");  // stripped of the library's padding
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);

    CAN_Layer_Reset();
    Messages_Writable().LngId = 1;
    EXPECT_EQ(Open(0x011C, text), 2);
    EXPECT_EQ(text, "Undefinierter Fehler 20000h");
}

TEST_F(Channel_Test, DriverTextsFollowTheProgramLanguage) {
    Start_Bus("[pcanbasic]\nchannels = 51\n");
    std::string text;
    ASSERT_EQ(Open(0x011C, text), 0);
    EXPECT_EQ(PCANBasic_Family().slots[0].language, 0x09);
    EXPECT_EQ(Driver_Error_Text(0x10, 0), "Bus error: the CAN controller is in bus-off state");
    PCANBasic_Family().slots[0].language = 0x07;
    EXPECT_EQ(Driver_Error_Text(0x10, 0), "Busfehler: der CAN-Controller ist im Zustand Bus-Off");
}

TEST_F(Channel_Test, NoBusMeansNoInterfaceFound) {
    setenv("QORSIM", "127.0.0.1:1", 1);
    std::string text;
    EXPECT_EQ(Open(0x031C, text), 2);
    EXPECT_EQ(text, GetLngText(99));
}

struct Rate_Case {
    const char* name;
    const char* config;
    int16_t only_if_different;
    int32_t new_timing;
    int16_t result;
    int32_t timing_after;
    bool text_has_82;
};

class Rate_Cases : public Channel_Test, public ::testing::WithParamInterface<Rate_Case> {};

TEST_P(Rate_Cases, BitTimingChange) {
    const Rate_Case& c = GetParam();
    Start_Bus(c.config);
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    EXPECT_EQ(CAN_Interface_Baudrate_Change(c.new_timing, c.only_if_different, 0, text), c.result);
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, c.timing_after);
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, c.timing_after);
    EXPECT_EQ(text.find(".\r\n" + GetLngText(82)) != std::string::npos, c.text_has_82) << text;
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
}

INSTANTIATE_TEST_SUITE_P(
    PCANBasic, Rate_Cases,
    ::testing::Values(
        Rate_Case{"Changed", "[pcanbasic]\nchannels = 51\n", 0, 0x011C, 0, 0x011C, false},
        Rate_Case{"BusWarningReturnedButChanged",
                  "[pcanbasic]\nchannels = 51\nrate_change_result = 4\n", 0, 0x011C, 4, 0x011C,
                  false},
        Rate_Case{"RefusedByNetInUse", "[pcanbasic]\nchannels = 51\nrate_change_result = 800\n",
                  0, 0x011C, 2, 0x031C, true},
        Rate_Case{"UnchangedSkipped", "[pcanbasic]\nchannels = 51\nrate_change_result = 800\n", 1,
                  0x031C, 0, 0x031C, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel_Test, BitTimingChangeOnClosedSlot) {
    CAN_Layer_Writable().Interface_Kind = 5;
    std::string text;
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 0, 3, text), 6);
    EXPECT_EQ(text, "Index 3 not initialized.");
}

TEST_F(Channel_Test, EmptyQueueGivesStatus20AndIdentifierZero) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    CAN_Frame f;
    f.ID = 0x123;
    EXPECT_EQ(CAN_Interface_Read(f, 0), kStatusQueueEmpty);
    EXPECT_EQ(f.ID, 0u);
}

TEST_F(Channel_Test, FramesTravelBothWaysIntactAndAreLogged) {
    Temp_Dir dir;
    sim_ = std::make_unique<Qorsim>("", std::vector<std::string>{"--log", dir.File("bus.log")});
    ASSERT_TRUE(sim_->ok());
    setenv("QORSIM", sim_->Address().c_str(), 1);
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());

    CAN_Frame ext;
    ext.ID = 0x1FFFFFF1;
    ext.MSGTYPE = 2;
    ext.LEN = 6;
    const uint8_t bytes[] = {0x20, 0x10, 0x00, 0x00, 0x01, 0xE2};
    std::copy(std::begin(bytes), std::end(bytes), ext.DATA);
    CAN_Frame std_frame;
    std_frame.ID = 0x7F1;
    std_frame.MSGTYPE = 0;
    std_frame.LEN = 0;
    int16_t budget = 0;
    EXPECT_EQ(CAN_Interface_Send(ext, 0, budget), 0u);
    EXPECT_EQ(CAN_Interface_Send(std_frame, 0, budget), 0u);
    ASSERT_TRUE(Next_Frame_Is(peer, "1FFFFFF1", "2010000001E2"));
    ASSERT_TRUE(Next_Frame_Is(peer, "7F1", ""));

    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF2 8 21 10 00 00 01 E2 00 07 >< send 005 1 AA >"));
    std::vector<CAN_Frame> got;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         got.size() < 2 && std::chrono::steady_clock::now() < end;) {
        CAN_Frame f;
        if (CAN_Interface_Read(f, 0) == 0) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(Frame_Is(got[0], 0x1FFFFFF2, 2, {0x21, 0x10, 0x00, 0x00, 0x01, 0xE2, 0x00, 0x07}));
    EXPECT_TRUE(Frame_Is(got[1], 0x005, 0, {0xAA}));
    // The channel does not hear its own frames.
    CAN_Frame none;
    EXPECT_EQ(CAN_Interface_Read(none, 0), kStatusQueueEmpty);

    sim_.reset();  // qorsim ends and closes the log
    std::string log = Read_File(dir.File("bus.log"));
    EXPECT_NE(log.find(") vcan0 1FFFFFF1#2010000001E2\n"), std::string::npos) << log;
    EXPECT_NE(log.find(") vcan0 7F1#\n"), std::string::npos) << log;
    EXPECT_NE(log.find(") vcan0 1FFFFFF2#2110000001E20007\n"), std::string::npos) << log;
    EXPECT_NE(log.find(") vcan0 005#AA\n"), std::string::npos) << log;
}

// A frame goes out with the identifier it was given or not at all, and a
// slot that is not open takes nothing.
TEST_F(Channel_Test, WritesRefuseWideIdentifiersAndClosedSlots) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0) << text;
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    struct Case {
        uint32_t id;
        uint8_t type;
        uint32_t status;
    } cases[] = {{0x800, 0, kStatusBadFrame},      {0x20000000, 2, kStatusBadFrame},
                 {0xFFFFFFFF, 0, kStatusBadFrame}, {0x7FF, 0, 0},
                 {0x1FFFFFFF, 2, 0}};
    for (const Case& c : cases) {
        CAN_Frame f;
        f.ID = c.id;
        f.MSGTYPE = c.type;
        EXPECT_EQ(CAN_Interface_Write(f, 0, 0, 0), c.status) << c.id;
    }
    // Only the two that fit reached the bus.
    EXPECT_TRUE(Next_Frame_Is(peer, "7FF", ""));
    EXPECT_TRUE(Next_Frame_Is(peer, "1FFFFFFF", ""));
    CAN_Interface_Close(0);
    CAN_Frame f;
    EXPECT_EQ(CAN_Interface_Write(f, 0, 0, 0), kStatusNotOpen);
}

TEST_F(Channel_Test, WaitingReadEndsAtTheDeadlineOrWithTheFrame) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());

    EXPECT_TRUE(Quiet_Read_Wait(0, 150));
    CAN_Frame f;

    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF2 2 5A A5 >"));
    EXPECT_EQ(CAN_Interface_Read_Wait(f, 0, 30000), 0u);
    EXPECT_TRUE(Frame_Is(f, 0x1FFFFFF2, 2, {0x5A, 0xA5}));

    CAN_Interface_Close(0);
    EXPECT_EQ(CAN_Interface_Read_Wait(f, 0, 50), kStatusNotOpen);
}

// Reads of the stand-in counted, to see whether a wait polls.
int g_reads = 0;
PCANBasic_Read_Fn g_real_read = nullptr;
uint32_t Counting_Read(uint16_t channel, CAN_Frame* frame, PCANBasic_Timestamp* timestamp) {
    ++g_reads;
    return g_real_read(channel, frame, timestamp);
}

TEST_F(Channel_Test, WaitsSleepOnTheReceiveEventAndKeepTheFrameForTheNextRead) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    // The library handed out its receive event; the waits sleep on it.
    EXPECT_NE(PCANBasic_Family().slots[0].receive_event, kPlatformNoWaitHandle);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    g_reads = 0;
    g_real_read = PCANBasic_Family().api.CAN_Read;
    PCANBasic_Family().api.CAN_Read = Counting_Read;

    // Nothing arrives: a quiet wait asks the library a few times, not once
    // per millisecond.
    EXPECT_FALSE(CAN_Interface_Wait(0, 200));
    EXPECT_LE(g_reads, 5);

    // A frame wakes the wait at once and is the next read's frame.
    ASSERT_TRUE(peer.Send_Text("< send 456 2 01 02 >"));
    auto t0 = std::chrono::steady_clock::now();
    // Woken by the frame, not by its minute: at once, ten seconds at most on
    // a busy machine.
    EXPECT_TRUE(CAN_Interface_Wait(0, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(CAN_Interface_Wait(0, 30000));  // still there, still ready
    CAN_Frame f;
    ASSERT_EQ(CAN_Interface_Read(f, 0), 0u);
    EXPECT_EQ(f.ID, 0x456u);
    EXPECT_EQ(f.DATA[1], 0x02);
    EXPECT_EQ(CAN_Interface_Read(f, 0), kStatusQueueEmpty);

    // A reset empties the queue, a frame taken by a wait included.
    ASSERT_TRUE(peer.Send_Text("< send 457 0 >"));
    ASSERT_TRUE(CAN_Interface_Wait(0, 30000));
    EXPECT_EQ(CAN_Interface_Reset(0, text), 0);
    EXPECT_EQ(CAN_Interface_Read(f, 0), kStatusQueueEmpty);

    // A control event ends a waiting read early, without a frame.
    std::thread handler([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Platform_Wake_Waits();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CAN_Interface_Read_Wait(f, 0, 60000), kStatusQueueEmpty);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    handler.join();

    // A new initialisation brings a new event, and waits use it.
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 0, 0, text), 0);
    EXPECT_NE(PCANBasic_Family().slots[0].receive_event, kPlatformNoWaitHandle);
    ASSERT_TRUE(peer.Send_Text("< send 458 1 07 >"));
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 30000), 0u);
    EXPECT_EQ(f.ID, 0x458u);

    CAN_Interface_Close(0);
    EXPECT_EQ(PCANBasic_Family().slots[0].receive_event, kPlatformNoWaitHandle);
}

TEST_F(Channel_Test, StandInReachesQorsimOverItsUnixDomainSocket) {
    Temp_Dir dir;
    const std::string path = dir.File("bus.sock");
    sim_ = std::make_unique<Qorsim>("", std::vector<std::string>{"--unix", path});
    ASSERT_TRUE(sim_->ok());
    setenv("QORSIM", ("unix:" + path).c_str(), 1);
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0) << text;
    Bus_Client peer(sim_->port(), 125000);  // over TCP, on the same bus
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF2 1 00 >"));
    CAN_Frame f;
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 30000), 0u);
    EXPECT_EQ(f.ID, 0x1FFFFFF2u);
    CAN_Frame out;
    out.ID = 0x7E1;
    out.LEN = 1;
    out.DATA[0] = 0x42;
    ASSERT_EQ(CAN_Interface_Write(out, 0, 0, 0), 0u);
    Bus_Message m;
    ASSERT_TRUE(peer.Next_Frame(m));
    EXPECT_EQ(m.id, "7E1");
    EXPECT_EQ(m.data, "42");
    CAN_Interface_Close(0);
}

TEST_F(Channel_Test, SendHexBuildsTheDataFromPairs) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    Bus_Client peer(sim_->port());
    ASSERT_TRUE(peer.ok());
    struct {
        const char* hex;
        const char* data;
    } cases[] = {{"0102030405060708090A", "0102030405060708"}, {"ABC", "AB0C"}, {"", ""},
                 {"1G", "01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CAN_Interface_Send_Hex(0x123, 0, c.hex), 0u);
        Bus_Message m;
        ASSERT_TRUE(peer.Next_Frame(m)) << c.hex;
        EXPECT_EQ(m.id, "123");
        EXPECT_EQ(m.data, c.data) << c.hex;
    }
    EXPECT_EQ(::Run().ResultCode, 0);
}

// Counters around the stand-in's own entry points.
int g_writes = 0;
int g_resets = 0;
PCANBasic_Write_Fn g_real_write = nullptr;
PCANBasic_Reset_Fn g_real_reset = nullptr;
uint32_t Counting_Write(uint16_t channel, CAN_Frame* frame) {
    ++g_writes;
    return g_real_write(channel, frame);
}
uint32_t Counting_Reset(uint16_t channel) {
    ++g_resets;
    return g_real_reset(channel);
}

struct Budget_Case {
    int16_t budget;
    int attempts;
    int16_t budget_after;
    int min_ms, max_ms;
};

class Send_Budgets : public Channel_Test, public ::testing::WithParamInterface<Budget_Case> {};

TEST_P(Send_Budgets, RetriesWhileTheBudgetLastsThenReports22AndResets) {
    const Budget_Case& c = GetParam();
    Start_Bus("[pcanbasic]\nchannels = 51\nwrite_result = 1\n");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    PCANBasic_Api& api = PCANBasic_Family().api;
    g_real_write = api.CAN_Write;
    g_real_reset = api.CAN_Reset;
    api.CAN_Write = Counting_Write;
    api.CAN_Reset = Counting_Reset;
    g_writes = g_resets = 0;

    CAN_Frame f;
    f.ID = 0x100;
    int16_t budget = c.budget;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CAN_Interface_Send(f, 0, budget), 1u);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(g_writes, c.attempts);
    EXPECT_EQ(budget, c.budget_after);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    EXPECT_EQ(::Run().ResultCode, 22);
    EXPECT_EQ(g_resets, 1);
}

INSTANTIATE_TEST_SUITE_P(PCANBasic, Send_Budgets,
                         // The attempts counted show the retries; the upper
                         // bounds, ten times what an idle machine needs, only
                         // that the send ends on a busy one.
                         ::testing::Values(Budget_Case{1, 21, 0, 1900, 20000},
                                           Budget_Case{0, 1, 0, 0, 1000},
                                           Budget_Case{250, 4, -50, 290, 3000}),
                         [](const auto& info) { return "Budget" + std::to_string(info.param.budget); });

TEST_F(Channel_Test, SuccessfulSendLeavesResultAndChannelAlone) {
    Start_Bus("");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    PCANBasic_Api& api = PCANBasic_Family().api;
    g_real_reset = api.CAN_Reset;
    api.CAN_Reset = Counting_Reset;
    g_resets = 0;
    CAN_Frame f;
    int16_t budget = 1;
    EXPECT_EQ(CAN_Interface_Send(f, 0, budget), 0u);
    EXPECT_EQ(budget, 2000);  // budget 1 stands for 2000 ms even when unused
    EXPECT_EQ(::Run().ResultCode, 0);
    EXPECT_EQ(g_resets, 0);
}

TEST_F(Channel_Test, CheckKeepsAHealthyChannelAndReopensAFaultyOne) {
    Start_Bus("[pcanbasic]\nchannels = 51\n");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    EXPECT_EQ(CAN_Interface_Check(0, text), 0);
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);
    EXPECT_EQ(text, "No error");
    // The driver loses the channel behind the layer's back.
    PCANBasic_Family().api.CAN_Uninitialize(0x51);
    EXPECT_EQ(CAN_Interface_Check(0, text), 7);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);
}

TEST_F(Channel_Test, ClosedSlotStatusAndCloseWithoutLibrary) {
    std::string text;
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);
    EXPECT_EQ(text, "CAN not initialized");
    CAN_Layer_Writable().Channel_Open[0] = -1;  // no library was ever loaded
    EXPECT_EQ(CAN_Interface_Close(0), 0u);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    CAN_Frame f;
    EXPECT_NE(CAN_Interface_Write(f, 0, 0, 0), 0u);
}

TEST_F(Channel_Test, CloseUninitialisesAndUnloads) {
    Start_Bus("[pcanbasic]\nchannels = 51\n");
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0);
    ASSERT_NE(PCANBasic_Family().api.library, nullptr);
    EXPECT_EQ(CAN_Interface_Close(0), 0u);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    EXPECT_EQ(PCANBasic_Family().api.library, nullptr);
    // The same channel is free again.
    EXPECT_EQ(Open(0x031C, text), 0);
}

// A frame that reached no driver must not count as sent.
TEST(Channel_Unbound, ApiTwoSlotNotOpenRefusesWritesAndReads10000) {
    CAN_Layer_Reset();
    CAN_Layer_Writable().Interface_Kind = 1;
    CAN_Frame f;
    EXPECT_EQ(CAN_Interface_Write(f, 0, 0, 0), kStatusNotOpen);
    EXPECT_EQ(CAN_Interface_Read(f, 0), kStatusNotOpen);
    CAN_Layer_Reset();
}

using Channel_Load = English_Texts;

TEST_F(Channel_Load, MissingEntryPointIsNamed) {
    // Any loadable library without the PCAN-Basic entry points will do.
    PCANBasic_Api api;
    std::string text;
    EXPECT_FALSE(PCANBasic_Load("libm.so.6", api, text));
    EXPECT_EQ(text, "libm.so.6: entry point CAN_Initialize not found");
    EXPECT_EQ(api.library, nullptr);
    EXPECT_FALSE(PCANBasic_Load("libdoesnotexist.so", api, text));
    EXPECT_EQ(text.rfind("libdoesnotexist.so: ", 0), 0u) << text;
}

TEST(Text_Helpers, TrimCutPad) {
    EXPECT_EQ(Trim_Blanks("\t a b\r\n\x01"), "a b");
    EXPECT_EQ(Trim_Blanks("  "), "");
    EXPECT_EQ(Cut_At_Nul(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(Cut_At_Nul("abc"), "abc");
    EXPECT_EQ(Cut_At_Nul(""), "");
    EXPECT_EQ(Zero_Pad("7F1", 3), "7F1");
    EXPECT_EQ(Zero_Pad("5", 3), "005");
    EXPECT_EQ(Zero_Pad("1FFFFFFF1", 8), "FFFFFFF1");
    EXPECT_EQ(Zero_Pad("", 10), "00000000");
}

}  // namespace

// What keeps two runs apart: the kind and what names its channel; the
// first free PCAN-Basic channel is the driver's to keep apart.
TEST(ChannelLockKey, KindAndChannel) {
    struct Case {
        int16_t kind;
        CAN_Channel_Settings settings;
        std::string key;
    } cases[] = {
        {5, {{"/NETHANDLE", "0"}}, ""},
        {5, {{"/NETHANDLE", "81"}}, "pcanbasic-81"},
        {0, {}, "pcanusb"},
        {3, {}, "pcanpci"},
        {1, {{"/DEVICENAME", "PCAN_USB"}, {"/NETNAME", "My Net/1"}}, "pcanapi2-PCAN_USB-My_Net_1"},
        {2, {{"/SH_NETNUMBER", "105"}}, "sontheim-105"},
        {8, {{"/CHANNELINDEX", "3"}}, "vectorxl-3"},
        {9, {{"/CANDEVICE", "can1"}}, "socketcan-can1"},
        {10, {{"/CANDEVICE", "can0"}, {"/CANSERVER", "127.0.0.1"}}, "socketcand-127.0.0.1:29536-can0"},
        {10, {{"/CANDEVICE", "can0"}, {"/CANSERVER", "127.0.0.1:29536"}}, "socketcand-127.0.0.1:29536-can0"},
        {10, {{"/CANDEVICE", "bus2"}, {"/CANSERVER", "host:4000"}}, "socketcand-host:4000-bus2"},
        {7, {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CAN_Channel_Lock_Key(c.kind, c.settings), c.key) << c.kind;
}
