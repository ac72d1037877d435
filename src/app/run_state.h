#pragma once
// The run state that the phases and the subsystems share for the whole run.

#include <cstdint>
#include <string>

inline constexpr int kModuleRows = 271;  // module table rows 0..270

struct Run_State {
    // The current result of the run; becomes the exit code.
    int16_t ResultCode = 0;
    // True (-1) when a console control event was seen or a loop must stop.
    int16_t AbortRequested = 0;
    // Flasher state machine: 0 idle, 1 SCAN, 5 download.
    int16_t FlasherMode = 0;
    // Not 0 while the script executor has work; its values are its states.
    int16_t ScriptActive = 0;
    int16_t ModuleCount = 0;
    int16_t ModuleIndex = 0;
    int16_t ModuleSelected = 0;
};

Run_State& Run();
void Run_Reset();

// Stores a result code of the run.
void SetResultCode(int16_t code);
