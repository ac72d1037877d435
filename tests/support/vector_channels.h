#pragma once
// A stand-in XL driver configuration shared by the Linux and the Windows
// runs of the channel listing: two CAN channels, one of them on the bus, a
// channel that cannot do CAN, and a virtual one whose index, name and bit
// rate are longer than their columns.

inline constexpr char kFourChannels[] =
    "[vxl channel 0]\nname = VN1630A Channel 1\ncable = On board CAN 1051cap\non_bus = 1\n"
    "bitrate = 500000\n"
    "[vxl channel 1]\nmask = 0x2\nname = VN1630A Channel 2\ncable = On board CAN 1051cap\n"
    "bitrate = 125000\n"
    "[vxl channel 2]\nname = VN1630A Channel 3\ncable = D/A IO 1021\ncan = 0\n"
    "[vxl channel 3]\nindex = 12\nname = Virtual Channel Name Longer 25\ncable = Virtual CAN\n"
    "bitrate = 12345678\n";
