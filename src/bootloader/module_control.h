#pragma once
// Addressing a module by its serial number, and the four control commands.

#include <cstdint>
#include <string>

#include "can/can_interface.h"

// Sends request (the addressing frame 20h 10h + serial) and waits for the
// module's confirmation on Id_Answer. 0 = confirmed; 1 = time-out (message
// 480 + trace); 2 = not sent (529), an answer that is not 21h 10h of length
// 8 (528 + trace of the answer), or a serial byte that differs (527, the
// last differing byte named). quiet has no effect on a console.
int16_t Modul_adressieren(const CAN_Frame& request, int16_t retries, int16_t quiet,
                          std::string& error_text);

// Addresses the selected module and, when it confirmed, sends the command
// template once without waiting for an answer. Returns the addressing result.
int16_t Send_Control_Command(const CAN_Frame& command, std::string& error_text);
