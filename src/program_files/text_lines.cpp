#include "program_files/text_lines.h"

#include <cerrno>
#include <cstring>

#include "common/utf8_path.h"
#include "messages/messages.h"

bool Text_Lines_Open(Text_Lines& lines, const std::string& path) {
    errno = 0;
    lines.file.open(Utf8_Path(path), std::ios::binary);
    lines.in = lines.file.is_open() ? &lines.file : nullptr;
    lines.open_error = lines.in == nullptr ? errno : 0;
    lines.line_number = 0;
    lines.read_error = false;
    lines.too_long = false;
    lines.encoding = Text_Encoding::Bytes;
    lines.held_unit = -1;
    return lines.in != nullptr;
}

std::string Text_Lines_Failure_Text(const Text_Lines& lines) {
    if (lines.in != nullptr) return GetLngText(1035);
    if (lines.open_error == 0) return GetLngText(1037);
    return GetLngText(1037) + " (" + Text_Lines_Open_Reason(lines) + ")";
}

std::string Text_Lines_Open_Reason(const Text_Lines& lines) {
    if (lines.in != nullptr || lines.open_error == 0) return "";
    return std::strerror(lines.open_error);
}

void Text_Lines_Open_Bytes(Text_Lines& lines, std::string_view bytes) {
    lines.bytes.Set(bytes);
    lines.bytes_in.clear();
    lines.in = &lines.bytes_in;
    lines.open_error = 0;
    lines.line_number = 0;
    lines.read_error = false;
    lines.too_long = false;
    lines.encoding = Text_Encoding::Bytes;
    lines.held_unit = -1;
}

Text_Encoding Text_Lines_Take_Encoding(Text_Lines& lines) {
    if (lines.in == nullptr) return Text_Encoding::Bytes;
    std::istream& in = *lines.in;
    char head[256];
    in.read(head, sizeof head);
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) {
        lines.read_error = true;
        return Text_Encoding::Bytes;
    }
    const Text_Encoding found = Text_Encoding_Of(std::string_view(head, got));
    const bool marked = found == Text_Encoding::Utf16_Le || found == Text_Encoding::Utf16_Be;
    in.clear();
    in.seekg(marked ? 2 : 0);
    if (in.fail()) {
        lines.read_error = true;
        return found;
    }
    if (marked) lines.encoding = found;
    return found;
}

namespace {

// The next character code of the file: a byte, or a UTF-16 code unit after
// a UTF-16 byte-order mark; false at the end. A lone last byte of UTF-16 is
// half a character and reads as the replacement character.
bool Next_Unit(Text_Lines& lines, uint16_t& unit) {
    if (lines.held_unit >= 0) {
        unit = static_cast<uint16_t>(lines.held_unit);
        lines.held_unit = -1;
        return true;
    }
    std::istream& in = *lines.in;
    const int a = in.get();
    if (a == std::char_traits<char>::eof()) return false;
    if (lines.encoding == Text_Encoding::Bytes) {
        unit = static_cast<uint16_t>(a);
        return true;
    }
    const int b = in.get();
    if (b == std::char_traits<char>::eof()) {
        unit = 0xFFFD;
        return !in.bad();
    }
    unit = lines.encoding == Text_Encoding::Utf16_Be ? static_cast<uint16_t>((a << 8) | b)
                                                     : static_cast<uint16_t>((b << 8) | a);
    return true;
}

}  // namespace

bool Text_Lines_Next(Text_Lines& lines, std::string& line) {
    line.clear();
    if (lines.read_error || lines.too_long || lines.in == nullptr) return false;
    const bool bytes = lines.encoding == Text_Encoding::Bytes;
    bool consumed = false;
    uint16_t unit = 0;
    // Each round consumes at least one byte of the file, so the loop ends
    // with it.
    while (true) {
        if (!Next_Unit(lines, unit)) {
            if (lines.in->bad()) {
                lines.read_error = true;
                return false;
            }
            if (!consumed) return false;
            break;
        }
        consumed = true;
        if (unit == '\n') break;
        if (unit == '\r') {
            // CR LF is one line end; what follows a lone CR is the next line's.
            uint16_t after = 0;
            if (Next_Unit(lines, after) && after != '\n') lines.held_unit = after;
            if (lines.in->bad()) {
                lines.read_error = true;
                return false;
            }
            break;
        }
        if (lines.max_length != 0 && line.size() >= lines.max_length) {
            ++lines.line_number;
            lines.too_long = true;
            line.clear();
            return false;
        }
        if (bytes) {
            line.push_back(static_cast<char>(unit));
        } else {
            lines.decoder.Take(unit, line);
        }
    }
    if (!bytes) lines.decoder.Finish(line);
    ++lines.line_number;
    return true;
}
