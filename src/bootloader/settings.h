#pragma once
// The module memory map and the encodings of the bootloader settings.

#include <array>
#include <cstdint>
#include <string>

// Addresses in module memory (numbers most significant byte first, texts
// padded with blanks, one byte per character).
inline constexpr int32_t kAddrSerial = 0x04;          // 4: device type + 24-bit serial
inline constexpr int32_t kAddrPartNumber = 0x08;      // 12 text
inline constexpr int32_t kAddrDrawingNumber = 0x14;   // 12 text
inline constexpr int32_t kAddrDesignation = 0x20;     // 20 text
inline constexpr int32_t kAddrHwVersion = 0x44;       // 2 text (also the index)
inline constexpr int32_t kAddrMcuType = 0x4E;         // 1 byte
inline constexpr int32_t kAddrBootloaderVersion = 0x53;  // 2 number
inline constexpr int32_t kAddrHwBootloaderPin = 0x57;    // 2 Complement_Pair
inline constexpr int32_t kAddrBaud = 0x5B;               // 2 Complement_Pair
inline constexpr int32_t kAddrBootloaderId = 0x5F;       // 6 Bootloader_Id_Bytes
inline constexpr int32_t kAddrProgramText = 0x6B;        // 20 text
inline constexpr int32_t kAddrModuleName = 0x7F;         // 30 text
inline constexpr int32_t kModuleNameLength = 30;

// (255 - b) * 256 + b: the bytes in memory are 255 - b, then b.
uint16_t Complement_Pair(uint8_t b);

// nibble * 16 + ext flag, the four base bytes, and the ones' complement of
// the low byte of their sum.
std::array<uint8_t, 6> Bootloader_Id_Bytes(int32_t base, int32_t ext, int32_t nibble);

// The settings writes, into the settings area of a module the caller has
// addressed. Results as the memory writes.
int16_t Write_Setting_Module_Name(const std::string& name, std::string& error_text);
int16_t Write_Setting_Hw_Bootloader_Pin(int32_t port, int32_t bit, bool active,
                                        std::string& error_text);
int16_t Write_Setting_Baud(int32_t baud_number, std::string& error_text);
int16_t Write_Setting_Bootloader_Id(int32_t base, int32_t ext, int32_t nibble,
                                    std::string& error_text);
