#pragma once
// File paths are UTF-8 inside the program. The standard streams take a
// narrow path in the system's ANSI code page on Windows, where "ä" in a
// folder name would be lost; a filesystem path built from UTF-8 opens the
// same file on every platform.

#include <filesystem>
#include <string>

inline std::filesystem::path Utf8_Path(const std::string& text) {
    std::u8string u8(text.begin(), text.end());
    // Bytes that are no UTF-8 cannot be converted to a wide path; they are
    // then handed on as they are, as the narrow stream functions would.
    try {
        return std::filesystem::path(u8);
    } catch (...) {
        return std::filesystem::path(text);
    }
}
