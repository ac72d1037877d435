#pragma once
// The flasher's state for writing: the bootloader's own steps and the tests'
// fixtures.

#include "bootloader/flasher.h"

Flasher_State& Flasher_Writable();

// Gives `Scan_Go` its own name where the SCAN reads it.
inline int16_t& Scan_Go() { return Flasher_Writable().Prepare_Answer; }
