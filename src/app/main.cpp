#include <string>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "messages/messages.h"

int main(int argc, char** argv) {
    // The shell has split the arguments already; their joined text serves
    // only the language search.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string raw;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) raw += ' ';
        raw += args[i];
    }
    Messages().raw_arguments = raw;
    try {
        Run_Main(args);
    } catch (...) {
        // Even the finish failed: no result line, but never exit code 0.
        Console().ExitCode = kResultAborted;
    }
    ConsoleTerminate();
}
