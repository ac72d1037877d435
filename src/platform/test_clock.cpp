#include "platform/test_clock.h"

#include "platform/platform.h"

namespace {
bool g_test_clock = false;
uint64_t g_test_clock_us = 0;
}  // namespace

bool Test_Clock_On() { return g_test_clock; }

bool Test_Clock_Advance_Us(uint64_t us) {
    if (!g_test_clock) return false;
    g_test_clock_us += us;
    return true;
}

void Platform_Use_Test_Clock(bool on) {
    g_test_clock = on;
    g_test_clock_us = 0;
}

uint64_t Platform_Test_Clock_Us() { return g_test_clock_us; }

bool Platform_Test_Clock_Pass(uint32_t ms) { return Test_Clock_Advance_Us(static_cast<uint64_t>(ms) * 1000u); }
