#pragma once
// The PCAN-Basic channel inventory that qorsim hands to the stand-in driver
// library, read from the [pcanbasic] section of the configuration. All
// values are hexadecimal (an optional 0x prefix or h suffix is allowed).
//
//   channels = 51          handles present and free (blank or comma separated)
//   occupied = 41          handles present but held by another program
//   init_result = 0        answer of CAN_Initialize
//   status = 0             answer of CAN_GetStatus after initialisation
//   rate_change_result = 0 answer of CAN_Initialize when the channel was
//                          initialised before at another bit timing
//   write_result = 0       answer of CAN_Write (non-zero: the frame is lost)
//
// Each value key may be given for one handle only with a suffix: status.51 = 10.
// Without a [pcanbasic] section there is one free USB channel, 51.

#include <cstdint>
#include <string>
#include <vector>

#include "ini.h"

struct PCANBasic_Inventory_Entry {
    uint16_t handle = 0;
    uint32_t condition = 1;  // 1 free, 2 occupied
    uint32_t init_result = 0;
    uint32_t status = 0;
    uint32_t rate_change_result = 0;
    uint32_t write_result = 0;
};

// false with a reason when a value is not hexadecimal.
bool PCANBasic_Inventory_From_Config(const Ini_File& config,
                                     std::vector<PCANBasic_Inventory_Entry>& out,
                                     std::string& error);

// The wire form: "41:2:0:0:0:0 51:1:0:10:4:0" (handle, condition, init
// result, status, rate change result, write result; hexadecimal).
std::string PCANBasic_Inventory_Text(const std::vector<PCANBasic_Inventory_Entry>& entries);
bool PCANBasic_Inventory_Parse(const std::string& text,
                               std::vector<PCANBasic_Inventory_Entry>& out);
