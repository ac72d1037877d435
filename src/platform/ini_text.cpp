#include "platform/ini_text.h"

#include "common/text.h"

namespace {

bool Is_Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Is_Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Is_Blank(s.back())) s.remove_suffix(1);
    return s;
}

bool Same_Name(std::string_view a, std::string_view b) { return To_Upper(a) == To_Upper(b); }

}  // namespace

bool Ini_Find_In_Text(std::string_view text, std::string_view section, std::string_view key,
                      std::string& value) {
    // A file saved as "Unicode" holds UTF-16 behind its byte-order mark; the
    // profile functions read it as such, so it reads the same on Linux.
    const Text_Encoding encoding = Text_Encoding_Of(text.substr(0, 2));
    if (encoding == Text_Encoding::Utf16_Le || encoding == Text_Encoding::Utf16_Be) {
        const std::string utf8 = Utf16_To_Utf8(text.substr(2), encoding == Text_Encoding::Utf16_Be);
        return Ini_Find_In_Text(utf8, section, key, value);
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool in_section = false;
    bool section_seen = false;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        std::string_view line = Trim(text.substr(0, end));
        if (end == std::string_view::npos) {
            text = {};
        } else {
            // CR LF is one line end; CR or LF alone is one too.
            const size_t next = text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
            text.remove_prefix(next);
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (in_section) return false;  // the first section of the name ended
            const size_t close = line.find(']');
            const std::string_view name =
                Trim(close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
            in_section = !section_seen && Same_Name(name, section);
            section_seen = section_seen || in_section;
            continue;
        }
        if (!in_section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !Same_Name(Trim(line.substr(0, eq)), key)) continue;
        std::string_view v = Trim(line.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value = std::string(v);
        return true;
    }
    return false;
}
