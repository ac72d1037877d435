#pragma once
// The s19 readers themselves: a file's bytes (from a path or from memory) and
// the microcontroller type in, the program image or the refusal out. Nothing
// here reads or writes process-wide state or the console, so tests and fuzz
// targets call it directly; the run's loading (s19_reader.h) stores what it
// returns and prints the warnings.
//
// Each microcontroller family has its own reader: the record types it takes,
// the address windows it may program and the records the image must hold.
// Data outside the windows is dropped with a warning. Every line of the file
// is checked, before anything can be erased: blanks and tabs around a record
// are removed, blank lines are skipped, and any other line must be an intact
// S-record (type, hexadecimal pairs, a count byte equal to its length, the
// checksum). One flipped bit must never turn a data record into a line that is
// skipped or into an end record.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "program_files/s0_sections.h"
#include "program_files/s19_lines.h"

// One record of the image: the two type characters ("S1", "S2", "S3", "S8",
// "S9") followed by the record's bytes as the line writes them (count,
// address, data, checksum).
using S19_Record = std::vector<uint8_t>;

// Takes one warning about ignored addresses (an Ignored_Range_Text).
using S19_Warning_Sink = std::function<void(const std::string&)>;

// The largest image index; the download addresses records with 16 bits.
inline constexpr int32_t kS19ImageMaxIndex = 32767;


// The microcontroller types that have a reader (the numbers of Mcu_Type).
inline constexpr int16_t kS19McuHcs08 = 2;
inline constexpr int16_t kS19McuHcs12 = 3;
inline constexpr int16_t kS19McuHcs08Dz128 = 6;

struct S19_Read_Result {
    // 0 success, 4 refused.
    int16_t result = 0;
    // The refusal's message, in the run's language; "" on success.
    std::string error_text;
    // 1-based line of the file that was refused; 0 when the refusal is about
    // the whole file (no end record, no S2 line, unreadable).
    int64_t line = 0;
    // The records in file order, then the end record (HCS12: the count record
    // and then the end record). On a refusal, what was read up to it.
    std::vector<S19_Record> image;
    // Index of the end record; 0 when none was stored.
    int16_t image_last = 0;
    // 1 when the HCS08 reader kept a record inside 1080h-13FFh.
    int16_t uses_1080_13ff = 0;
    // Ignored_Range_Text of every run of contiguous ignored records, in the
    // order the runs ended; empty when the reading was given a warning sink.
    std::vector<std::string> warnings;
    // The file could not be read or holds more records than the image index
    // allows: the HCS12 reader shows these in a message box as well.
    bool box_failure = false;
};

// Reads the records of an s19 file with the reader of mcu_type (2 HCS08,
// 3 HCS12(X), 6 HCS08DZ128). name is the file's name in messages.
// Refusals (result 4), the first that applies:
//   a line of the file, "In s19 file " (381) + name + ", line " + N + ": " +
//     reason, where the reason is: longer than 514 characters; "Record_Type "
//     + type + 472 for a line that is not an S-record type; 473 odd number of
//     characters; 474 too short for its type; 363 + "&H" + pair for a pair
//     that is not hexadecimal; 361 count byte against the length; "Record_Type
//     " + type + " carries data bytes" for an S5-S9 record with data; the
//     S5/S6 count against the data records read so far; a data record after
//     the end record;
//   a checksum that does not give FFh: HCS08 377+N+378, HCS08DZ128
//     506+N+507, HCS12 400+N+401;
//   HCS08: an S2 or S3 line 379+name+380; HCS08DZ128: an S3 or S7 line
//     508+name+509;
//   too many records for the 16-bit index: the line text with "more records
//     than the image can hold (S19_Image > 32767)";
//   HCS12 no S2 line, or no data byte inside the windows, 402+name+414; no
//     end record (HCS08 and HCS08DZ128: none after a kept record carrying
//     data bytes) 381/510/403+name+382/511/404; HCS08DZ128 no S2 line 512;
//   the file cannot be opened or read: 381 + name + ": the file cannot be
//     opened" with the system's reason in brackets, or ": the file cannot be
//     read";
//   any other mcu_type: "Mcu_Type n" + 472.
// A data record without data bytes is judged by its first address, as the
// module judges it, and is kept or ignored like any other; only data bytes
// make a file worth erasing the module for.
// An end-of-file character (1Ah) ends the file; after the end record only
// blank lines, S0 lines, count records and further end records may follow.
// S0 lines are checked as S-records and skipped (their sections are read by
// Read_S0_Sections_Of).
// With on_warning, each warning is handed to it as its run ends and none is
// kept, so a file of countless ignored runs costs no memory for them.
S19_Read_Result Read_S19_Records(int16_t mcu_type, const std::string& path,
                                 const S19_Warning_Sink& on_warning = {});
S19_Read_Result Read_S19_Records_From_Bytes(int16_t mcu_type, std::string_view bytes,
                                            const std::string& name,
                                            const S19_Warning_Sink& on_warning = {});

// A whole program file: the S0 sections first and, when they are sound, the
// records. result 0 success; 6 the S0 sections failed (records not read);
// 4 the records were refused (records.error_text). error_text is that of the
// failing part.
struct S19_Program {
    int16_t result = 0;
    std::string error_text;
    S0_Sections_Result s0;
    S19_Read_Result records;
};
S19_Program Read_S19_Program(int16_t mcu_type, const std::string& path,
                             const S19_Warning_Sink& on_warning = {});
S19_Program Read_S19_Program_From_Bytes(int16_t mcu_type, std::string_view bytes,
                                        const std::string& name,
                                        const S19_Warning_Sink& on_warning = {});

// 447 + hex(start) + "-" + hex(start + length) + " " + allowed_text, in
// upper-case hex without leading zeros.
std::string Ignored_Range_Text(uint32_t start, uint32_t length, const std::string& allowed_text);

// The address windows the reader of mcu_type keeps data in, as text
// ("1080 - 13FF, 1900 - BDFF"); "" for a type without a reader.
std::string S19_Windows_Text(int16_t mcu_type);
