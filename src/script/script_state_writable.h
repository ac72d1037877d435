#pragma once
// The script table and the executor's state for writing: the reader, the
// executor and the tests.

#include "script/script_state.h"

Script_State& Scripts_Writable();
