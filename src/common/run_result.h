#pragma once
// The run's result register: the one piece of run state that every layer may
// write. The phases return their results and the run keeps its own; the
// register carries only what a lower layer meets in the middle of someone
// else's work and cannot return to the phase that ends the run:
//   - a console control event (console, CheckInterrupted): ResultCode 128
//     and AbortRequested, so that every loop of the run stops;
//   - a frame the channel refused (can, Report_Send_Error): ResultCode 22,
//     which the SCAN or download running then ends with unless its own
//     outcome comes later;
//   - a channel lost during the work (app): Channel_Lost, so that the result
//     line names the loss and not the start.

#include <cstdint>

#include "common/result_codes.h"

struct Run_Result {
    // The run-ending failure a lower layer met last; kResultOk while none.
    Result_Code ResultCode = kResultOk;
    // How many failures were stored so far: a job that keeps its own
    // outcome tells by it whether a failure came after that outcome.
    uint32_t Failure_Count = 0;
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

// Stores a run-ending failure a lower layer met (see above).
void SetResultCode(Result_Code code);
// Asks every loop of the run to stop (AbortRequested true).
void Run_Request_Abort();
// Lets a new loop run after an abort that an earlier part of the run handled.
void Run_Clear_Abort();
// The open channel was lost during the work (Channel_Lost true).
void Run_Set_Channel_Lost();
