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
}

bool Text_Lines_Next(Text_Lines& lines, std::string& line) {
    line.clear();
    if (lines.read_error || lines.too_long || lines.in == nullptr) return false;
    std::istream& in = *lines.in;
    bool consumed = false;
    // Each round consumes one byte of the file, so the loop ends with it.
    while (true) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (in.bad()) {
                lines.read_error = true;
                return false;
            }
            if (!consumed) return false;
            break;
        }
        consumed = true;
        if (c == '\n') break;
        if (c == '\r') {
            if (in.peek() == '\n') in.get();
            if (in.bad()) {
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
        line.push_back(static_cast<char>(c));
    }
    ++lines.line_number;
    return true;
}
