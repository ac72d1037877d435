#pragma once
// The module table that a SCAN fills: answers entered in the order of their
// serial numbers, whole rows at a time. Below the exchanges, since an
// exchange that reads a SCAN answer it did not wait for enters it here.

#include <cstdint>
#include <string>

#include "can/can_interface.h"

// "OK", "NOT_STOP", "STOP_PROG(Reset)", "STOP_USER_PROG", "NO PROG", or the
// code in decimal.
std::string Module_Status_Text(uint8_t code);

// Enters a SCAN answer into the module table in ascending order of the
// unsigned serial number (equal numbers after the existing row), as a whole
// row. Only while a SCAN runs; an answer equal in all seven bytes to a row
// already entered, and answers beyond the table's 271 rows, are ignored.
void Enter_Scan_Answer(const CAN_Frame& frame);

// A frame that a blocking exchange read but does not expect: a SCAN answer
// among them is entered as the frame dispatch enters it, so that a module
// answering while the SCAN reads another module's memory is not lost.
void Keep_Scan_Answer(const CAN_Frame& frame);

// The serial number of module row i as an unsigned 32-bit number.
uint32_t Module_Serial(int16_t row);
