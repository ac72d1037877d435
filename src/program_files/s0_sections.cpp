#include "program_files/s0_sections.h"

#include <charconv>
#include <functional>

#include "can/baud_rates.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/hex_digits.h"
#include "program_files/s19_lines.h"
#include "program_files/text_lines.h"

namespace {

// Items between the separators exactly as they stand; an empty text has none.
std::vector<std::string> Split_Items(std::string_view text) {
    if (text.empty()) return {};
    return Split(text, ",");
}

void Parse_Check_Text(std::string check, S0_Sections_State& s0) {
    const size_t comment = check.find("//");
    if (comment != std::string::npos) check = Trim_Spaces(check.substr(0, comment));
    const size_t index_mark = check.find("<<<");
    if (index_mark != std::string::npos) {
        s0.Allowed_Indexes = Split_Items(std::string_view(check).substr(index_mark + 3));
        check = Trim_Spaces(check.substr(0, index_mark));
    }
    const size_t semicolon = check.find(';');
    if (semicolon != std::string::npos) {
        s0.Allowed_Drawing_Numbers = Split_Items(std::string_view(check).substr(0, semicolon));
    } else {
        s0.Allowed_Part_Numbers = Split_Items(check);
    }
}

// The baud rate in kbit/s before the first ";". Blanks anywhere in the number
// are skipped; a value that names no table entry falls back to 125k silently.
int32_t Parse_Program_Baud(std::string_view prog_data) {
    std::string field(prog_data.substr(0, prog_data.find(';')));
    std::string compact;
    for (char c : field) {
        if (c != ' ') compact.push_back(c);
    }
    const double kbit = Leading_Number(compact);
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, kbit);
    const std::string name = (ec == std::errc() ? std::string(buf, end) : std::string()) + "k";
    std::string no_error_text;
    return Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, name, no_error_text, 0).number;
}

// Hands every S0 line of a file to take, in file order, as it is read, so
// that no more than one line is held at a time. Result 0, or 4 with the
// message (a line too long, the file unreadable, no S0 line at all).
int16_t Scan_S0_Lines(Text_Lines& file, const std::string& name,
                      const std::function<void(std::string)>& take, std::string& message) {
    file.max_length = kS19MaxRawLineLength;
    bool found = false;
    std::string line;
    while (Text_Lines_Next(file, line)) {
        // The record readers take a record with blanks or tabs around it;
        // an S0 line so written must not hide its sections from the checks.
        size_t b = 0, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        if (line.compare(b, 2, "S0") == 0 && e - b >= 2) {
            found = true;
            take(Latin1_To_Utf8(line.substr(b, e - b)));
        }
    }
    if (file.too_long) {
        message = S19_Line_Text(name, file.line_number, GetLngText(1031));
        return kFileRefused;
    }
    if (file.in == nullptr || file.read_error) {
        // The run's result line already says that reading the s19 file
        // failed; this says why.
        message = GetLngText(381) + name + ": " + Text_Lines_Failure_Text(file);
        return kFileRefused;
    }
    if (!found) {
        message = GetLngText(410) + name;
        return kFileRefused;
    }
    return kFileReadOk;
}

int16_t Collect_S0_Lines(Text_Lines& file, const std::string& name, std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::string message;
    const auto keep = [&](std::string line) { found.push_back(std::move(line)); };
    if (Scan_S0_Lines(file, name, keep, message) != kFileReadOk) {
        lines.push_back(std::move(message));
        return kFileRefused;
    }
    lines = std::move(found);
    return kFileReadOk;
}

// A section's text as far as it can still change what is read from it. The
// check text ends at its first "//" (a comment), the program data at its
// first ";" (only the first field is read); what comes before is bounded, so
// that a file of endless section lines costs no more memory than a sane one.
struct Section_Text {
    std::string text;
    std::string_view stop;
    bool complete = false;
    bool too_long = false;
    void Add(std::string_view part) {
        if (complete || too_long) return;
        text += part;
        const size_t at = text.find(stop);
        if (at != std::string::npos) {
            complete = true;
        } else if (text.size() > kS0MaxSectionLength) {
            too_long = true;
            text.clear();
        }
    }
};

// The sections of the S0 lines of one file, read as the lines go by: the
// first line that is not a valid S0 record decides the failure, unless the
// file as a whole fails first (a line too long, unreadable, no S0 line).
S0_Sections_Result Read_Sections(Text_Lines& file, const std::string& name) {
    S0_Sections_Result r;
    Section_Text check{{}, "//"};
    Section_Text prog_data{{}, ";"};
    bool decode_failed = false;
    std::string decode_message;
    std::string message;
    const int16_t scanned = Scan_S0_Lines(
        file, name,
        [&](std::string line) {
            if (decode_failed) return;
            std::string text;
            if (Decode_S0_Line(line, text, "S0") != kFileReadOk) {
                decode_failed = true;
                decode_message = std::move(text);
                return;
            }
            if (Starts_With(text, kCheckMarker)) {
                check.Add(std::string_view(text).substr(kCheckMarker.size()));
            } else if (Starts_With(text, kProgDataMarker)) {
                prog_data.Add(std::string_view(text).substr(kProgDataMarker.size()));
            }
        },
        message);
    if (scanned != kFileReadOk) {
        r.result = kFileBadSection;
        r.error_text = GetLngText(407) + message;
        return r;
    }
    if (decode_failed) {
        r.result = kFileBadSection;
        r.error_text = GetLngText(406) + decode_message;
        return r;
    }
    for (const Section_Text* section : {&check, &prog_data}) {
        if (!section->too_long) continue;
        r.result = kFileBadSection;
        r.error_text = GetLngText(406) + GetLngText(1038) +
                       std::string(section == &check ? kCheckMarker : kProgDataMarker);
        return r;
    }
    if (!check.text.empty()) Parse_Check_Text(check.text, r.sections);
    if (!prog_data.text.empty()) r.sections.Program_Baud = Parse_Program_Baud(prog_data.text);
    return r;
}

}  // namespace

int16_t Read_S0_Lines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    if (!FileExists(path)) {
        lines.push_back(GetLngText(364) + path);
        return kFileRefused;
    }
    Text_Lines file;
    Text_Lines_Open(file, path);
    return Collect_S0_Lines(file, path, lines);
}

int16_t Read_S0_Lines_From_Bytes(std::string_view bytes, const std::string& name,
                                 std::vector<std::string>& lines) {
    lines.clear();
    Text_Lines file;
    Text_Lines_Open_Bytes(file, bytes);
    return Collect_S0_Lines(file, name, lines);
}

std::string Record_Checksum(std::string_view hex_digits) {
    uint32_t sum = 0;
    for (size_t i = 0; i < hex_digits.size(); i += 2) {
        sum += Hex_Leading_Value(hex_digits.substr(i, 2));
    }
    const uint32_t checksum = ~sum & 0xFFu;
    const char* digits = "0123456789ABCDEF";
    return {digits[checksum >> 4], digits[checksum & 0x0F]};
}

int16_t Decode_S0_Line(const std::string& line, std::string& text,
                       const std::string& expected_type) {
    // Work on one byte per character so that lengths and positions are those
    // of the line in the file.
    const std::string raw = Utf8_To_Latin1(line);
    const size_t len = raw.size();
    if (len < 6) {
        text = GetLngText(474);
        return kFileBadSection;
    }
    const std::string type = raw.substr(0, 2);
    if ((!expected_type.empty() && type != expected_type) || type[1] < '0' || type[1] > '9') {
        text = "Record_Type " + Latin1_To_Utf8(type) + GetLngText(472);
        return kFileBadSection;
    }
    if (len % 2 != 0) {
        text = GetLngText(473);
        return kFileBadSection;
    }
    const std::string count_field = raw.substr(2, 2);
    if (!All_Hex(count_field)) {
        text = GetLngText(360) + "&H" + Latin1_To_Utf8(count_field);
        return kFileBadSection;
    }
    const size_t count = Hex_Leading_Value(count_field);
    const size_t count_from_length = len / 2 - 2;
    if (count != count_from_length) {
        text = GetLngText(361) + std::to_string(count) + GetLngText(1232) +
               std::to_string(count_from_length);
        return kFileBadSection;
    }
    const std::string should = Record_Checksum(std::string_view(raw).substr(2, 2 * count));
    const std::string is = raw.substr(len - 2);
    if (should != is) {
        text = GetLngText(362) + should + GetLngText(1232) + Latin1_To_Utf8(is);
        return kFileBadSection;
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < count; ++i) {
        const std::string pair = raw.substr(4 + 2 * i, 2);
        if (!All_Hex(pair)) {
            text = GetLngText(363) + "&H" + Latin1_To_Utf8(pair) + ", i=" + std::to_string(i);
            return kFileBadSection;
        }
        const char byte = static_cast<char>(Hex_Leading_Value(pair));
        if (byte != 0) bytes.push_back(byte);
    }
    text = Latin1_To_Utf8(bytes);
    return kFileReadOk;
}

S0_Sections_Result Read_S0_Sections_Of(const std::string& path) {
    if (!FileExists(path)) {
        S0_Sections_Result r;
        r.result = kFileBadSection;
        r.error_text = GetLngText(408) + path;
        return r;
    }
    Text_Lines file;
    Text_Lines_Open(file, path);
    return Read_Sections(file, path);
}

S0_Sections_Result Read_S0_Sections_Of_Bytes(std::string_view bytes, const std::string& name) {
    Text_Lines file;
    Text_Lines_Open_Bytes(file, bytes);
    return Read_Sections(file, name);
}
