#include "script/script_state.h"

#include "console/console.h"

Script_State& Scripts() {
    static Script_State state;
    return state;
}

void Scripts_Reset() { Scripts() = Script_State{}; }

void Print_And_Log(const std::string& text, std::string& log_text) {
    PrintLine(text, false);
    Scripts().Script_Log_Text += text;
    log_text += text;
}
