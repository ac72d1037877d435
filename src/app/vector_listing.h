#pragma once
// The Vector channel listing the CAN start phase prints before it opens a
// Vector channel, and the choice of the requested channel index.

#include <cstdint>
#include <string>

#include "can/vector_xl.h"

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

// The start phase's listing step: reads the configuration, prints the
// listing and sets the index list. 0, or 89 (configuration not read, reason
// in detail), 90 (no channel), 91 or 92 (detail: the requested index).
int16_t Vector_List_Channels(int16_t requested_index, std::string& detail,
                             std::string& index_list);
