#include "program_files/text_lines.h"

#include "common/utf8_path.h"

bool Text_Lines_Open(Text_Lines& lines, const std::string& path) {
    lines.in.open(Utf8_Path(path), std::ios::binary);
    lines.line_number = 0;
    lines.read_error = false;
    return lines.in.is_open();
}

bool Text_Lines_Next(Text_Lines& lines, std::string& line) {
    line.clear();
    if (lines.read_error || !lines.in.is_open()) return false;
    bool consumed = false;
    // Each round consumes one byte of the file, so the loop ends with it.
    while (true) {
        const int c = lines.in.get();
        if (c == std::char_traits<char>::eof()) {
            if (lines.in.bad()) {
                lines.read_error = true;
                return false;
            }
            if (!consumed) return false;
            break;
        }
        consumed = true;
        if (c == '\n') break;
        if (c == '\r') {
            if (lines.in.peek() == '\n') lines.in.get();
            if (lines.in.bad()) {
                lines.read_error = true;
                return false;
            }
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    ++lines.line_number;
    return true;
}
