#pragma once
// The Vector family (interface kind 8): the XL driver library reached
// through our wrapper library qorvxl (vector_wrapper_api.h). Reading the
// driver's channel configuration, opening with the channel choice, the
// bit-timing change, and the family's record of channel operations.

#include <cstdint>
#include <string>

#include "can/can_layer.h"
#include "can/driver_library.h"
#include "can/vector_wrapper_api.h"
#include "platform/platform.h"

// One channel of the driver's configuration.
struct Vector_Channel {
    uint8_t index = 0;
    uint32_t mask = 0;
    std::string name;
    std::string cable;
    // kVectorCanCapability set: the channel can do CAN.
    uint32_t capabilities = 0;
    // 1: another application has the channel on the bus already.
    uint8_t on_bus = 0;
    uint32_t bitrate = 0;  // bit/s
};

struct Vector_Config {
    uint8_t count = 0;  // at most kVectorMaxChannels
    Vector_Channel channel[kVectorMaxChannels];
};

// Every entry point of the wrapper, once: the table and its resolution are
// made of this list.
#define QOR_VECTOR_WRAPPER_ENTRY_POINTS(REQUIRED, OPTIONAL) \
    REQUIRED(CAN_Config, Vector_CAN_Config_Fn)            \
    REQUIRED(CAN_Channel_Mask, Vector_CAN_Channel_Mask_Fn) \
    REQUIRED(CAN_Init, Vector_CAN_Init_Fn)                \
    REQUIRED(CAN_Baudrate, Vector_CAN_Baudrate_Fn)        \
    REQUIRED(CAN_Send, Vector_CAN_Send_Fn)                \
    REQUIRED(CAN_Receive, Vector_CAN_Receive_Fn)          \
    REQUIRED(CAN_Close, Vector_CAN_Close_Fn)              \
    REQUIRED(CAN_Notification, Vector_CAN_Notification_Fn)

// Every entry point of the wrapper; all set, or none (library nullptr).
QOR_DRIVER_API(Vector_Wrapper, QOR_VECTOR_WRAPPER_ENTRY_POINTS);

struct Vector_State {
    Vector_Wrapper wrapper;
    // Chosen at open and kept until the program ends.
    uint32_t port_handle = 0;
    // The XL driver's 64-bit mask of the requested channel.
    uint64_t channel_mask = 0;
    // The driver's receive notification of the open port (the driver's own,
    // never closed here); kPlatformNoWaitHandle when it gave none.
    Platform_Wait_Handle receive_event = kPlatformNoWaitHandle;
    // The channel index asked for (/CHANNELINDEX).
    int16_t channel_index = 0;
};

Vector_State& Vector_Family();

// The wrapper is part of the program: the file in the program's own folder,
// whatever the library search path holds. Elsewhere than on Windows, when
// no such file is there (an installed program), the bare file name, which
// the loader looks up through the program's run path (RUNPATH) after
// LD_LIBRARY_PATH, as for every library.
std::string Vector_Wrapper_Path();

// Reads the driver's channel configuration into config. 0 = read; 2 = a
// library file is missing or the driver could not report its channels,
// with the reason in text (config is then left as it was).
int16_t Vector_Get_Config(Vector_Config& config, std::string& text);
// The listing of the driver's channels the start prints before it opens a
// Vector channel, and the choice of the requested channel index.
struct Vector_Listing {
    // The lines as printed, each ending in CR LF (UTF-8).
    std::string text;
    // 0 = the requested index names a CAN channel; 91 = not listed;
    // 92 = listed but without CAN.
    int16_t result = 91;
    // Empty for 0, else the requested index in decimal.
    std::string detail;
    // The indexes of the CAN channels, comma-separated.
    std::string index_list;
};

// The listing of a configuration with at least one channel.
Vector_Listing Vector_List_Channels_Text(const Vector_Config& config, int16_t requested_index);

// One line of the listing, without its line break.
std::string Vector_Listing_Line(const Vector_Channel& channel);

// The kind-8 open of a slot: 0 = open (text may hold a notice for the
// operator), else 2 with the reason in text.
int16_t Vector_Open(int32_t bit_timing, int16_t slot, std::string& text);
// The kind-8 bit-timing change: 0 = changed, 6 = slot not open or no bit
// rate for the word, else the wrapper's result with its text.
int16_t Vector_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                               std::string& error_text);
