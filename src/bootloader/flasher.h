#pragma once
// State of the flasher state machine shared across the bootloader protocol,
// the s19 readers and the script engine. The step functions themselves live
// beside the parts of the protocol they drive.

#include <cstdint>

struct Flasher_State {
    // Step of the running job (SCAN or download); FlasherMode is in the run state.
    int16_t FlasherStepNo = 0;
    // MCU type of the selected module: 0 none, 2 HCS08, 3 HCS12(X), 6 HCS08DZ128.
    int16_t Mcu_Type = 0;
};

Flasher_State& Flasher();
void Flasher_Reset();

// MCU types.
inline constexpr int16_t kMcuNone = 0;
inline constexpr int16_t kMcuHcs08 = 2;
inline constexpr int16_t kMcuHcs12 = 3;
inline constexpr int16_t kMcuHcs08Dz128 = 6;
