#include "bootloader/mcu_types.h"

#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "common/run_result.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

// The deployment's product names live in the settings file beside the
// executable, so that a deployment can name its HCS12 products without a
// rebuild: [McuTypes] Hcs12Names=NAME1,NAME2,...
constexpr const char* kSection = "McuTypes";

}  // namespace

std::vector<std::string> Mcu_Type_Names() {
    std::vector<std::string> names = {"HCS12"};
    const std::string list = Platform_Ini_Read_String(Settings_File_Path(), kSection, "Hcs12Names", "");
    if (list.empty()) return names;
    for (const std::string& item : Split(list, ",")) {
        std::string t = Trim_Spaces(item);
        if (!t.empty()) names.push_back(t);
    }
    return names;
}

std::string Mcu_Type_Script_Name(int type) {
    if (type == 2) return Platform_Ini_Read_String(Settings_File_Path(), kSection, "Type2Name", "HCS08");
    if (type == 4) return Platform_Ini_Read_String(Settings_File_Path(), kSection, "Type4Name", "HCS12X");
    return "";
}

void Determine_Mcu_Type() {
    Flasher_State& f = Flasher_Writable();
    const int16_t index = Flasher().ModuleIndex;
    const uint8_t b = (index >= 0 && index < kModuleRows) ? f.Module_Table[static_cast<size_t>(index)].Mcu_Byte : 0;
    if (b >= 1 && b <= 254) {
        f.Mcu_Type = b == 2 ? kMcuHcs12 : b == 3 ? kMcuHcs08Dz128 : kMcuHcs08;
        return;
    }
    const std::string& line = f.Module_Table[0].Line;
    // 1-based positions as the line is read: the designation lies between
    // " SW:" + 8 and the following " : ".
    const size_t sw = line.find(GetLngText(347));
    const size_t start = sw == std::string::npos ? 8 : sw + 1 + 8;
    size_t end = 0;
    if (start >= 1 && start - 1 <= line.size()) {
        size_t e = line.find(" : ", start - 1);
        end = e == std::string::npos ? 0 : e + 1;
    }
    if (line.find("HCS12_Selected") != std::string::npos) {
        f.Mcu_Type = kMcuHcs12;
        return;
    }
    for (const std::string& name : Mcu_Type_Names()) {
        if (start < 1 || start - 1 > line.size()) break;
        size_t p = line.find(name, start - 1);
        const size_t pos = p == std::string::npos ? 0 : p + 1;
        if (pos > start && pos < end) {
            f.Mcu_Type = kMcuHcs12;
            return;
        }
    }
    f.Mcu_Type = kMcuHcs08;
}

std::string Module_Error_Text(int16_t code) {
    static const char* const kTexts[] = {
        "ERR_OK - OK",
        "ERR_SPEED - This device does not work in the active speed mode.",
        "ERR_RANGE - Parameter out of range.",
        "ERR_VALUE - Parameter of incorrect value.",
        "ERR_OVERFLOW - Timer overflow.",
        "ERR_MATH - Overflow during evaluation.",
        "ERR_ENABLED - Device is enabled.",
        "ERR_DISABLED - Device is disabled.",
        "ERR_BUSY - Device is busy.",
        "ERR_NOTAVAIL - Requested value or method not available.",
        "ERR_RXEMPTY - No data in receiver.",
        "ERR_TXFULL - Transmitter is full. */",
        "ERR_BUSOFF - Bus not available.",
        "ERR_OVERRUN  - Overrun error is detected.",
        "ERR_FRAMING - Framing error is detected.",
        "ERR_PARITY - Parity error is detected.",
        "ERR_NOISE - Noise error is detected.",
        "ERR_IDLE - Idle error is detected.",
        "ERR_FAULT - Fault error is detected.",
        "ERR_BREAK - Break char is received during communication.",
        "ERR_CRC - CRC error is detected.",
        "ERR_ARBITR - A node losts arbitration. This error occurs if two nodes start transmission "
        "at the same time.",
        "ERR_PROTECT - Protection error is detected.",
        "ERR_UNDERFLOW - Underflow error is detected.",
        "ERR_UNDERRUN - Underrun error is detected.",
        "ERR_COMMON - Common error of a device.",
        "ERR_LINSYNC - LIN synchronization error is detected.",
    };
    if (code < 0 || code > 26) return "Error Text not found.";
    return kTexts[code];
}
