// Waiting: the platform wait and the console control events that end it.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "can/can_driver.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

int64_t Ms_Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

// A wait that must end "at once" (on its event, or at its short time-out)
// ends within this bound: a hundred times what an idle machine needs, so
// that a busy one does not fail the test, and still far below the minute
// that the waits which must not run out are given.
constexpr int64_t kAtOnceMs = 10000;
constexpr uint32_t kNeverMs = 60000;

// Something to wait on that a test sets, as a driver library does: an event
// object on Windows, the read end of a pipe elsewhere.
class Test_Event {
public:
    Test_Event() {
#if defined(_WIN32)
        handle_ = Platform_Event_Create();
#else
        if (pipe(fds_) == 0) handle_ = fds_[0];
#endif
    }
    ~Test_Event() {
#if defined(_WIN32)
        Platform_Event_Close(handle_);
#else
        for (int fd : fds_)
            if (fd >= 0) close(fd);
#endif
    }
    Test_Event(const Test_Event&) = delete;
    Test_Event& operator=(const Test_Event&) = delete;
    Platform_Wait_Handle handle() const { return handle_; }
    void Set() {
#if defined(_WIN32)
        SetEvent(reinterpret_cast<HANDLE>(handle_));
#else
        const char byte = 1;
        EXPECT_EQ(write(fds_[1], &byte, 1), 1);
#endif
    }

private:
    Platform_Wait_Handle handle_ = kPlatformNoWaitHandle;
#if !defined(_WIN32)
    int fds_[2] = {-1, -1};
#endif
};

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
    EXPECT_LT(ms, kAtOnceMs);
}

TEST_F(Wait_Test, AControlEventEndsOneWaitAtOnce) {
    // The event comes before the wait: the wait ends at once ...
    EXPECT_TRUE(ConsoleCtrlHandler(kCtrlC));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, kNeverMs), kWaitInterrupted);
    EXPECT_LT(Ms_Since(t0), kAtOnceMs);
    // ... and only that one: code that goes on waits normally again.
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 20), kWaitTimedOut);

    // The event comes while the program sleeps, from another thread as the
    // Windows control handler does.
    std::thread handler([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConsoleCtrlHandler(kCtrlBreak);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, kNeverMs), kWaitInterrupted);
    EXPECT_LT(Ms_Since(t0), kAtOnceMs);
    handler.join();
    EXPECT_NE(Console().CtrlEventSeen.load(), 0);
}

TEST_F(Wait_Test, AnEventSetByAnotherThreadEndsTheWait) {
    Test_Event event;
    ASSERT_NE(event.handle(), kPlatformNoWaitHandle);
    // Timed from before the thread starts: the event cannot come sooner than
    // 50 ms after that, however late a busy machine lets the wait begin.
    const auto t0 = std::chrono::steady_clock::now();
    std::thread driver([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.Set();
    });
    EXPECT_EQ(Platform_Wait(event.handle(), kNeverMs), kWaitSignalled);
    const int64_t ms = Ms_Since(t0);
    driver.join();
    EXPECT_GE(ms, 40);
    EXPECT_LT(ms, kAtOnceMs);
}

TEST_F(Wait_Test, AnEventThatStaysQuietLetsTheTimeOutRun) {
    Test_Event event;
    ASSERT_NE(event.handle(), kPlatformNoWaitHandle);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(event.handle(), 60), kWaitTimedOut);
    const int64_t ms = Ms_Since(t0);
    EXPECT_GE(ms, 60);
    EXPECT_LT(ms, kAtOnceMs);
}

TEST_F(Wait_Test, AControlEventEndsAWaitOnAnEventAtOnce) {
    Test_Event event;
    ASSERT_NE(event.handle(), kPlatformNoWaitHandle);
    std::thread handler([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConsoleCtrlHandler(kCtrlC);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform_Wait(event.handle(), kNeverMs), kWaitInterrupted);
    EXPECT_LT(Ms_Since(t0), kAtOnceMs);
    handler.join();
    // Both ready at once: the interruption wins, then the event is seen.
    event.Set();
    Platform_Wake_Waits();
    EXPECT_EQ(Platform_Wait(event.handle(), kNeverMs), kWaitInterrupted);
    EXPECT_EQ(Platform_Wait(event.handle(), kNeverMs), kWaitSignalled);
}

TEST_F(Wait_Test, ResetForgetsAnEventNoWaitTook) {
    ConsoleCtrlHandler(kCtrlC);
    Console_Reset();
    EXPECT_EQ(Platform_Wait(kPlatformNoWaitHandle, 20), kWaitTimedOut);
}

// A receive event that stays signalled with no frame behind it, as a driver
// that never resets its event leaves it: the wait still sleeps out its time
// in steps instead of reading again and again without a pause.
int g_empty_reads = 0;
uint32_t Empty_Read(int16_t, CAN_Frame& frame) {
    ++g_empty_reads;
    frame.ID = 0;
    return kStatusQueueEmpty;
}

TEST_F(Wait_Test, AnEventThatStaysSignalledWithoutAFrameDoesNotSpin) {
#if defined(_WIN32)
    // Manual reset, set: it stays signalled until someone resets it.
    HANDLE stuck = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(stuck, nullptr);
    const Platform_Wait_Handle handle = reinterpret_cast<Platform_Wait_Handle>(stuck);
#else
    // A pipe with a byte nobody reads stays readable.
    Test_Event event;
    event.Set();
    const Platform_Wait_Handle handle = event.handle();
#endif
    g_empty_reads = 0;
    CAN_Frame frame{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CAN_Event_Read_Wait(Empty_Read, handle, 0, frame, 300), kStatusQueueEmpty);
    const int64_t ms = Ms_Since(t0);
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, kAtOnceMs);
    // One read per step of a millisecond at most, and the few wake-ups
    // before the steps; a spinning wait reads many thousand times.
    EXPECT_LE(g_empty_reads, 300 + kEmptyWakeupsBeforeSteps + 2);
#if defined(_WIN32)
    CloseHandle(stuck);
#endif
}

}  // namespace
