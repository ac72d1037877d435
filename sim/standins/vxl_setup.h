#pragma once
// The channel list and fault settings of the stand-in XL driver library,
// read from the INI file named by QORSIM_VXL (it may be the file given to
// qorsim itself, which ignores these sections).
//
//   [vxl]                  faults: the status each call returns instead of
//   open_driver = 0        doing its work (decimal XL status codes), for
//   driver_config = 0      xlOpenDriver, xlGetDriverConfig, xlOpenPort,
//   open_port = 0          xlCanSetChannelBitrate, xlActivateChannel,
//   set_bitrate = 0        xlCanTransmit, xlReceive
//   activate = 0
//   transmit = 0
//   receive = 0
//   no_channels = 1        the driver knows no channel at all
//
//   [vxl channel NAME]     one channel per section, in file order
//   index = 0              channel index (default: place among the sections)
//   mask = 0x1             channel mask (default 1 << index)
//   name = ...             channel name (default "Virtual Channel <index+1>")
//   cable = ...            cable (transceiver) name (default "Virtual CAN")
//   can = 1                the channel can be activated for CAN
//   on_bus = 0             another application has it on the bus already
//   bitrate = 500000       its bit rate in bit/s
//   init_access = ...      a port gets init access (default: not on the bus)
//
// Without channel sections there is one CAN channel, index 0, not on the bus.

#include <cstdint>
#include <string>
#include <vector>

#include "bus/ini.h"

struct Vxl_Channel {
    uint8_t index = 0;
    uint64_t mask = 1;
    std::string name;
    std::string cable;
    bool can = true;
    bool on_bus = false;
    uint32_t bitrate = 500000;
    bool init_access = true;
};

struct Vxl_Setup {
    std::vector<Vxl_Channel> channels;
    int16_t open_driver = 0;
    int16_t driver_config = 0;
    int16_t open_port = 0;
    int16_t set_bitrate = 0;
    int16_t activate = 0;
    int16_t transmit = 0;
    int16_t receive = 0;
};

// false with the section and key in error when a value does not fit.
bool Vxl_Setup_From_Config(const Ini_File& config, Vxl_Setup& out, std::string& error);
// Reads the file named by QORSIM_VXL, or gives the default setup when the
// variable is unset or empty.
bool Vxl_Setup_Load(Vxl_Setup& out, std::string& error);
