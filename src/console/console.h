#pragma once
// Console host: every byte the program prints goes through here.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

struct Console_State {
    // Written by the control handler (signal context), read by the main thread.
    std::atomic<int32_t> CtrlEventType{-1};
    std::atomic<int16_t> CtrlEventSeen{0};
    // The progress header and the empty bar have been written.
    int16_t ProgressStarted = 0;
    int16_t LastPercent = 0;
    // On a terminal each bar is drawn over the one before: a bar line shorter
    // than the last must blank what that one left (a stray "%"). Files and
    // pipes get the bar lines exactly as they always were.
    bool clear_bar_rest = false;
    size_t bar_width = 0;
    // Set once by the main flow; handed to the OS by ConsoleTerminate.
    int32_t ExitCode = 0;
    // Tests capture output here instead of standard output.
    std::string* capture = nullptr;
    // Tests replace the sound player to see which sounds were asked for.
    void (*sound_hook)(int32_t index) = nullptr;
};

// Read-only for every other folder; the tests write it through
// console/console_writable.h.
const Console_State& Console();
void Console_Reset();
// The next progress bar starts with its header and an empty bar.
void Console_Reset_Progress();
// The code ConsoleTerminate hands to the operating system.
void Console_Set_Exit_Code(int32_t code);

// Installs the console control handler. main calls it before anything
// else, so that a stop asked for at any moment of the run is seen.
void Console_Install_Control_Handler();
// Prepares the console: end hook, control handler, saved terminal state.
void ConsoleInit();
// Restores the terminal and ends the process with Console().ExitCode.
[[noreturn]] void ConsoleTerminate();

// Writes text converted to the terminal's encoding, with CR LF when line_break.
void PrintLine(std::string_view text, bool line_break);
// Writes text as it is, with CR LF when line_break; returns bytes written.
int WriteText(std::string_view text, bool line_break);
// UTF-8 text converted to the terminal's character set.
std::string ToOem(std::string_view text);
// show == 1: an empty line, "WARNING: " + text, two empty lines.
void PrintWarning(std::string_view text, int16_t show);
// Draws the download progress bar (0..100), in place, at most every 2 %.
void ShowProgress(int16_t percent);
// 0, or 6 after a console control event (then ResultCode 128, AbortRequested).
int16_t CheckInterrupted();
// Records a console control event; safe in signal context.
bool ConsoleCtrlHandler(int32_t kind);
// Plays system event sound 0..15 asynchronously; other indexes do nothing.
void PlaySystemSound(int32_t index);
