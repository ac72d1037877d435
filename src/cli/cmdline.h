#pragma once
// The command line: splitting, parsing into CmdLineSettings, the help text,
// and the bootloader identifier's 'X' form.

#include <cstdint>
#include <string>
#include <vector>

#include "can/can_layer.h"

struct CmdLineSettings {
    std::string S19File;
    std::string ModuleSelect;
    int32_t BootloaderID = -1;
    int32_t BootloaderIDExt = -1;
    int32_t BootloaderIDNibble = -1;
    int32_t BaudRate = 0x031C;
    std::string ScriptFile;
    // A file path, or the marker "NO" set by /NOLOG.
    std::string LogFile;
    int16_t Interface = 5;
    // The driver families' keywords given (/SH_NETNUMBER, /CANDEVICE, ...),
    // as their checks stored them; CAN_Setting (can/can_driver.h) reads one
    // with its default.
    CAN_Channel_Settings Channel;
    int16_t IgnoreModuleCheck = 0;
    // /TRACE: the file every CAN frame of the run is written to ("" none).
    std::string TraceFile;
    // /REPORT: the file the run's JSON report is written to ("" none).
    std::string ReportFile;
    // /CHECK: the Mcu_Type whose reader judges /S19_FILE instead of a run
    // on the bus (2 HCS08, 3 HCS12, 6 HCS08DZ128); 0 = no check.
    int16_t CheckMcu = 0;
};

// The interface kinds this build offers (the table of driver families), as
// the exit-80 text names them.
bool Interface_Kind_Offered(double kind);
std::string Offered_Interface_Kinds();

// Read-only: ParseCommandLine alone fills the settings (the tests write them
// through cli/cmdline_writable.h).
const CmdLineSettings& Settings();
void CmdLine_Reset();

// The argument array holds indexes 0..kMaxArgumentIndex (51 arguments).
inline constexpr int kMaxArgumentIndex = 50;

// Splits an argument text the way the Windows command line is written:
// blanks and tabs separate, a double quote starts or ends a quoted argument,
// there is no escape. An empty text gives one empty argument.
std::vector<std::string> SplitCommandLine(const std::string& text);

// Parses the arguments into Settings(). Returns 0 or the first error; the
// detail text names what was wrong, or
// holds the help text for "/?" (144). More than 51 arguments give 52.
int16_t ParseCommandLine(const std::vector<std::string>& args, std::string& detail);

// Reads the 'X' form ("1FFFFFFX"): upper-cases text in place; result 0, 33
// (no X or more than one) or 34 (not hexadecimal). hex_text gets the
// identifier with X as "0", ext 1 when the value is 7FFh or more, nibble the
// number of characters after the X.
int16_t ParseBootloaderId(std::string& text, std::string& hex_text, int32_t& ext,
                          int32_t& nibble);

// The display form with the 'X': 8 positions when ext > 0, else 3.
std::string FormatBootloaderId(const std::string& hex_text, int32_t ext, int32_t nibble);

// The "/?" text in the current language.
std::string Help_Text();

// The options every GNU program answers, and help2man asks for, as the
// first argument: "--help" or "-h" (the help text, exit 0) and "--version"
// (name, version and licence, exit 0). Case matters, as it does there.
enum class Gnu_Option { None, Help, Version };
Gnu_Option Gnu_Option_Of(const std::vector<std::string>& args);
