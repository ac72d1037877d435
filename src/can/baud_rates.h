#pragma once
// CAN bit rates: names ("125k"), baud numbers (the codes modules keep in their
// settings) and bit-timing words (the PEAK BTR0/BTR1 pair, the one internal
// form).

#include <cstdint>
#include <string>
#include <string_view>

struct Baud_Entry {
    int16_t number;
    const char* name;
    int32_t bit_timing;
};

inline constexpr int kBaudTableSize = 12;
// The table in search order; "user-def" carries 0x8888 sign-extended.
const Baud_Entry* Baud_Table();

inline constexpr int32_t kDefaultBitTiming = 0x031C;  // 125k

enum Combobox_Mode : int {
    CAN_BAUD_NR_TO_TXT = 0,
    CAN_BAUD_TXT_TO_REG = 1,
    CAN_BAUD_NR_TO_REG = 3,
    CAN_BAUD_TXT_TO_NR = 4,
    CAN_BAUD_REG_TO_TXT = 5,
};

// A conversion gives a number (modes 1, 3, 4) or a text (modes 0, 5).
struct Combobox_Result {
    int32_t number = 0;
    std::string text;
};

// Converts value (a name, or a number in decimal text) by mode. Unknown
// values give the mode's default (125k); the error text then becomes
// "Data rate not found: ...", but only when it was non-empty on entry, so a
// caller that wants to know passes a placeholder. A found value empties it.
// Mode 5 with show_error > 0 and a non-zero unknown word gives "USER".
Combobox_Result Combobox_CAN_Get(int mode, std::string_view value, std::string& error_text,
                                 int16_t show_error);
Combobox_Result Combobox_CAN_Get(int mode, int32_t value, std::string& error_text,
                                 int16_t show_error);

// Display name of a bit-timing word ("125k" when unknown, silently).
std::string Baud_Name(int32_t bit_timing);

// Every name /BAUDRATE takes, from the slowest rate up, "user-def" last,
// separated by ", ".
std::string Baud_Names_Text();

// bit/s of a bit-timing word, 0 when none.
int32_t Bit_Timing_To_Bitrate(int32_t word);
// Bit-timing word of a bit rate, 0 when none.
int32_t Bitrate_To_Bit_Timing(int32_t bitrate);
// Sontheim rate index of a word; false (code -107) when the adapter has none.
bool Sontheim_Baud_Index(int32_t word, int16_t& index);
inline constexpr int32_t kSontheimNoRate = -107;
