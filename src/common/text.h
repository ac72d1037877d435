#pragma once
// Text helpers shared by every subsystem. Internal text is UTF-8; module
// memory and S-record payloads are one byte per character (Latin-1), so the
// conversions between the two live here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes taken as Latin-1 characters, returned as UTF-8.
std::string Latin1_To_Utf8(std::string_view bytes);
// Bytes in Windows code page 1252 as UTF-8: Latin-1 with the typographic
// characters of 80h-9Fh (euro sign, curly quotes, dashes); its five unused
// codes stay the control characters of the same number, as Windows maps them.
std::string Cp1252_To_Utf8(std::string_view bytes);

// What a text file's first bytes say of its encoding. Windows editors write
// UTF-16 ("Unicode" in Notepad) with a byte-order mark; the unmarked kinds
// are guessed from the NUL bytes that every other byte of such a text holds,
// and serve only to name the encoding of a file that cannot be read.
enum class Text_Encoding { Bytes, Utf16_Le, Utf16_Be, Utf16_Le_Unmarked, Utf16_Be_Unmarked };
// head: the file's first bytes (a few hundred suffice).
Text_Encoding Text_Encoding_Of(std::string_view head);
// "UTF-16 LE", "UTF-16 BE" or "8-bit".
const char* Text_Encoding_Name(Text_Encoding encoding);

// UTF-16 code units to UTF-8, one unit at a time, for text read piecewise.
// A surrogate without its partner becomes U+FFFD, so the result is always
// valid UTF-8.
class Utf16_Decoder {
public:
    void Take(uint16_t unit, std::string& out);
    // Ends the text: a high surrogate still waiting for its partner.
    void Finish(std::string& out);

private:
    uint32_t high_ = 0;
};
// Whole UTF-16 bytes (without their byte-order mark) as UTF-8.
std::string Utf16_To_Utf8(std::string_view bytes, bool big_endian);

// UTF-8 text as one byte per character. Characters above U+00FF (which no
// module memory can hold) become '?'. Malformed sequences are taken byte-wise.
std::string Utf8_To_Latin1(std::string_view text);

// Number of characters (code points) of a UTF-8 text.
size_t Utf8_Length(std::string_view text);

// The text cut or padded with blanks to exactly n characters.
std::string Utf8_Fit(std::string_view text, size_t n);

// ASCII upper case; other characters unchanged.
std::string To_Upper(std::string_view text);

// Blanks (code 32 only) removed at both ends.
std::string Trim_Spaces(std::string_view text);
// Characters of code 32 or less (blanks, tabs, line ends, control codes)
// removed at both ends: for texts out of driver buffers and script fields.
std::string Trim_Blanks(std::string_view text);
// The text before its first NUL (a fixed-size driver buffer).
std::string Cut_At_Nul(std::string_view text);
// The last n characters of "00000000" + text ("" for n <= 0).
std::string Zero_Pad(std::string_view text, int16_t n);
// The text preceded by blanks up to width characters; a longer text stays
// as it is.
std::string Right_Align(std::string_view text, size_t width);

// Splits at every occurrence of sep; an empty text gives one empty item.
std::vector<std::string> Split(std::string_view text, std::string_view sep);
// The items with sep between them.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

bool Starts_With(std::string_view text, std::string_view prefix);
bool Ends_With_Ci(std::string_view text, std::string_view suffix);

// Upper-case hexadecimal without leading zeros ("0" for 0).
std::string Hex_Upper(uint32_t value);

// A strict decimal number: optional surrounding blanks, optional sign, digits
// with an optional fraction. Accepts what a user writes for a count or an
// index; rejects hexadecimal, exponents and trailing text.
bool Parse_Decimal(std::string_view text, double& value);

// Rounds to the nearest integer, a half to the even neighbour.
double Round_Half_Even(double value);

// The whole part of value as a 64-bit integer, held at the nearest end of
// the 64-bit range when it lies beyond it (0 for not-a-number). Every
// conversion of a number read from input goes through here, so that no
// digit string can make the conversion undefined.
int64_t Saturating_Int64(double value);

// 1 to 8 hexadecimal digits (either case), nothing else.
bool Parse_Hex32(std::string_view text, uint32_t& value);

// Reads a decimal number the way a lenient reader does: leading blanks are
// skipped and reading stops at the first character that cannot continue the
// number. "2 /S19_FILE x" gives 2, "x" gives 0, "83.5k" gives 83.5.
double Leading_Number(std::string_view text);

// A Windows command line without the program's own name, as the system's
// start-up code reads it: a name that begins with a double quote runs to the
// next double quote (names cannot hold one), any other to the first blank or
// tab. Whatever follows is the program's argument text, kept as written.
std::string_view After_Program_Name(std::string_view command_line);
