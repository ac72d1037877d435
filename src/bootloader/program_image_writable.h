#pragma once
// The program image and the S0 sections for writing: the readers that fill
// them and the tests.

#include "bootloader/program_image.h"

S19_Reader_State& S19_Reader_Writable();
S0_Sections_State& S0_Sections_Writable();
