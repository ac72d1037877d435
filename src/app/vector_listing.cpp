/*
 * Builds and prints the Vector channel listing. Vector_List_Channels reads the configuration and
 * returns its own code when the read fails or no channel exists. Otherwise
 * Vector_List_Channels_Text writes one line per channel through Vector_Listing_Line, collects the
 * indexes of the CAN channels and judges the requested index.
 */
#include "app/vector_listing.h"

#include <memory>

#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"

namespace {

bool Can_Do_Can(const Vector_Channel& c) { return (c.capabilities & kVectorCanCapability) != 0; }

}  // namespace

std::string Vector_Listing_Line(const Vector_Channel& c) {
    std::string rate = std::to_string(c.bitrate);
    // Only the last seven digits of a longer rate are kept, so 123456789 prints as 3456789;
    // shorter rates are right-aligned to seven places.
    rate = rate.size() > 7 ? rate.substr(rate.size() - 7) : RightAlign(rate, 7);
    return std::to_string(c.index) + " " + Zero_Pad(Hex_Upper(c.mask), 3) + " " +
           std::to_string(c.on_bus) + " " + rate + " " + (Can_Do_Can(c) ? "CAN" : "-  ") + " " +
           RightAlign(c.name, 25) + " " + c.cable;
}

Vector_Listing Vector_List_Channels_Text(const Vector_Config& config, int16_t requested_index) {
    const std::string nl = "\r\n";
    Vector_Listing out;
    out.text = GetLngText(270) + nl + nl;
    out.text += "<Index><Mask><Active><Baudrate><Type><Name><Cab>" + nl;
    out.text += std::string(48, '-') + nl;
    out.result = kResultVectorIndexMissing;
    out.detail = std::to_string(requested_index);
    for (int i = 0; i < config.count; ++i) {
        const Vector_Channel& c = config.channel[i];
        if (Can_Do_Can(c)) {
            if (!out.index_list.empty()) out.index_list += ",";
            out.index_list += std::to_string(c.index);
        }
        out.text += Vector_Listing_Line(c) + nl;
        // The result stays "not listed" unless some channel carries the requested index; a later
        // channel with the same index overrides an earlier one.
        if (c.index == requested_index) {
            out.result = Can_Do_Can(c) ? 0 : 92;
            out.detail = Can_Do_Can(c) ? "" : std::to_string(requested_index);
        }
    }
    out.text += nl + GetLngText(271) + std::to_string(requested_index) + nl + nl;
    return out;
}

int16_t Vector_List_Channels(int16_t requested_index, std::string& detail,
                             std::string& index_list) {
    auto config = std::make_unique<Vector_Config>();
    if (Vector_Get_Config(*config, detail) != 0) return kResultVectorConfig;
    if (config->count == 0) return kResultNoVectorInterface;
    Vector_Listing listing = Vector_List_Channels_Text(*config, requested_index);
    PrintLine(listing.text, false);
    index_list = listing.index_list;
    detail = listing.detail;
    return listing.result;
}
