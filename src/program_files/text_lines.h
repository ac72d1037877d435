#pragma once
// Line-by-line reading of s19 and script files. A line ends at CR LF, at a
// lone CR or at a lone LF (most published s19 files end their lines with LF
// alone); the line end is not part of the line. Lines are the file's bytes as
// they stand, one byte per character. The bytes come from a file or, for
// tests and fuzzing, from memory.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>

#include "common/text.h"

// Reads bytes held elsewhere without copying them.
class Text_Bytes_Buf : public std::streambuf {
public:
    void Set(std::string_view bytes) {
        char* p = const_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }
};

struct Text_Lines {
    Text_Lines() = default;
    Text_Lines(const Text_Lines&) = delete;
    Text_Lines& operator=(const Text_Lines&) = delete;

    std::ifstream file;
    Text_Bytes_Buf bytes;
    std::istream bytes_in{&bytes};
    // The open source: file or bytes_in; nullptr when nothing could be opened.
    std::istream* in = nullptr;
    // 1-based number of the line last returned (or found too long); 0 before
    // the first. 64 bits: a file of more than 2^31 short lines is read to its
    // end with its lines counted right.
    int64_t line_number = 0;
    // The system's error number when the file could not be opened (for
    // example, too many files open); 0 when it opened or gave none.
    int open_error = 0;
    // Set when the operating system reported an error while reading.
    bool read_error = false;
    // The longest line taken, line end not counted; 0 takes any length. A
    // longer line is not kept: reading ends there with too_long set, so a
    // file without line breaks costs no memory.
    size_t max_length = 0;
    bool too_long = false;
    // Bytes, or UTF-16 after Text_Lines_Take_Encoding found its mark: then
    // lines come as UTF-8 and max_length counts their UTF-8 bytes.
    Text_Encoding encoding = Text_Encoding::Bytes;
    Utf16_Decoder decoder;
    // A character read to look past a CR, given back to the next line.
    int32_t held_unit = -1;
};

// Opens path for reading. false when it cannot be opened (open_error says
// why, when the system told).
bool Text_Lines_Open(Text_Lines& lines, const std::string& path);

// Why a file could not be read, for a message: "the file cannot be opened"
// with the system's reason when it gave one, else "the file cannot be read";
// in the run's language.
std::string Text_Lines_Failure_Text(const Text_Lines& lines);
// The system's reason why the file did not open ("Too many open files");
// "" when it opened or the system gave none.
std::string Text_Lines_Open_Reason(const Text_Lines& lines);

// Reads from bytes in memory, which must outlive the reading.
void Text_Lines_Open_Bytes(Text_Lines& lines, std::string_view bytes);

// For text files that may come from a Windows editor (scripts; never s19
// files, whose lines are bytes): reads the first bytes to learn the
// encoding, then reads on after a UTF-16 byte-order mark, or from the start.
// Returns what the first bytes say; an unmarked UTF-16 file is named but
// not read as such (its lines stay bytes). Sets read_error when the source
// cannot be read or set back.
Text_Encoding Text_Lines_Take_Encoding(Text_Lines& lines);

// The next line into line. false at the end of the file, on a read error
// (then read_error is set) or at a line longer than max_length (then too_long
// is set and line_number is that line's); a final line without a line end is
// still a line.
bool Text_Lines_Next(Text_Lines& lines, std::string& line);
