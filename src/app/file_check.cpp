#include <algorithm>

#include "app/app.h"
#include "can/baud_rates.h"
#include "cli/cmdline.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"
#include "program_files/s19_records.h"

namespace {

std::string Mcu_Name(int16_t mcu_type) {
    switch (mcu_type) {
        case kS19McuHcs08: return "HCS08";
        case kS19McuHcs12: return "HCS12";
        case kS19McuHcs08Dz128: return "HCS08DZ128";
        default: return std::to_string(mcu_type);
    }
}

std::string List_Text(const std::vector<std::string>& items) {
    if (items.empty()) return GetLngText(1173);
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The commands of the file's script sections, as the script reader splits
// them; a file whose S0 lines cannot be read has none (the sections' own
// check has already judged those lines).
std::vector<std::string> Script_Commands(const std::string& path) {
    std::vector<std::string> commands;
    std::vector<std::string> s0_lines;
    if (Read_S0_Lines(path, s0_lines) != 0) return commands;
    for (const std::string& s0 : s0_lines) {
        std::string text;
        if (Decode_S0_Line(s0, text, "S0") != 0) return {};
        if (!Starts_With(text, kScriptMarker)) continue;
        for (const std::string& piece : Split(text.substr(kScriptMarker.size()), ";")) {
            const std::string command = Trim_Spaces(piece);
            if (!command.empty()) commands.push_back(command);
        }
    }
    return commands;
}

}  // namespace

int16_t File_Check_Run(std::string& detail) {
    const CmdLineSettings& s = Settings();
    const int16_t mcu = s.CheckMcu;
    // A script alone satisfies the command line, not the check.
    if (s.S19File.empty()) return kResultNoS19File;
    PrintLine(GetLngText(1162) + Mcu_Name(mcu) + ": " + s.S19File, true);
    PrintLine(GetLngText(1165) + S19_Windows_Text(mcu), true);

    // The same reading a download does before it erases: the S0 sections,
    // then the records with the microcontroller's reader.
    const S19_Program program = Read_S19_Program(mcu, s.S19File);
    const S19_Read_Result& records = program.records;
    for (const std::string& warning : records.warnings) PrintWarning(warning, 1);
    if (program.result != 0) {
        detail = program.error_text;
        return kResultS19Read;
    }

    // The file's records only: the HCS12 image ends with a count record the
    // reader made (an S1 at 4000h) and the end record, neither of them
    // the file's data.
    size_t file_records = records.image.size();
    if (mcu == kS19McuHcs12 && file_records >= 2) file_records -= 2;
    int32_t kept = 0;
    int64_t data_bytes = 0;
    for (size_t i = 0; i < file_records; ++i) {
        const S19_Record& rec = records.image[i];
        if (rec.size() < 3 || rec[0] != 'S' || rec[1] < '1' || rec[1] > '3') continue;
        const int address_bytes = rec[1] - '0' + 1;
        ++kept;
        data_bytes += std::max(0, static_cast<int>(rec[2]) - address_bytes - 1);
    }
    PrintLine(GetLngText(1163) + std::to_string(kept) + GetLngText(1164) + std::to_string(data_bytes),
              true);
    PrintLine(GetLngText(1166) + std::to_string(records.warnings.size()), true);

    const S0_Sections_State& s0 = program.s0.sections;
    PrintLine(GetLngText(1167) + List_Text(s0.Allowed_Part_Numbers), true);
    PrintLine(GetLngText(1168) + List_Text(s0.Allowed_Drawing_Numbers), true);
    PrintLine(GetLngText(1169) + List_Text(s0.Allowed_Indexes), true);
    PrintLine(GetLngText(1170) +
                  (s0.Program_Baud == -1 ? GetLngText(1173) : Baud_Name(s0.Program_Baud)),
              true);
    const std::vector<std::string> script = Script_Commands(s.S19File);
    PrintLine(GetLngText(1171) + std::to_string(script.size()) + GetLngText(1172), true);
    for (const std::string& command : script) PrintLine("    " + command, true);
    return 0;
}
