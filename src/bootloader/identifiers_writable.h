#pragma once
// The identifiers and templates for writing: SetBootloaderId and the tests.

#include "bootloader/identifiers.h"

Bootloader_Ids_State& Ids_Writable();
