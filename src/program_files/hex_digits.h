#pragma once
// Hex digit helpers shared by the S0 and S-record readers.

#include <cstdint>
#include <string_view>

// Value of one hex digit (either case), -1 when c is none.
inline int Hex_Digit_Value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Value of the leading hex digits of text, 0 when it starts with none. Used
// where a malformed field is not an error by itself; callers keep text short
// (at most 8 digits), so the value cannot overflow.
inline uint32_t Hex_Leading_Value(std::string_view text) {
    uint32_t v = 0;
    for (char c : text) {
        const int d = Hex_Digit_Value(c);
        if (d < 0) break;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// true when text is not empty and every character is a hex digit.
inline bool All_Hex(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (Hex_Digit_Value(c) < 0) return false;
    }
    return true;
}
