// Waiting: the platform wait and the console control events that end it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console/console.h"
#include "platform/platform.h"

namespace {

int64_t Ms_Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

class Wait_Test : public ::testing::Test {
protected:
    void SetUp() override { Console_Reset(); }
    void TearDown() override { Console_Reset(); }
};

TEST_F(Wait_Test, TimeOutTakesItsTime) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 40), kWaitTimedOut);
    const int64_t ms = Ms_Since(t0);
    EXPECT_GE(ms, 40);
    EXPECT_LT(ms, 1000);
}

TEST_F(Wait_Test, AControlEventEndsOneWaitAtOnce) {
    // The event comes before the wait: the wait ends at once ...
    EXPECT_TRUE(ConsoleCtrlHandler(kCtrlC));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 5000), kWaitInterrupted);
    EXPECT_LT(Ms_Since(t0), 1000);
    // ... and only that one: code that goes on waits normally again.
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 20), kWaitTimedOut);

    // The event comes while the program sleeps, from another thread as the
    // Windows control handler does.
    std::thread handler([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConsoleCtrlHandler(kCtrlBreak);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 5000), kWaitInterrupted);
    EXPECT_LT(Ms_Since(t0), 2000);
    handler.join();
    EXPECT_NE(Console().CtrlEventSeen.load(), 0);
}

TEST_F(Wait_Test, ResetForgetsAnEventNoWaitTook) {
    ConsoleCtrlHandler(kCtrlC);
    Console_Reset();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 20), kWaitTimedOut);
}

}  // namespace
