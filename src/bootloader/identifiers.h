#pragma once
// The bootloader's block of eight CAN identifiers, derived from one base
// identifier with a variable 'X' nibble, and the request templates built on
// them.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "can/can_interface.h"

struct Bootloader_Ids_State {
    uint32_t Id_Step = 0;
    uint32_t Id_Report = 0;        // module -> PC: SCAN answers, start reports
    uint32_t Id_Request = 0;       // PC -> module: requests and commands
    uint32_t Id_Answer = 0;        // module -> PC: answers to addressed requests
    uint32_t Id_Program_Data = 0;  // PC -> module: program records
    uint32_t Id_Read_Data = 0;     // module -> PC: memory read data
    uint32_t Id_Write_Data = 0;    // PC -> module: memory write data
    uint32_t Id_6 = 0;
    uint32_t Id_7 = 0;
    // 2 for 29-bit identifiers, 0 for 11-bit; every bootloader frame has it.
    uint8_t Bootloader_Msg_Type = 0;

    CAN_Frame Req_Scan, Req_Address, Req_Prepare, Req_Erase, Req_Read_Memory;
    CAN_Frame Req_Access_Standard, Req_Access_Settings, Req_Access_Area2, Req_Access_Area3;
    CAN_Frame Req_Write_End, Data_Write;
    CAN_Frame Cmd_User_Stop, Cmd_User_Start, Cmd_Maker_Stop, Cmd_Maker_Start;
};

// Read-only for every other folder (bootloader/identifiers_writable.h for the
// bootloader and the tests).
const Bootloader_Ids_State& Ids();
void Ids_Reset();

// Checks that the block of eight identifiers fits the frame format: 11-bit
// identifiers up to 7FFh, 29-bit up to 1FFFFFFFh, nibble 0..7. Returns 0, or
// 34 with a detail text naming the identifier that does not fit.
int16_t Check_Bootloader_Id(int32_t base, int16_t ext, int16_t nibble, std::string& detail);

// Derives the identifiers and templates, forgets the selected module and
// starts a SCAN (FlasherMode 1, step 0). An identifier block that does not
// fit is refused before anything changes: result 34 and the detail text;
// no frame is sent and FlasherMode stays as it was.
int16_t SetBootloaderId(int32_t base, int16_t ext, int16_t nibble, std::string& detail);

// Builds every request template from the current identifiers; a template a
// caller filled is overwritten with its placeholders.
void Build_Request_Templates();

// identifier and message type copied; length = number of bytes (at most 8);
// bytes beyond the length keep what the frame held.
void Make_Frame(CAN_Frame& frame, uint32_t id, int16_t msg_type, std::initializer_list<int> bytes);
