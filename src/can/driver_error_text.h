#pragma once
// Readable texts for driver status codes. The table follows the selected
// interface kind, not the library that produced the code.

#include <cstdint>
#include <string>

// The text of a driver status; slot matters only for PCAN-Basic (its text
// language).
std::string Driver_Error_Text(int32_t code, int16_t slot);

// The fixed tables of the families whose libraries carry no texts of their
// own, by kind; exposed so that every table can be checked on its own.
std::string Pcan_Catalogue_Error_Text(int32_t code);
std::string Sontheim_Error_Text(int32_t code);
std::string Vector_Error_Text(int32_t code);
