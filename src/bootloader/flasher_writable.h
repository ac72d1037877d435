#pragma once
// The flasher's state for writing: the bootloader's own steps and the tests'
// fixtures.

#include "bootloader/flasher.h"

Flasher_State& Flasher_Writable();

// A SCAN or download stores its outcome (the result of the job).
void Flasher_Store_Result(Result_Code code);

// Gives `Scan_Go` its own name where the SCAN reads it.
inline int16_t& Scan_Go() { return Flasher_Writable().Prepare_Answer; }
