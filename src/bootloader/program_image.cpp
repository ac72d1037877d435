#include "bootloader/program_image.h"

#include <algorithm>

#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/program_image_writable.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"

static_assert(kS19McuHcs08 == kMcuHcs08 && kS19McuHcs12 == kMcuHcs12 &&
              kS19McuHcs08Dz128 == kMcuHcs08Dz128);

namespace {

S19_Reader_State g_reader;
S0_Sections_State g_s0;

// The warnings are shown as the reader finds them, never gathered first.
void Show_Warning(const std::string& warning) { PrintWarning(warning, 1); }

// Stores a reader's result where the download expects it and shows what the
// reader has to say.
int16_t Take(int16_t mcu_type, S19_Read_Result r, std::string& error_text) {
    for (const std::string& warning : r.warnings) Show_Warning(warning);
    g_reader.S19_Image = std::move(r.image);
    g_reader.S19_Image_Last = r.image_last;
    g_reader.S19_Uses_1080_13FF = r.uses_1080_13ff;
    if (r.result == 0) return 0;
    error_text = r.error_text;
    if (r.box_failure && mcu_type == kMcuHcs12) {
        Platform_Message_Box("Read_S19_File_HCS12x", GetLngText(1231) + "\"" + error_text + "\"", true,
                             Box_Icon::Error);
    }
    return r.result;
}

}  // namespace

const S19_Reader_State& S19_Reader() { return g_reader; }

S19_Reader_State& S19_Reader_Writable() { return g_reader; }

void S19_Reader_Reset() { g_reader = S19_Reader_State{}; }

const S0_Sections_State& S0_Sections() { return g_s0; }

S0_Sections_State& S0_Sections_Writable() { return g_s0; }

void S0_Sections_Reset() { g_s0 = S0_Sections_State{}; }

int16_t Read_S0_Sections(const std::string& path, std::string& error_text) {
    S0_Sections_Result r = Read_S0_Sections_Of(path);
    g_s0 = std::move(r.sections);
    if (r.result != 0) error_text = std::move(r.error_text);
    return r.result;
}

int16_t Read_S19_File_HCS08(const std::string& path, std::string& error_text) {
    return Take(kMcuHcs08, Read_S19_Records(kMcuHcs08, path, Show_Warning), error_text);
}

int16_t Read_S19_File_HCS08DZ128(const std::string& path, std::string& error_text) {
    return Take(kMcuHcs08Dz128, Read_S19_Records(kMcuHcs08Dz128, path, Show_Warning), error_text);
}

int16_t Read_S19_File_HCS12x(const std::string& path, std::string& error_text) {
    return Take(kMcuHcs12, Read_S19_Records(kMcuHcs12, path, Show_Warning), error_text);
}

int16_t Open_s19_File(std::string& path, int16_t mcu_type, std::string& error_text) {
    if (path.empty()) return kFileRefused;
    if (!FileExists(path)) {
        error_text = GetLngText(399) + path;
        return kFileRefused;
    }
    S19_Program program = Read_S19_Program(mcu_type, path, Show_Warning);
    S0_Sections_Writable() = std::move(program.s0.sections);
    if (program.s0.result != 0) {
        error_text = program.error_text;
        return program.result;
    }
    if (mcu_type != kMcuHcs08 && mcu_type != kMcuHcs12 && mcu_type != kMcuHcs08Dz128) {
        error_text = program.error_text;
        return program.result;
    }
    const int16_t result = Take(mcu_type, std::move(program.records), error_text);
    if (result == 0) g_reader.S19_Current_File = path;
    return result;
}

void Download_Start_State() {
    Flasher_State& flasher = Flasher_Writable();
    flasher.Tally = Download_Tally{};
    flasher.Tally.Records = std::min<int32_t>(S19_Reader().S19_Image_Last + 1,
                                              static_cast<int32_t>(S19_Reader().S19_Image.size()));
    flasher.FlasherMode = kFlasherDownload;
    flasher.FlasherStepNo = 0;
    Console_Reset_Progress();
}

int16_t Load_S19_File(const std::string& path, int16_t mcu_type, std::string& error_text) {
    std::string file = path;
    const int16_t result = Open_s19_File(file, mcu_type, error_text);
    if (result == 0) Download_Start_State();
    return result;
}
