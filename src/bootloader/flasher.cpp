#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "common/run_result.h"

namespace {
Flasher_State g_flasher;
}

const Flasher_State& Flasher() { return g_flasher; }

Flasher_State& Flasher_Writable() { return g_flasher; }

void Flasher_Set_Run_Options(bool script_runs, bool ignore_module_check) {
    g_flasher.Script_Runs = script_runs;
    g_flasher.Ignore_Module_Check = ignore_module_check;
}

void Flasher_Clear_Step_Result() { g_flasher.Script_Step_Result = 0; }

void Flasher_Set_Idle() { g_flasher.FlasherMode = kFlasherIdle; }

void Flasher_Reset() { g_flasher = Flasher_State{}; }

void Flasher_Store_Result(Result_Code code) {
    g_flasher.Job_Result = code;
    g_flasher.Job_Result_Failures = Run().Failure_Count;
}

Result_Code Flasher_Job_Result() {
    const Run_Result& run = Run();
    return run.Failure_Count != g_flasher.Job_Result_Failures ? run.ResultCode : g_flasher.Job_Result;
}
