#pragma once
// Reads a script (a text file of commands, or the script section of an s19
// file) into Scripts().Table, checking every line before anything runs.

#include <cstdint>
#include <string>

#include "script/script_state.h"

inline constexpr int16_t kScriptReadOk = 0;
// The file is missing or unreadable, or a line is faulty.
inline constexpr int16_t kScriptReadFailed = 6;
// The script has no lines.
inline constexpr int16_t kScriptReadEmpty = 7;

// Limits of a script: longer lines or more lines are refused at reading.
inline constexpr size_t kMaxScriptLineLength = 4096;
inline constexpr size_t kMaxScriptLines = 1000000;

// Reads path into the table (emptied first; on failure it keeps the lines
// read so far). A path ending in ".S19" is read as an s19 file whose S0
// lines carry the script; from_s19 tells which. Every message goes out
// through Print_And_Log, so log_text gets a copy; reason gets the last
// message of a failed reading as one line.
int16_t Read_Script_File(const std::string& path, std::string& log_text, int16_t& from_s19,
                         std::string& reason);
int16_t Read_Script_File(const std::string& path, std::string& log_text, int16_t& from_s19);

// The parts of a path: the separator is "/" when the path holds one, else
// "\", so Windows paths written in a script keep working on either system.
std::string Path_Directory_Part(const std::string& path);
std::string Path_File_Part(const std::string& path);
