#pragma once
// The run from start to exit code: banner, the three phases, the result line.

#include <cstdint>
#include <string>
#include <vector>

// The version as shown: "V1.37.0" would show as "V1.37".
std::string VersionText(const std::string& version_constant);

// The text of a result code for the final line; codes without an entry give
// message 444.
std::string ExitCodeText(int16_t code, const std::string& detail, const std::string& index_list);

// The whole run for the given arguments (without the program name). Prints
// everything and returns the exit code; does not end the process.
int32_t Run_Main(const std::vector<std::string>& args);

// Finish: closes the channel, prints the result line and returns the exit code.
int32_t Finish(int16_t result, std::string detail, const std::string& index_list);

// The CAN start phase: opens slot 0 of the chosen interface kind. 0 = open.
int16_t CAN_Start_Phase(std::string& detail, std::string& index_list);
// Closes slot 0; safe when it never opened.
void CAN_Close_Phase();

// One poll of the run loops: pending events, then a sleep until a frame is
// ready for the next step, ms have passed, or a console control event.
void Poll(uint32_t ms);

// The work phases.
int16_t Scan_And_Download_Run(std::string& detail);
int16_t Script_Run(std::string& detail);
