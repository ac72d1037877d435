#include "program_files/s19_lines.h"

#include "messages/messages.h"

std::string S19_Line_Text(const std::string& name, int64_t line, const std::string& reason) {
    return GetLngText(381) + name + GetLngText(1030) + std::to_string(line) + ": " + reason;
}
