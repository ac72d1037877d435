#pragma once
// The test clock's state, shared by the POSIX and Win32 layers (the public
// switch and queries are in platform.h). Not for use outside src/platform.

#include <cstdint>

// True while tests run on the test clock.
bool Test_Clock_On();
// Advances the test clock by us microseconds when it is on; false otherwise.
bool Test_Clock_Advance_Us(uint64_t us);
