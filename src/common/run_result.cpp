#include "common/run_result.h"

namespace {
Run_Result g_run;
}

Run_Result& Run() { return g_run; }

void Run_Reset() { g_run = Run_Result{}; }

void SetResultCode(Result_Code code) { g_run.ResultCode = code; }
