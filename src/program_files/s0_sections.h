#pragma once
// The tagged sections an s19 file carries in its S0 (header) records: the
// check section (which modules the file suits), the program-data section (the
// bus baud rate the program sets) and the script section (read by the script
// reader). S0 text bytes of 80h and above are Latin-1 characters; all texts
// here are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The results of the program-file readers. They are not the run's result
// codes: the run turns a refused file into its own code.
inline constexpr int16_t kFileReadOk = 0;
// The file, a line or a record was refused.
inline constexpr int16_t kFileRefused = 4;
// An S0 line or one of its sections was refused.
inline constexpr int16_t kFileBadSection = 6;

inline constexpr std::string_view kCheckMarker = "QOR-Check>>>";
inline constexpr std::string_view kProgDataMarker = "QOR-ProgData>>>";
inline constexpr std::string_view kScriptMarker = "QOR-Script>>>";

// The longest check or program-data section read (the check section up to
// its comment, the program data up to its first ";"): far beyond any real
// list of part numbers, and it keeps a file of endless section lines from
// costing memory.
inline constexpr size_t kS0MaxSectionLength = 65536;

struct S0_Sections_State {
    // Part numbers of the check section (a check text without ";").
    std::vector<std::string> Allowed_Part_Numbers;
    // Drawing numbers of the check section (the items before the first ";").
    std::vector<std::string> Allowed_Drawing_Numbers;
    // Module indexes after "<<<" in the check section.
    std::vector<std::string> Allowed_Indexes;
    // Bit-timing word of the program-data section's baud rate; -1 when the
    // file has no program-data section, so no module check is possible.
    int32_t Program_Baud = -1;
};

// Collects the S0 lines of a file.
// In: path of the file. Out: lines, emptied first.
// Result 0: lines holds every line that begins with "S0" once blanks and tabs
//   around it are removed (as the record readers see it), trimmed so, in
//   file order; bytes of 80h and above as UTF-8.
// Result 4: lines holds one element, the message: 364 + path when the file
//   does not exist, 410 + path when it has no S0 line, 381 + path + ": " +
//   "the file cannot be opened" (with the system's reason in brackets) or
//   "the file cannot be read" when it exists but cannot be opened or read,
//   381 + path + ", line " + N + ": " +
//   "the line is longer than 514 characters" for a line that is longer than
//   any S-record with blanks around it (it is never kept whole in memory).
int16_t Read_S0_Lines(const std::string& path, std::vector<std::string>& lines);
// The same over a file's bytes in memory; name stands for the path in the
// messages.
int16_t Read_S0_Lines_From_Bytes(std::string_view bytes, const std::string& name,
                                 std::vector<std::string>& lines);

// Checks one S-record line strictly and decodes its text.
// In: line as it stands in the file (UTF-8); expected_type, e.g. "S0", or ""
//   to accept any type with a digit as its second character.
// Result 0: text = the address and data bytes as characters (bytes of 0 left
//   out, bytes of 80h and above as Latin-1 characters in UTF-8).
// Result 6: text = the message of the first failed check, in this order:
//   474 too short; "Record_Type " + type + 472; 473 odd length; 360 count not
//   hexadecimal; 361 count does not match the length; 362 checksum differs
//   (compared as upper-case text); 363 a byte is not hexadecimal.
int16_t Decode_S0_Line(const std::string& line, std::string& text,
                       const std::string& expected_type);

// S-record checksum of a run of hex digit pairs: the ones' complement of the
// low byte of their sum, as two upper-case hex digits. A pair that is not
// hexadecimal counts with the value of its leading hex digit (or 0); a final
// single digit counts by itself.
std::string Record_Checksum(std::string_view hex_digits);

// The check and program-data sections of a file. sections holds what was
// read (emptied lists and Program_Baud -1 on failure).
// Result 0: success (a file whose S0 lines carry no section is a success).
// Result 6: 408 + path when the file does not exist; 407 + the message of
//   Read_S0_Lines when it has no S0 line or cannot be read; 406 + the message
//   of Decode_S0_Line for the first invalid S0 line; 406 + "the section is
//   longer than 65536 characters: " + marker for a check or program-data
//   section beyond kS0MaxSectionLength.
// The lines are read one at a time: memory does not grow with the file.
struct S0_Sections_Result {
    int16_t result = 0;
    std::string error_text;
    S0_Sections_State sections;
};
S0_Sections_Result Read_S0_Sections_Of(const std::string& path);
S0_Sections_Result Read_S0_Sections_Of_Bytes(std::string_view bytes, const std::string& name);
