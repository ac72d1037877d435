#pragma once
// Runs the script table line by line as a step function beside the flasher
// state machine: the run loop calls Script_Step while ScriptActive is not 0
// and drives FlasherStep whenever a line has started a SCAN or a download.

#include <cstdint>
#include <string>

// ScriptActive values.
inline constexpr int16_t kScriptIdle = 0;
inline constexpr int16_t kScriptRunLine = 1;
inline constexpr int16_t kScriptScanning = 2;
inline constexpr int16_t kScriptWaiting = 3;
inline constexpr int16_t kScriptDownloading = 4;
inline constexpr int16_t kScriptAwaitingFrame = 5;

// Saves the settings the script may change, sets the default bootloader
// identifier 1FFFFFFX, starts at line 0 and empties the log text.
void Script_Startup();

// Sleeps as long as the running line leaves nothing to do: not at all when
// a line is due, until the end of a WAIT, until a frame arrives or the time
// of a CAN_READ is up. A console control event ends the sleep. The run loop
// calls it between two steps.
void Script_Idle();

// Runs the next line or checks the running one; at most one line per call.
void Script_Step();

// Ends the script (success -1, failure 0): restores the bootloader
// identifier and the channel's bit rate, writes the log file as LogFile
// asks, and keeps the script's result (Script_Result): 0 after success, 71
// after failure, 70 when the log could not be written.
void End_Script(int16_t success);

// The next line, in state "run a line".
void Next_Line();

// Appends one run's log to path (created when missing); false on failure.
bool Write_Script_Log(const std::string& path);
