#pragma once
// Common set-up for in-process tests: every module state fresh, the language
// fixed, console output captured.

#include <string>

#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/program_image.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/run_result.h"
#include "console/console.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"
#include "script/script_state.h"
#include "support/writable_state.h"

struct Test_Env {
    std::string out;
    explicit Test_Env(int16_t language = 2) { Reset(language); }
    // Every state fresh again, the captured output emptied.
    void Reset(int16_t language = 2) {
        out.clear();
        Messages_Reset();
        Messages_Writable().LngId = language;
        Console_Reset();
        Console_Writable().capture = &out;
        Run_Reset();
        CmdLine_Reset();
        Flasher_Reset();
        Ids_Reset();
        S0_Sections_Reset();
        S19_Reader_Reset();
        Scripts_Reset();
    }
    ~Test_Env() { Console_Writable().capture = nullptr; }
};
