#pragma once
// The one part of reading the settings file that differs between systems:
// finding a key's text. Not for use outside src/platform.

#include <string>

// The text of key in [section] of the INI file at path, without blanks
// around it; false when the file, the section or the key is missing.
// Section and key names match without regard to case.
bool Platform_Ini_Find(const std::string& path, const std::string& section, const std::string& key,
                       std::string& value);
