#pragma once
// The download's program: the image and the S0 sections of the s19 file it
// sends, read with the readers of program_files/ (which keep nothing). It
// reads the file for the selected module's type, keeps the image where the
// download and its checks find it, prints the warnings about ignored
// addresses and puts the download into its start state.

#include <cstdint>
#include <string>
#include <vector>

#include "program_files/s0_sections.h"
#include "program_files/s19_records.h"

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

// Read-only for every other folder (bootloader/program_image_writable.h for
// the bootloader and the tests).
const S19_Reader_State& S19_Reader();
void S19_Reader_Reset();

// The S0 sections of the file last opened for the download (the module
// check and the program's baud rate).
const S0_Sections_State& S0_Sections();
void S0_Sections_Reset();

// Reads the check and program-data sections of a file into S0_Sections().
// In: path. Out: error_text (set on failure only).
// The lists are emptied and Program_Baud set to -1 first, whatever happens.
// Result and message as Read_S0_Sections_Of.
int16_t Read_S0_Sections(const std::string& path, std::string& error_text);

// Reads a file for a module of mcu_type and, on success, puts the download
// into its start state (Download_Start_State).
// In: path, mcu_type (the selected module's Mcu_Type). Out: error_text (set
// on failure). Result: that of Open_s19_File.
int16_t Load_S19_File(const std::string& path, int16_t mcu_type, std::string& error_text);

// The download's start state after a successful load: FlasherMode 5,
// FlasherStepNo 0, progress display not started.
void Download_Start_State();

// Reads the S0 sections into S0_Sections() and then the records with the
// reader of mcu_type (2 HCS08, 3 HCS12(X), 6 HCS08DZ128) into S19_Reader().
// In/out: path (unchanged). Out: error_text.
// Result 0: S19_Image is ready and S19_Current_File = path.
// Result 4: empty path (error_text unchanged); 399 + path when the file does
//   not exist; a reader's refusal with its message (Read_S19_Records).
// Result 6: the S0 sections failed (Read_S0_Sections' message); no reader ran.
int16_t Open_s19_File(std::string& path, int16_t mcu_type, std::string& error_text);

// One reader into S19_Reader(), with its warnings on the console. In: path.
// Out: error_text (set on failure). Result 0 or 4 as Read_S19_Records; the
// HCS12 reader also shows an unreadable file or too many records in a
// message box titled with its name.
int16_t Read_S19_File_HCS08(const std::string& path, std::string& error_text);
int16_t Read_S19_File_HCS08DZ128(const std::string& path, std::string& error_text);
int16_t Read_S19_File_HCS12x(const std::string& path, std::string& error_text);
