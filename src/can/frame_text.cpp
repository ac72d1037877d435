/*
 * Converts CAN frames to and from their text forms. The writers share Frame_Id_Text and
 * Frame_Data_Hex, and every written length passes through Shown_Length, so at most 8 bytes appear
 * whatever LEN holds. The readers test characters with Hex_Digit before converting. Script lines
 * are split on commas, and each field is read by Script_Number_Field, then range-checked by its
 * position.
 */
#include "can/frame_text.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text counts as not hex, so a reader that allows an empty field must test for that first.
bool All_Hex_Digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (Hex_Digit(c) < 0) return false;
    return true;
}

int Shown_Length(const CAN_Frame& frame) { return frame.LEN > 8 ? 8 : frame.LEN; }

// The search resumes where the erase happened, so adjacent occurrences all go: "0X0X1F" with "0X"
// becomes "0X1F", then "1F".
std::string Remove_All(std::string text, std::string_view what) {
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p)) text.erase(p, what.size());
    return text;
}

}  // namespace

std::string Frame_Id_Text(const CAN_Frame& frame) {
    char id[12];
    if (frame.MSGTYPE & 2)
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(frame.ID & kCanExtendedIdMax));
    else
        std::snprintf(id, sizeof id, "%03X", static_cast<unsigned>(frame.ID & kCanStandardIdMax));
    return id;
}

std::string Frame_Data_Hex(const CAN_Frame& frame, std::string_view separator) {
    std::string text;
    for (int i = 0; i < Shown_Length(frame); ++i) {
        text += separator;
        // Each byte indexes the digit table by its high nibble, then its low one: 0xAB gives 'A',
        // then 'B'.
        text += kHexDigits[frame.DATA[i] >> 4];
        text += kHexDigits[frame.DATA[i] & 15];
    }
    return text;
}

std::string Frame_Candump_Text(const CAN_Frame& frame) {
    std::string text = Frame_Id_Text(frame) + "#";
    // A remote request carries no data, only its length.
    if (frame.MSGTYPE & 1) {
        text += "R";
        if (frame.LEN != 0) text += std::to_string(Shown_Length(frame));
        return text;
    }
    return text + Frame_Data_Hex(frame);
}

std::string Frame_Socketcand_Send_Text(const CAN_Frame& frame) {
    return "< send " + Frame_Id_Text(frame) + " " + std::to_string(Shown_Length(frame)) + Frame_Data_Hex(frame, " ") +
           " >";
}

std::string Frame_Report_Text(const CAN_Frame& frame) {
    // Padding follows MSGTYPE == 2 exactly, so a remote request with the extended bit (MSGTYPE 3)
    // gets 3 digits here, while Frame_Id_Text gives it 8.
    return Zero_Pad(Hex_Upper(frame.ID), frame.MSGTYPE == 2 ? 8 : 3) + "h L:" + std::to_string(Shown_Length(frame)) +
           "  " + Frame_Data_Hex(frame, " ");
}

bool Frame_Id_From_Hex(std::string_view text, CAN_Frame& frame) {
    uint32_t value = 0;
    // The 8-digit cap keeps the value within 32 bits before Parse_Hex32 reads it; the 29-bit limit
    // is checked afterwards.
    if (!All_Hex_Digits(text) || text.size() > 8 || !Parse_Hex32(text, value)) return false;
    if (value > kCanExtendedIdMax) return false;
    frame.ID = value;
    // The digit count as written decides the type, so an 8-digit identifier from Frame_Id_Text
    // reads back as extended even when it is small.
    frame.MSGTYPE = text.size() > 3 || value > kCanStandardIdMax ? 2 : 0;
    return true;
}

bool Frame_Data_From_Hex(std::string_view text, CAN_Frame& frame) {
    // At most 16 digits keeps the data within DATA's 8 bytes; the empty case skips All_Hex_Digits,
    // which would refuse it.
    if (text.size() % 2 != 0 || text.size() > 16 || (!text.empty() && !All_Hex_Digits(text))) return false;
    frame.LEN = static_cast<uint8_t>(text.size() / 2);
    for (size_t i = 0; i < frame.LEN; ++i)
        frame.DATA[i] = static_cast<uint8_t>(Hex_Digit(text[2 * i]) * 16 + Hex_Digit(text[2 * i + 1]));
    return true;
}

void Frame_Data_From_Pairs(std::string_view text, CAN_Frame& frame) {
    uint8_t count = 0;
    for (size_t i = 0; i < text.size() && count < 8; i += 2) {
        // A pair is read up to its first character that is not a digit.
        int value = 0;
        // A non-digit ends the pair with the digits read so far, but i still advances by two, so
        // each pair starts at a fixed position.
        for (size_t j = i; j < i + 2 && j < text.size(); ++j) {
            const int d = Hex_Digit(text[j]);
            if (d < 0) break;
            value = value * 16 + d;
        }
        frame.DATA[count++] = static_cast<uint8_t>(value);
    }
    frame.LEN = count;
}

bool Script_Number_Field(const std::string& field, int64_t& value, bool& was_hex) {
    was_hex = false;
    std::string f = Trim_Spaces(field);
    // "0X" is looked for before "H", so a field holding both has only its "0X" removed before the
    // hex reading.
    if (f.find("0X") != std::string::npos) {
        f = Remove_All(f, "0X");
        was_hex = true;
    } else if (f.find('H') != std::string::npos) {
        f = Remove_All(f, "H");
        was_hex = true;
    }
    if (was_hex) {
        uint32_t v = 0;
        if (!Parse_Hex32(f, v)) return false;
        value = v;
        return true;
    }
    double d = 0;
    // Beyond 2^53 a double no longer holds whole numbers; nothing a script
    // can mean lies there.
    if (!Parse_Decimal(f, d) || std::fabs(d) > 9.0e15) return false;
    value = static_cast<int64_t>(Round_Half_Even(d));
    return true;
}

Script_Frame_Fault Frame_From_Script_Text(const std::string& text, CAN_Frame& frame) {
    if (text.empty()) return Script_Frame_Fault::Empty;
    const std::vector<std::string> f = Split(text, ",");
    if (f.size() < 3) return Script_Frame_Fault::Few_Fields;
    // The frame is cleared only after the field count passes, so Empty and Few_Fields leave it
    // untouched; later faults leave it partly filled.
    frame = CAN_Frame{};
    const size_t n = f.size() < 11 ? f.size() : 11;
    for (size_t i = 0; i < n; ++i) {
        int64_t value = 0;
        bool was_hex = false;
        bool numeric = Script_Number_Field(f[i], value, was_hex);
        if (numeric && i == 0) numeric = value >= 0 && value <= UINT32_MAX;
        // Fields from the fourth on are data bytes; n being at most 11 keeps i - 3 within DATA's 8
        // entries.
        if (numeric && i >= 3) numeric = value >= 0 && value <= 255;
        if (!numeric) return Script_Frame_Fault::Not_Number;
        if (i == 0) {
            frame.ID = static_cast<uint32_t>(value);
        } else if (i == 1) {
            if (value != 0 && value != 1) return Script_Frame_Fault::Bad_Type;
            // Script type 1 becomes MSGTYPE 2, the extended bit.
            frame.MSGTYPE = value == 0 ? 0 : 2;
        } else if (i == 2) {
            if (value < 0 || value > 8) return Script_Frame_Fault::Bad_Length;
            frame.LEN = static_cast<uint8_t>(value);
        } else {
            frame.DATA[i - 3] = static_cast<uint8_t>(value);
        }
    }
    // An identifier wider than its frame type would go out cut to its low
    // bits: another identifier, often 0, the highest priority on the bus.
    if (frame.ID > (frame.MSGTYPE == 2 ? kCanExtendedIdMax : kCanStandardIdMax)) return Script_Frame_Fault::Id_Too_Wide;
    return Script_Frame_Fault::None;
}
