#pragma once
// Module memory (EEPROM) access: reads are free, writes open an area with its
// access code and close it with the end request. All assume the module has
// been addressed. Results: 0 success, 1 time-out, 5 refused by the module.

#include <cstdint>
#include <string>
#include <vector>

// Memory_Area values of the writes.
inline constexpr int16_t kAreaStandard = 0;
inline constexpr int16_t kAreaSettings = 100;
inline constexpr int16_t kArea2 = 2;
inline constexpr int16_t kArea3 = 3;

// Reads count bytes from start in requests of up to 8. bytes[0] is the byte
// at start. An answer of the wrong length leaves its positions as they were
// and the read goes on. A refusal on Id_Answer gives 5; a missing answer 1
// (message 475 + trace of the request).
int16_t read_HCS08_EEPromdaten_Bytefeld(int32_t start, std::vector<uint8_t>& bytes, int32_t count,
                                        int16_t retries, int16_t quiet, std::string& error_text);

// Reads count characters; 00h and FFh (empty memory) read as blanks. Does not
// listen for refusals, so a refused read times out (message 476). 0 or 1.
int16_t read_HCS08_EEPromdaten(int32_t start, std::string& text, int32_t count, int16_t retries,
                               int16_t quiet, std::string& error_text);

// Writes count bytes from start in data frames of up to 6. An error answer
// (data byte 2 = 1) gives 5 with the module error text of data byte 4; the
// end request is still sent. Time-outs give 1 (messages 491, 492, 493).
int16_t save_HCS08_EEPromdaten_Bytefeld(int32_t start, const std::vector<uint8_t>& bytes,
                                        int16_t count, int16_t area, int16_t retries,
                                        int16_t quiet, std::string& error_text);

// Writes the first count characters of text, one byte each. An error
// acknowledgement (data byte 2 = 1) gives 5 with the module error text, as
// for the byte writes. Time-outs give 1 (messages 477, 478, 479).
int16_t save_HCS08_EEPromdaten(int32_t start, const std::string& text, int32_t count,
                               int16_t area, int16_t retries, int16_t quiet,
                               std::string& error_text);

// Size of a type name ("INTEGER" 2, "LONG" 4, "CHAR"/"BYTE" 1, other 0),
// without regard to case.
int Typed_Size(const std::string& type_name);

// Reads a number of the type's size, most significant byte first unless
// little_endian. A 16-bit destination takes 8000h..FFFFh as negative.
int16_t Read_Typed_Value(int32_t address, int16_t& value, const std::string& type_name,
                         int16_t retries, int16_t quiet, std::string& error_text,
                         int16_t little_endian);
int16_t Read_Typed_Value(int32_t address, int32_t& value, const std::string& type_name,
                         int16_t retries, int16_t quiet, std::string& error_text,
                         int16_t little_endian);
// Writes a number of the type's size (most significant byte first unless
// little_endian) into the given area.
int16_t Write_Typed_Value(int32_t address, int64_t value, const std::string& type_name,
                          int16_t area, int16_t retries, int16_t quiet, std::string& error_text,
                          int16_t little_endian);

// 0..65535 to -32768..32767.
int16_t Unsigned_To_Integer(int64_t v);
// v divided by 2^s, unsigned; 0 for s outside 0..31.
uint32_t Unsigned_Shift_Right(int64_t v, int s);
