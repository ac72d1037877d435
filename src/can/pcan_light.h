#pragma once
// PEAK's light drivers (interface kinds 0, PCAN-USB, and 3, PCAN-PCI): one
// channel per library and program, the same steps for both, each family
// with its own library and state.

#include <string>

#include "can/pcan_light_api.h"

// Loads the library file and resolves every entry point. On failure api is
// left empty and error_text names the file and, when the file loaded, the
// missing entry point.
bool Pcan_Light_Load(const std::string& file, Pcan_Light_Api& api, std::string& error_text);
void Pcan_Light_Unload(Pcan_Light_Api& api);
