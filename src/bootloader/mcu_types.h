#pragma once
// MCU types of the modules and the texts of module error codes.

#include <cstdint>
#include <string>
#include <vector>

// Sets Flasher().Mcu_Type for the module at ModuleIndex from its MCU type
// byte (2 -> 3, 3 -> 6, other 1..254 -> 2); for 0 and FFh from the first
// module's line: "HCS12_Selected" or an HCS12 name in its designation -> 3,
// else 2.
void Determine_Mcu_Type();

// The names that mark an HCS12 module in a SCAN line: "HCS12" and the
// product names a deployment configures.
std::vector<std::string> Mcu_Type_Names();

// The name of MCU type 2 ("HCS08") and of type 4 ("HCS12X") for scripts.
std::string Mcu_Type_Script_Name(int type);

// Text of a module error code (write refusals, flash errors).
std::string Module_Error_Text(int16_t code);
