#include "bootloader/flasher.h"

namespace {
Flasher_State g_flasher;
}

Flasher_State& Flasher() { return g_flasher; }

void Flasher_Reset() { g_flasher = Flasher_State{}; }
