#include "common/run_result.h"
#include "common/run_result_writable.h"

namespace {
Run_Result g_run;
}

const Run_Result& Run() { return g_run; }

Run_Result& Run_Writable() { return g_run; }

void Run_Reset() { g_run = Run_Result{}; }

void SetResultCode(Result_Code code) {
    g_run.ResultCode = code;
    ++g_run.Failure_Count;
}

void Run_Request_Abort() { g_run.AbortRequested = -1; }

void Run_Clear_Abort() { g_run.AbortRequested = 0; }

void Run_Set_Channel_Lost() { g_run.Channel_Lost = true; }
