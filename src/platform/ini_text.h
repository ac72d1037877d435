#pragma once
// The settings file's text read the way Windows' profile functions read it,
// so that a file written on one system means the same on the other. Pure:
// no file access. Not for use outside src/platform.

#include <string>
#include <string_view>

// Finds key in the first [section] of text, names compared without regard to
// case. What the profile functions accept is accepted here:
// - a UTF-8 byte-order mark before the first line, or UTF-16 (either byte
//   order) behind its byte-order mark, as Notepad's "Unicode" writes it;
// - lines ended by CR LF, LF or CR alone;
// - blanks and tabs around section names, keys, "=" and values;
// - a value in a pair of double or single quotes (the quotes are dropped).
// Only the first section of a name is searched: a key in a second section of
// the same name is not seen, as the profile functions do not see it.
// false when the section or the key is missing.
bool Ini_Find_In_Text(std::string_view text, std::string_view section, std::string_view key,
                      std::string& value);
