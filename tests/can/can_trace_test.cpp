// The trace's lines, and the receive times a driver's stamps give them.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "can/can_trace.h"
#include "can/driver_families.h"
#include "support/candump_log.h"
#include "support/can_frames.h"

TEST(CanTrace, LinesInCandumpLogFormat) {
    CAN_Frame remote = Make_Frame(0x7FF, 1, {});
    remote.LEN = 3;
    const struct {
        CAN_Frame frame;
        bool received;
        const char* line;
    } cases[] = {
        {Make_Frame(0x1FFFFFF1, 2, {0x20, 0x10}), false, "(1700000000.000042) pcanbasic-250k 1FFFFFF1#2010 T"},
        {Make_Frame(0x5, 2, {}), true, "(1700000000.000042) pcanbasic-250k 00000005# R"},
        {Make_Frame(0x123, 0, {1, 2, 3, 4, 5, 6, 7, 0xFF}), true,
         "(1700000000.000042) pcanbasic-250k 123#01020304050607FF R"},
        {remote, false, "(1700000000.000042) pcanbasic-250k 7FF#R3 T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAN_Trace_Line(c.frame, c.received, 1700000000000042ull, "pcanbasic-250k"), c.line);
    EXPECT_EQ(CAN_Trace_Interface_Name(CAN_Kind_Name(9), 0x011C), "socketcan-250k");
    // can-utils keeps interface names in 22 bytes.
    EXPECT_LE(CAN_Trace_Interface_Name(CAN_Kind_Name(10), 0x7F7F).size(), 21u);
}

TEST(CanTrace, ReceivedFramesCarryTheDriversTimes) {
    Temp_Dir dir;
    std::string error;
    ASSERT_TRUE(CAN_Trace_Start(dir.File("t.log"), error)) << error;
    using namespace std::chrono;
    const auto host_us = [] {
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    const int64_t before = host_us();
    // The second frame waits in the driver's queue 30 ms longer than the
    // first: the trace keeps the driver's distance of 1 ms between them, not
    // the 30 ms between the reads, and puts neither after its read.
    CAN_Trace_Driver_Time(5'000'000);
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF0, 2, {1}), true, "pcanbasic");
    std::this_thread::sleep_for(milliseconds(30));
    CAN_Trace_Driver_Time(5'001'000);
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF0, 2, {2}), true, "pcanbasic");
    // A frame without a stamp has the host's time.
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF1, 2, {3}), false, "pcanbasic");
    const int64_t after = host_us();
    CAN_Trace_Stop();
    const std::vector<std::string> lines = Log_Lines(Read_File(dir.File("t.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Log_Line_Time_Us(lines[1]) - Log_Line_Time_Us(lines[0]), 1000) << lines[0] << "\n" << lines[1];
    EXPECT_LE(Log_Line_Time_Us(lines[1]), after);
    EXPECT_GE(Log_Line_Time_Us(lines[2]), before);
    EXPECT_LE(Log_Line_Time_Us(lines[2]), after);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 14), " 1FFFFFF1#03 T");
}

// A received frame that the driver stamped before the request traced above
// it (it was read later) is not put before that line: the times in the file
// never go back.
TEST(CanTrace, TimesNeverGoBack) {
    Temp_Dir dir;
    std::string error;
    ASSERT_TRUE(CAN_Trace_Start(dir.File("t.log"), error)) << error;
    // The first frame pairs the clocks; the request goes out 20 ms later;
    // the answer was stamped 1 ms after the first frame, long before the
    // request.
    CAN_Trace_Driver_Time(5'000'000);
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF0, 2, {1}), true, "pcanbasic");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF1, 2, {2}), false, "pcanbasic");
    CAN_Trace_Driver_Time(5'001'000);
    CAN_Trace_Frame(Make_Frame(0x1FFFFFF0, 2, {3}), true, "pcanbasic");
    CAN_Trace_Stop();
    const std::vector<std::string> lines = Log_Lines(Read_File(dir.File("t.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GE(Log_Line_Time_Us(lines[1]) - Log_Line_Time_Us(lines[0]), 20000) << lines[0] << "\n" << lines[1];
    EXPECT_EQ(Log_Line_Time_Us(lines[2]), Log_Line_Time_Us(lines[1])) << lines[1] << "\n" << lines[2];
    std::string failure;
    EXPECT_FALSE(CAN_Trace_Failed(failure)) << failure;
}
