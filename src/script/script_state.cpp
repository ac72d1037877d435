#include "script/script_state.h"

#include "console/console.h"
#include "script/script_state_writable.h"

Script_State& Scripts_Writable() {
    static Script_State state;
    return state;
}

const Script_State& Scripts() { return Scripts_Writable(); }

void Scripts_Reset() { Scripts_Writable() = Script_State{}; }

void Print_And_Log(const std::string& text, std::string& log_text) {
    PrintLine(text, false);
    Scripts_Writable().Script_Log_Text += text;
    log_text += text;
}
