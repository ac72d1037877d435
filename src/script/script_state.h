#pragma once
// The script engine's shared state: the table the reader builds and the
// executor runs, and the text of everything the engine has printed.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "script/script_table.h"

// How a line the executor started has ended so far.
inline constexpr int16_t kLineRunning = 0;
inline constexpr int16_t kLineDone = 1;
inline constexpr int16_t kLineFailed = 2;

// One line the executor ran, in the order they ran: its part of
// Script_Log_Text (from its echo to where it ended; Log_To is 0 while it
// runs) and how it ended. A line still running when the run was stopped
// stays kLineRunning.
struct Script_Line_Run {
    int32_t Index = 0;
    size_t Log_From = 0;
    size_t Log_To = 0;
    int16_t Outcome = kLineRunning;
};

struct Script_State {
    // Not 0 while the script executor has work; its values are the
    // executor's states (script_executor.h).
    int16_t ScriptActive = 0;
    Script_Table Table;
    // Everything the engine printed; the executor writes it to the log file.
    std::string Script_Log_Text;
    std::vector<Script_Line_Run> Lines_Run;
    // How the script ended (End_Script): 0, kResultScriptError, or
    // kResultLogWrite when the log asked for could not be written.
    Result_Code Script_Result = kResultOk;

    // The executor: the current line and the timer of WAIT, CAN_READ and
    // DOWNLOAD.
    // Wide enough for every line a script can have (kMaxScriptLines).
    int32_t Script_Index = 0;
    uint32_t Script_Timer_Start = 0;
    int64_t Script_Timer_Duration = 0;
    // The bootloader identifier SCAN_ALL uses; BL_ID changes it.
    int32_t Script_BL_Base = 0;
    int32_t Script_BL_Ext = 0;
    int32_t Script_BL_Nibble = 0;
    // What RESET_SETTINGS and the end of the script restore.
    int32_t Saved_BL_Base = 0;
    int32_t Saved_BL_Ext = 0;
    int32_t Saved_BL_Nibble = 0;
    int16_t Saved_PeakBaudRate = 0;
};

// Read-only for every other folder (script/script_state_writable.h for the
// script engine and the tests).
const Script_State& Scripts();
void Scripts_Reset();

// Keyword numbers; the executor switches on them. 0 is a line that does
// nothing (comment, blank, SET_MCU_TYPE), -1 an unknown word.
inline constexpr int16_t kCmdNone = 0;
inline constexpr int16_t kCmdUnknown = -1;
inline constexpr int16_t kCmdBlId = 1;
inline constexpr int16_t kCmdBaud = 2;
inline constexpr int16_t kCmdScanAll = 3;
inline constexpr int16_t kCmdModuleSelect = 4;
inline constexpr int16_t kCmdModuleStop = 5;
inline constexpr int16_t kCmdModuleStart = 6;
inline constexpr int16_t kCmdModuleQorStop = 7;
inline constexpr int16_t kCmdModuleQorStart = 8;
inline constexpr int16_t kCmdWait = 9;
inline constexpr int16_t kCmdShowMessage = 10;
inline constexpr int16_t kCmdDownload = 11;
inline constexpr int16_t kCmdCanWrite = 12;
inline constexpr int16_t kCmdCanRead = 13;
inline constexpr int16_t kCmdCanReset = 14;
inline constexpr int16_t kCmdWriteBlId = 15;
inline constexpr int16_t kCmdWriteBaud = 16;
inline constexpr int16_t kCmdWriteModuleName = 17;
inline constexpr int16_t kCmdWriteHwBl = 18;
inline constexpr int16_t kCmdResetSettings = 19;
inline constexpr int16_t kCmdEepromWrite = 20;
inline constexpr int16_t kCmdEepromRead = 21;
inline constexpr int16_t kCmdFactorydataWrite = 22;
inline constexpr int16_t kCmdSetMcuType = 23;

// Writes text to the console as it is (no line break added) and appends it
// to Script_Log_Text and to log_text.
void Print_And_Log(const std::string& text, std::string& log_text);
