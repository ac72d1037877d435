#include "app/run_state.h"

namespace {
Run_State g_run;
}

Run_State& Run() { return g_run; }

void Run_Reset() { g_run = Run_State{}; }

void SetResultCode(int16_t code) { g_run.ResultCode = code; }
