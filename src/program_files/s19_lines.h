#pragma once
// What every reader of an s19 file's lines shares, the S0 sections' reader
// and the record readers alike: how long a line may be, and how a message
// names the line it is about.

#include <cstddef>
#include <cstdint>
#include <string>

// The longest line an S-record can have: type, count and 255 bytes.
inline constexpr size_t kS19MaxLineLength = 514;
// The most a line is read into memory before it is refused: the longest
// record with room for blanks around it.
inline constexpr size_t kS19MaxRawLineLength = 1024;

// "In s19 file " + name + ", line " + line + ": " + reason.
std::string S19_Line_Text(const std::string& name, int64_t line, const std::string& reason);
