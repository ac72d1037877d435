#pragma once
// Reading an s19 file into the program image that a download sends. Each
// microcontroller family has its own reader: the record types it takes, the
// address windows it may program and the records the image must hold. Data
// outside the windows is dropped with a warning on the console.

#include <cstdint>
#include <string>
#include <vector>

// One record of the image: the two type characters ("S1", "S2", "S3", "S8",
// "S9") followed by the record's bytes as the line writes them (count,
// address, data, checksum).
using S19_Record = std::vector<uint8_t>;

// The largest image index; the download addresses records with 16 bits.
inline constexpr int32_t kS19ImageMaxIndex = 32767;

struct S19_Reader_State {
    // The records in file order, then the end record (HCS12: the count record
    // and then the end record). Replaced by every read; a failed read leaves
    // what it had read so far, so callers must not send it.
    std::vector<S19_Record> S19_Image;
    // Index of the end record; 0 when none was stored.
    int16_t S19_Image_Last = 0;
    // 1 when the HCS08 reader kept a record inside 1080h-13FFh.
    int16_t S19_Uses_1080_13FF = 0;
    // Path of the file last read successfully.
    std::string S19_Current_File;
};

S19_Reader_State& S19_Reader();
void S19_Reader_Reset();

// Reads a file for the selected module and, on success, puts the download
// into its start state (Download_Start_State).
// In: path. Out: error_text (set on failure). Result: that of Open_s19_File.
int16_t Load_S19_File(const std::string& path, std::string& error_text);

// The download's start state after a successful load: FlasherMode 5,
// FlasherStepNo 0, progress display not started.
void Download_Start_State();

// Reads the S0 sections and then the records with the reader of
// Flasher().Mcu_Type (2 HCS08, 3 HCS12(X), 6 HCS08DZ128).
// In/out: path (unchanged). Out: error_text.
// Result 0: S19_Image is ready and S19_Current_File = path.
// Result 4: empty path (error_text unchanged); 399 + path when the file does
//   not exist; "Mcu_Type n" + 472 for a type that has no reader; a reader's
//   failure with its message.
// Result 6: the S0 sections failed (Read_S0_Sections' message); no reader ran.
int16_t Open_s19_File(std::string& path, std::string& error_text);

// The three readers. In: path. Out: error_text (set on failure).
// Each fills S19_Image and S19_Image_Last, verifies every record it reads
// (data and end records: hex digits, count byte against the line length, and
// checksum) and prints a warning for every run of contiguous ignored records.
// Result 0 on success, 4 on failure. Messages, first match wins:
//   HCS08: S2/S3 line 379+path+380; bad record in line N 377+N+378;
//          no end record after a kept data record 381+path+382.
//   HCS08DZ128: a line other than S0, S1, S2, S8, S9 (blank lines too)
//          508+path+509; bad record 506+N+507; no end record after a kept data
//          record 510+path+511; no S2 line 512.
//   HCS12: bad record 400+N+401; no S2 line 402+path+414; no end record
//          403+path+404.
//   All: a file that cannot be opened or read 429+path; more records than the
//          16-bit index holds 429+path+" (S19_Image > 32767)". The HCS12
//          reader also shows these two in a message box.
// N is the 1-based line number in the file.
int16_t Read_S19_File_HCS08(const std::string& path, std::string& error_text);
int16_t Read_S19_File_HCS08DZ128(const std::string& path, std::string& error_text);
int16_t Read_S19_File_HCS12x(const std::string& path, std::string& error_text);

// 447 + hex(start) + "-" + hex(start + length) + " " + allowed_text, in
// upper-case hex without leading zeros.
std::string Ignored_Range_Text(uint32_t start, uint32_t length, const std::string& allowed_text);
