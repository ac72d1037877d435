#pragma once
// The run from start to exit code: banner, the three phases, the result line.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"

// The version as shown: "V1.37.0" would show as "V1.37".
std::string VersionText(const std::string& version_constant);

// The text of a result code for the final line; codes without an entry give
// message 444.
std::string ExitCodeText(int16_t code, const std::string& detail, const std::string& index_list);

// The name the program was started by, for the banner and --version.
void Set_Program_Name(const std::string& name);

// The whole run for the given arguments (without the program name). Prints
// everything and returns the exit code; does not end the process. An
// exception that reaches it ends the run through Finish_After_Exception.
int32_t Run_Main(const std::vector<std::string>& args);
// The whole program from main's arguments to the exit code handed to the
// system: the control handler, the arguments as the system hands them
// over, Run_Main and ConsoleTerminate. Never returns.
[[noreturn]] void Program_Main(int argc, char** argv);
// The phases of Run_Main and their finish, without the exception guard.
int32_t Run_Phases(const std::vector<std::string>& args);

// Drops the large tables, then finishes with kResultAborted; the detail
// names an allocation failure as out of memory, else it is what (may be
// null).
int32_t Finish_After_Exception(const char* what, bool out_of_memory);

// Finish: closes the channel, prints the result line, ends the report and
// returns the exit code.
int32_t Finish(int16_t result, std::string detail, const std::string& index_list);
// The detail a result line shows: for success the name of what succeeded
// in the current language, else detail itself.
std::string Result_Detail(int16_t code, const std::string& detail);
// "Programm finshed: 0x.. (..): <text>", and the hint to /? after a failure.
void Print_Result_Line(int16_t code, const std::string& detail, const std::string& index_list);

// Starts the run report when /REPORT names a file: 0, or kResultReportFile
// with the path as detail. Runs before the CAN start, so a report that
// cannot be written costs no bus traffic.
int16_t Report_Start_Phase(const std::vector<std::string>& args, std::string& detail);
// After the result line: writes the report with the run's code and its
// texts. A report that cannot be written turns a success into
// kResultReportFile (its own result line follows); a failed run keeps its
// code and only says so. Returns the exit code.
int16_t Report_End_Phase(int16_t code, const std::string& detail, const std::string& index_list);

// Starts the frame trace when /TRACE names a file: 0, or kResultTraceFile
// with the path as detail. Runs before the CAN start, so a trace that
// cannot be written costs no bus traffic.
int16_t Trace_Start_Phase(std::string& detail);
// /CHECK: reads /S19_FILE with the chosen microcontroller's reader as a
// download would before the erase, prints what it kept and ignored and the
// S0 sections; no driver library, no bus. 0 or 26 with the reason.
int16_t File_Check_Run(std::string& detail);

// The CAN start phase: opens slot 0 of the chosen interface kind. 0 = open.
int16_t CAN_Start_Phase(std::string& detail, std::string& index_list);
// Closes slot 0; safe when it never opened.
void CAN_Close_Phase();

// The work phases.
int16_t Scan_And_Download_Run(std::string& detail);
int16_t Script_Run(std::string& detail);
