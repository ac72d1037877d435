#pragma once
// SCAN: finds the modules on the bus and reads each module's texts into the
// module table (module_table.h); module selection.

#include <cstdint>
#include <string>

#include "bootloader/module_table.h"
#include "can/can_interface.h"

// One SCAN step of FlasherStep (FlasherMode 1).
void Scan_Step();

// Selects module index: builds Module_Address_Frame from its serial number,
// copies its line, sets ModuleSelected and the MCU type. A negative
// index changes only ModuleIndex.
void SelectModule(int16_t index);
