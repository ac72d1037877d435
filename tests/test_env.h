#pragma once
// Common set-up for in-process tests: every module state fresh, the language
// fixed, console output captured.

#include <string>

#include "app/run_state.h"
#include "bootloader/flasher.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"

struct Test_Env {
    std::string out;
    explicit Test_Env(int16_t language = 2) {
        Messages_Reset();
        Messages().LngId = language;
        Console_Reset();
        Console().capture = &out;
        Run_Reset();
        CmdLine_Reset();
        Flasher_Reset();
    }
    ~Test_Env() { Console().capture = nullptr; }
};
