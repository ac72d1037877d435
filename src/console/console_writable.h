#pragma once
// The console's state for writing: the console itself and the tests' hooks
// (capture, sound player).

#include "console/console.h"

Console_State& Console_Writable();
