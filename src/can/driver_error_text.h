#pragma once
// The fixed tables of driver status texts, for the families whose libraries
// carry no texts of their own. Each family hands its own table to its record
// (can_driver.h); Driver_Error_Text (driver_families.h) picks by interface kind.

#include <cstdint>
#include <string>

// The message catalogue's texts of the PEAK statuses (light drivers, API2).
std::string Pcan_Catalogue_Error_Text(int32_t code);
std::string Sontheim_Error_Text(int32_t code);
std::string Vector_Error_Text(int32_t code);
