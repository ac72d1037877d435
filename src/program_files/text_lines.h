#pragma once
// Line-by-line reading of s19 and script files. A line ends at CR LF, at a
// lone CR or at a lone LF (most published s19 files end their lines with LF
// alone); the line end is not part of the line. Lines are the file's bytes as
// they stand, one byte per character.

#include <cstdint>
#include <fstream>
#include <string>

struct Text_Lines {
    std::ifstream in;
    // 1-based number of the line last returned; 0 before the first.
    int32_t line_number = 0;
    // Set when the operating system reported an error while reading.
    bool read_error = false;
};

// Opens path for reading. false when it cannot be opened.
bool Text_Lines_Open(Text_Lines& lines, const std::string& path);

// The next line into line. false at the end of the file or on a read error
// (then read_error is set); a final line without a line end is still a line.
// Memory is bounded by the longest line, so any file size can be read.
bool Text_Lines_Next(Text_Lines& lines, std::string& line);
