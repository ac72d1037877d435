#pragma once
// The run's result register: the one piece of run state that every layer may
// write. A lower layer that meets a failure of the whole run (a frame the
// channel refused, a console control event) stores its code here; the phase
// that ends the run reads it.

#include <cstdint>

#include "common/result_codes.h"

struct Run_Result {
    // The current result of the run; becomes the exit code.
    Result_Code ResultCode = kResultOk;
    // True (-1) when a console control event was seen or a loop must stop.
    int16_t AbortRequested = 0;
    // The channel was open when the work began and was lost during it: a
    // result of kResultCanInit then names the loss, not the start.
    bool Channel_Lost = false;
};

// Read-only for every folder; the register is written through the functions
// below (and by the tests through common/run_result_writable.h).
const Run_Result& Run();
void Run_Reset();

// Stores a result code of the run.
void SetResultCode(Result_Code code);
// Asks every loop of the run to stop (AbortRequested true).
void Run_Request_Abort();
// Lets a new loop run after an abort that an earlier part of the run handled.
void Run_Clear_Abort();
// The open channel was lost during the work (Channel_Lost true).
void Run_Set_Channel_Lost();
