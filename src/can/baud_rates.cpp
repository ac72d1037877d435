#include "can/baud_rates.h"

#include <iterator>

#include "common/text.h"
#include "messages/messages.h"

namespace {

constexpr Baud_Entry kTable[kBaudTableSize] = {
    {1, "1000k", 0x0014}, {2, "800k", 0x0016},  {3, "500k", 0x001C},  {4, "250k", 0x011C},
    {5, "125k", 0x031C},  {9, "100k", 0x432F},  {10, "83k", 0x4B14},  {6, "50k", 0x472F},
    {11, "33k", 0x1D14},  {7, "20k", 0x532F},   {8, "10k", 0x672F},
    {99, "user-def", static_cast<int16_t>(0x8888)},
};

struct Rate {
    int16_t word;
    int32_t bitrate;
};

constexpr Rate kRates[] = {
    {0x0014, 1000000}, {0x0016, 800000}, {0x001C, 500000}, {0x011C, 250000},
    {0x031C, 125000},  {0x432F, 100000}, {0x4B14, 83333},  {0x472F, 50000},
    {0x1D14, 33333},   {0x532F, 20000},  {0x672F, 10000},  {0x7F7F, 5000},
};

const char* Mode_Name(int mode) {
    switch (mode) {
        case CAN_BAUD_NR_TO_TXT: return "CAN_BAUD_NR_TO_TXT";
        case CAN_BAUD_TXT_TO_REG: return "CAN_BAUD_TXT_TO_REG";
        case CAN_BAUD_NR_TO_REG: return "CAN_BAUD_NR_TO_REG";
        case CAN_BAUD_TXT_TO_NR: return "CAN_BAUD_TXT_TO_NR";
        case CAN_BAUD_REG_TO_TXT: return "CAN_BAUD_REG_TO_TXT";
        default: return "";
    }
}

}  // namespace

const Baud_Entry* Baud_Table() { return kTable; }

Combobox_Result Combobox_CAN_Get(int mode, std::string_view value, std::string& error_text,
                                 int16_t show_error) {
    Combobox_Result r;
    switch (mode) {
        case CAN_BAUD_NR_TO_TXT:
        case CAN_BAUD_REG_TO_TXT: r.text = "125k"; break;
        case CAN_BAUD_TXT_TO_NR: r.number = 5; break;
        default: r.number = kDefaultBitTiming; break;
    }
    const double numeric = Leading_Number(value);
    const std::string wanted_name = To_Upper(Trim_Spaces(value));
    for (const Baud_Entry& e : kTable) {
        bool match = false;
        switch (mode) {
            case CAN_BAUD_NR_TO_TXT:
            case CAN_BAUD_NR_TO_REG: match = numeric == e.number; break;
            case CAN_BAUD_TXT_TO_REG:
            case CAN_BAUD_TXT_TO_NR: match = To_Upper(e.name) == wanted_name; break;
            case CAN_BAUD_REG_TO_TXT: match = numeric == e.bit_timing; break;
            default: break;
        }
        if (!match) continue;
        switch (mode) {
            case CAN_BAUD_NR_TO_TXT:
            case CAN_BAUD_REG_TO_TXT: r.text = e.name; break;
            case CAN_BAUD_TXT_TO_NR: r.number = e.number; break;
            default: r.number = e.bit_timing; break;
        }
        error_text.clear();
        return r;
    }
    if (mode == CAN_BAUD_REG_TO_TXT && show_error > 0 && numeric != 0) {
        r.text = "USER";
        error_text.clear();
        return r;
    }
    if (!error_text.empty()) {
        error_text = GetLngText(376) +
                     Hex_Upper(static_cast<uint32_t>(Saturating_Int64(numeric))) +
                     GetLngText(494) + Mode_Name(mode);
    }
    return r;
}

Combobox_Result Combobox_CAN_Get(int mode, int32_t value, std::string& error_text,
                                 int16_t show_error) {
    return Combobox_CAN_Get(mode, std::to_string(value), error_text, show_error);
}

std::string Baud_Name(int32_t bit_timing) {
    std::string none;
    return Combobox_CAN_Get(CAN_BAUD_REG_TO_TXT, bit_timing, none, 0).text;
}

std::string Baud_Names_Text() {
    // The table runs from the fastest rate down, "user-def" last: shown from
    // the slowest up, as a reader looks for a rate.
    std::string text;
    const Baud_Entry* table = Baud_Table();
    for (int i = kBaudTableSize - 2; i >= 0; --i) text += std::string(table[i].name) + ", ";
    return text + table[kBaudTableSize - 1].name;
}

int32_t Bit_Timing_To_Bitrate(int32_t word) {
    const int16_t w = static_cast<int16_t>(word);
    for (const Rate& r : kRates)
        if (r.word == w) return r.bitrate;
    return 0;
}

int32_t Bitrate_To_Bit_Timing(int32_t bitrate) {
    for (const Rate& r : kRates)
        if (r.bitrate == bitrate) return r.word;
    return 0;
}

bool Sontheim_Baud_Index(int32_t word, int16_t& index) {
    static constexpr int32_t kWords[] = {0x0014, 0x0016, 0x001C, 0x011C,
                                         0x031C, 0x432F, 0x472F, 0x532F};
    for (int16_t i = 0; i < static_cast<int16_t>(std::size(kWords)); ++i) {
        if (kWords[i] == word) {
            index = i;
            return true;
        }
    }
    return false;
}
