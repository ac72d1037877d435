// Waiting on an event object with a time-out, ended early by console
// control events: the control handler signals an event every wait includes.

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

// Auto-reset: one control event ends one wait. Made before main, so the
// control handler never sees it missing.
const HANDLE g_wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);

}  // namespace

int32_t Platform_Wait(Platform_Wait_Handle handle, uint32_t timeout_ms) {
    if (Platform_Test_Clock_Pass(timeout_ms)) return kWaitTimedOut;
    // INFINITE is the one value a bounded wait must never pass on.
    const DWORD ms = timeout_ms == INFINITE ? INFINITE - 1 : timeout_ms;
    if (handle == kPlatformNoWaitHandle) {
        const DWORD r = WaitForSingleObject(g_wake_event, ms);
        return r == WAIT_OBJECT_0 ? kWaitInterrupted : kWaitTimedOut;
    }
    // The wake event first: when both are set, the interruption wins.
    const HANDLE both[2] = {g_wake_event, reinterpret_cast<HANDLE>(handle)};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, ms);
    if (r == WAIT_OBJECT_0) return kWaitInterrupted;
    if (r == WAIT_OBJECT_0 + 1) return kWaitSignalled;
    if (r == WAIT_TIMEOUT) return kWaitTimedOut;
    // A handle that cannot be waited on: sleep on the time alone.
    return WaitForSingleObject(g_wake_event, ms) == WAIT_OBJECT_0 ? kWaitInterrupted : kWaitTimedOut;
}

void Platform_Wake_Waits() { SetEvent(g_wake_event); }

void Platform_Wake_Reset() { ResetEvent(g_wake_event); }

Platform_Wait_Handle Platform_Event_Create() {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return h ? reinterpret_cast<Platform_Wait_Handle>(h) : kPlatformNoWaitHandle;
}

void Platform_Event_Close(Platform_Wait_Handle event) {
    if (event != kPlatformNoWaitHandle) CloseHandle(reinterpret_cast<HANDLE>(event));
}
