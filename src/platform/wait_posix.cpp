// Waiting on a descriptor with a time-out, ended early by console control
// events: the handler writes to an eventfd that every wait polls too.

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace {

// Made before main, so a signal handler never sees it missing; the standard
// descriptors are made sure of first, or a closed one would become this.
const int g_wake_fd = (Platform_Keep_Standard_Descriptors(), eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));

void Drain_Wake() {
    uint64_t count = 0;
    ssize_t n = read(g_wake_fd, &count, sizeof count);
    (void)n;
}

int64_t Now_Ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int32_t Platform_Wait(Platform_Wait_Handle handle, uint32_t timeout_ms) {
    if (Platform_Test_Clock_Pass(timeout_ms)) return kWaitTimedOut;
    pollfd fds[2] = {{g_wake_fd, POLLIN, 0}, {static_cast<int>(handle), POLLIN, 0}};
    nfds_t count = handle == kPlatformNoWaitHandle ? 1 : 2;
    // One clock read per sleep: the first time-out is the whole one.
    int64_t now = Now_Ns();
    const int64_t deadline = now + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        const int64_t left = deadline - now;
        if (left <= 0) return kWaitTimedOut;
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        const int n = ppoll(fds, count, &ts, nullptr);
        if (n < 0) {
            // A signal: its handler has woken us through the eventfd if it
            // meant to; anything else sleeps on towards the deadline.
            if (errno != EINTR) return kWaitTimedOut;
            now = Now_Ns();
            continue;
        }
        if (n == 0) return kWaitTimedOut;
        if (fds[0].revents & POLLIN) {
            Drain_Wake();
            return kWaitInterrupted;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) return kWaitSignalled;
        // A closed or failed descriptor would report itself at once again
        // and again: sleep on without it, the caller's time-out tells.
        if (count == 2 && fds[1].revents != 0) count = 1;
        now = Now_Ns();
    }
}

void Platform_Wake_Waits() {
    const uint64_t one = 1;
    ssize_t n = write(g_wake_fd, &one, sizeof one);
    (void)n;
}

void Platform_Wake_Reset() { Drain_Wake(); }

// No system event object here: a descriptor that is never readable by
// itself, which a library that signals the caller's event puts its own
// receive descriptor in place of (the stand-ins' Linux form).
Platform_Wait_Handle Platform_Event_Create() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd < 0 ? kPlatformNoWaitHandle : fd;
}

void Platform_Event_Close(Platform_Wait_Handle event) {
    if (event != kPlatformNoWaitHandle) close(static_cast<int>(event));
}
