#include "bootloader/settings.h"

#include <vector>

#include "bootloader/memory.h"
#include "common/text.h"

uint16_t Complement_Pair(uint8_t b) { return static_cast<uint16_t>((255 - b) * 256 + b); }

std::array<uint8_t, 6> Bootloader_Id_Bytes(int32_t base, int32_t ext, int32_t nibble) {
    const uint32_t u = static_cast<uint32_t>(base);
    std::array<uint8_t, 6> b{};
    b[0] = static_cast<uint8_t>(nibble * 16 + (ext > 0 ? 1 : 0));
    b[1] = static_cast<uint8_t>(u >> 24);
    b[2] = static_cast<uint8_t>(u >> 16);
    b[3] = static_cast<uint8_t>(u >> 8);
    b[4] = static_cast<uint8_t>(u);
    const unsigned sum = b[0] + b[1] + b[2] + b[3] + b[4];
    b[5] = static_cast<uint8_t>(255 - (sum % 256));
    return b;
}

int16_t Write_Setting_Module_Name(const std::string& name, std::string& error_text) {
    return save_HCS08_EEPromdaten(kAddrModuleName, Utf8_Fit(name, kModuleNameLength),
                                  kModuleNameLength, kAreaSettings, 1, 0, error_text);
}

int16_t Write_Setting_Hw_Bootloader_Pin(int32_t port, int32_t bit, bool active,
                                        std::string& error_text) {
    const uint8_t b = active ? static_cast<uint8_t>((port & 0x0F) * 16 + (bit & 0x0F)) : 0;
    return Write_Typed_Value(kAddrHwBootloaderPin, Complement_Pair(b), "INTEGER", kAreaSettings, 1,
                             0, error_text, 0);
}

int16_t Write_Setting_Baud(int32_t baud_number, std::string& error_text) {
    return Write_Typed_Value(kAddrBaud, Complement_Pair(static_cast<uint8_t>(baud_number & 0xFF)),
                             "INTEGER", kAreaSettings, 1, 0, error_text, 0);
}

int16_t Write_Setting_Bootloader_Id(int32_t base, int32_t ext, int32_t nibble,
                                    std::string& error_text) {
    const std::array<uint8_t, 6> b = Bootloader_Id_Bytes(base, ext, nibble);
    return save_HCS08_EEPromdaten_Bytefeld(kAddrBootloaderId, std::vector<uint8_t>(b.begin(), b.end()),
                                           6, kAreaSettings, 1, 0, error_text);
}
