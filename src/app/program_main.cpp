#include "app/app.h"

#include <string>
#include <vector>

#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"

void Program_Main(int argc, char** argv) {
    // First of all: a Ctrl-C, SIGTERM or SIGHUP from the first moment on
    // ends the run as the user's abort, with its result line, instead of
    // killing it unreported or being lost before the handler is there.
    Console_Install_Control_Handler();
    // Before anything opens a descriptor: a closed standard output must not
    // become the bus connection.
    Platform_Keep_Standard_Descriptors();
    // Where the system splits the arguments, their joined text serves the
    // language search; where it hands over one text, the program splits it
    // by its own rules and searches that text as typed.
    Platform_Command_Line line = Platform_Get_Command_Line(argc, argv);
    Set_Program_Name(Platform_Program_Name(argc, argv));
    std::vector<std::string> args;
    std::string raw;
    if (line.split) {
        args = std::move(line.args);
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) raw += ' ';
            raw += args[i];
        }
    } else {
        raw = line.text;
        args = SplitCommandLine(raw);
    }
    Messages_Set_Arguments(raw);
    try {
        Run_Main(args);
    } catch (...) {
        // Even the finish failed: no result line, but never exit code 0.
        Console_Set_Exit_Code(kResultAborted);
    }
    ConsoleTerminate();
}
