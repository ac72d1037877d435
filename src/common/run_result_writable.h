#pragma once
// The run's result register for writing, for the tests' fixtures: the
// program itself writes it through SetResultCode, Run_Request_Abort,
// Run_Clear_Abort and Run_Set_Channel_Lost.

#include "common/run_result.h"

Run_Result& Run_Writable();
