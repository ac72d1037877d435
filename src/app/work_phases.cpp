#include "app/app.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"
#include "script/script_reader.h"

int16_t Script_Run(std::string& detail) {
    // The reader prints its own messages; the detail text stays as the CAN
    // start left it.
    (void)detail;
    PrintLine(GetLngText(260) + "\r\n", false);
    std::string log_text;
    int16_t from_s19 = 0;
    if (Read_Script_File(Settings().ScriptFile, log_text, from_s19) != 0) return 65;
    // Running the table comes with the executor; until then a script that
    // reads cleanly stops as aborted rather than pretending it ran.
    return 2;
}
