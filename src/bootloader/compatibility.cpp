/*
 * Checks a program file against the selected module. Run_Compatibility_Checks first prints two
 * warnings that do not end the check: an old HCS08 bootloader when the 1080h-13FFh range is used,
 * and a bus rate that differs from the file's. Unless the check is switched off or the file allows
 * no numbers, it then reads the number and index from module memory. Check_Module_Number compares
 * them with the file's lists, and Parse_Index_List expands index ranges.
 */
#include "bootloader/compatibility.h"

#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/memory.h"
#include "bootloader/program_image.h"
#include "bootloader/settings.h"
#include "can/baud_rates.h"
#include "common/run_result.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"

int16_t Parse_Index_List(const std::string& text, std::vector<std::string>& items) {
    items.clear();
    for (const std::string& item : Split(text, ",")) {
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (item.size() > 2) return 6;
            items.push_back(To_Upper(item));
            continue;
        }
        // A range must be one character, a dash, then one character: "A-C" passes, while "AB-C" or
        // "A-" returns 6.
        if (item.size() != 3 || dash != 1) return 6;
        const char from = item[0], to = item[2];
        // The range is compared before upper-casing, so "a-C" fails because 'C' sorts below 'a',
        // and "C-E" yields C, D, E.
        if (to < from) return 6;
        for (int c = from; c <= to; ++c) items.push_back(To_Upper(std::string(1, static_cast<char>(c))));
    }
    return 0;
}

int16_t Check_Module_Number(const std::vector<std::string>& allowed_numbers, const std::string& number,
                            const std::vector<std::string>& allowed_indexes, const std::string& index,
                            std::string& expected) {
    bool number_found = false;
    for (const std::string& a : allowed_numbers)
        if (a == number) number_found = true;
    // With no allowed indexes any index passes. A module index that parses as a list matches when
    // any of its items is allowed; an empty or malformed one is compared whole.
    bool index_found = true;
    if (!allowed_indexes.empty()) {
        index_found = false;
        std::vector<std::string> items;
        if (!index.empty() && Parse_Index_List(index, items) == 0) {
            for (const std::string& a : allowed_indexes)
                for (const std::string& it : items)
                    if (a == it) index_found = true;
        } else {
            for (const std::string& a : allowed_indexes)
                if (a == index) index_found = true;
        }
    }
    if (number_found && index_found) return 0;
    expected = Join(allowed_numbers, ", ");
    if (!allowed_indexes.empty()) expected += " [" + Join(allowed_indexes, ", ") + "]";
    return 6;
}

Check_Outcome Run_Compatibility_Checks(std::string& read_error) {
    auto M = [](int16_t n) { return GetLngText(n); };
    const Flasher_State& f = Flasher();
    const S0_Sections_State& s0 = S0_Sections();
    const int16_t row = Flasher().ModuleIndex;
    // The version is byte 6 of the selected row's stored answer. A row outside the table gives 0,
    // which the next test treats as below 62.
    const int version = (row >= 0 && row < kModuleRows) ? f.Module_Table[static_cast<size_t>(row)].Answer[6] : 0;

    if (version < 62 && S19_Reader().S19_Uses_1080_13FF == 1 && f.Mcu_Type == kMcuHcs08) {
        PrintLine("\r\n\r\n" + M(514) + std::to_string(version) + ".\r\n", true);
    }
    const int32_t peak = CAN_Layer().PeakBaudRate;
    if (s0.Program_Baud >= 0 && s0.Program_Baud != peak) {
        PrintLine("\r\n\r\n" + M(540) + Baud_Name(peak) + M(541) + Baud_Name(s0.Program_Baud) + M(542) +
                      "\r\n",
                  true);
    }
    if (Flasher().Ignore_Module_Check || (s0.Allowed_Drawing_Numbers.empty() && s0.Allowed_Part_Numbers.empty()))
        return kCheckNotMade;

    Flasher_Writable().Check_Done = 1;
    // Drawing numbers take precedence, and part numbers are read only when the file lists no
    // drawing numbers. The number field is 12 bytes long and the index 2 bytes.
    const bool drawing = !s0.Allowed_Drawing_Numbers.empty();
    std::string number, index;
    if (read_HCS08_EEPromdaten(drawing ? kAddrDrawingNumber : kAddrPartNumber, number, 12, 1, 0,
                               read_error) != 0 ||
        read_HCS08_EEPromdaten(kAddrHwVersion, index, 2, 1, 0, read_error) != 0) {
        return kCheckReadFailed;
    }
    number = Trim_Spaces(number);
    index = Trim_Spaces(index);
    // The module's index is shown in brackets only when the file restricts indexes.
    const std::string index_text = s0.Allowed_Indexes.empty() ? "" : " [" + index + "]";
    std::string expected;
    const std::vector<std::string>& allowed = drawing ? s0.Allowed_Drawing_Numbers : s0.Allowed_Part_Numbers;
    if (Check_Module_Number(allowed, number, s0.Allowed_Indexes, index, expected) == 0) {
        // Only a matching part number is announced; a matching drawing number passes without a
        // message.
        if (!drawing) PrintLine("\r\n" + M(1229) + number + index_text + M(1230) + "\r\n\r\n", true);
        return kCheckPassed;
    }
    if (drawing) {
        PrintLine("\r\n\r\n" + M(517) + "\r\n\r\n" + M(384) + number + index_text + "\r\n" + M(385) +
                      expected + "\r\n\r\n" + M(518),
                  true);
    } else {
        PrintLine("\r\n\r\n" + M(521) + "\r\n\r\n" + M(387) + number + index_text + "\r\n" + M(388) +
                      expected + "\r\n\r\n" + M(522),
                  true);
    }
    return kCheckMismatch;
}
