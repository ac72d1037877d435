#pragma once
// The run's result register for writing, for the tests' fixtures: the
// program itself writes it through SetResultCode and Run_Request_Abort.

#include "common/run_result.h"

Run_Result& Run_Writable();
