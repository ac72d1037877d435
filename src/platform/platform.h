#pragma once
// The operating-system layer. Everything that needs an OS header lives behind
// these functions; the rest of the program is portable C++.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- Time ---------------------------------------------------------------
// Milliseconds from a monotonic clock; wraps like a 32-bit tick counter.
uint32_t Platform_Tick_Ms();
void Platform_Sleep_Ms(uint32_t ms);
// Sleep for a fraction of a millisecond; used where a full millisecond per
// idle round would cost more than the bus itself.
void Platform_Sleep_Us(uint32_t us);
// Lets pending window and system events run. Nothing to do on POSIX.
void Platform_Process_Events();
// Tests and fuzz targets run on a clock of their own: while it is on,
// Platform_Tick_Ms reads a counter that only the sleeps advance, so a wait of
// minutes costs no real time and a run is the same on every machine.
void Platform_Use_Test_Clock(bool on);
// Microseconds the test clock has advanced since it was switched on.
uint64_t Platform_Test_Clock_Us();
// While the test clock is on: advances it by ms and returns true, so that a
// wait on an event or a deadline passes its time-out on that clock (nothing
// arrives behind a test's back). False, and nothing changes, otherwise.
bool Platform_Test_Clock_Pass(uint32_t ms);

// --- Waiting --------------------------------------------------------------
// Something a wait sleeps on: a descriptor that becomes readable (POSIX) or
// an event object that becomes signalled (Windows), as driver libraries hand
// them out for their receive queues.
using Platform_Wait_Handle = intptr_t;
inline constexpr Platform_Wait_Handle kPlatformNoWaitHandle = -1;
enum : int32_t {
    kWaitSignalled = 0,    // the handle is readable or signalled
    kWaitTimedOut = 1,     // timeout_ms passed first
    kWaitInterrupted = 2,  // a console control event (Platform_Wake_Waits)
};
// Sleeps until the handle is ready, timeout_ms has passed, or a console
// control event arrives, whichever comes first. With kPlatformNoWaitHandle
// only the time and a control event end it. A control event ends exactly one
// wait (the one running, or else the next), so code that goes on after it
// waits normally again.
int32_t Platform_Wait(Platform_Wait_Handle handle, uint32_t timeout_ms);
// Ends the running or the next wait with kWaitInterrupted. Safe in signal
// context and from another thread.
void Platform_Wake_Waits();
// Forgets a wake-up no wait has taken yet (tests).
void Platform_Wake_Reset();
// An event for libraries that signal the caller's own: on Windows an
// auto-reset event object; on POSIX a descriptor (an eventfd) that such a
// library replaces with its receive descriptor. kPlatformNoWaitHandle on
// failure.
Platform_Wait_Handle Platform_Event_Create();
void Platform_Event_Close(Platform_Wait_Handle event);

// --- Dynamic libraries ----------------------------------------------------
// Loads a library by file name through the normal library search path.
// Returns nullptr on failure and puts the loader's reason into error; absent,
// when given, tells whether the file itself was not found (rather than found
// and refused: another architecture, a missing dependency, not a library).
void* Platform_Library_Load(const std::string& file, std::string* error, bool* absent = nullptr);
void Platform_Library_Unload(void* handle);
// nullptr when the library has no such entry point. Where 32-bit Windows
// libraries export __stdcall functions under decorated names, "_Name@N" and
// "Name@N" are found under Name too.
void* Platform_Library_Symbol(void* handle, const char* name);

// --- Process ---------------------------------------------------------------
// The program's command line without the program itself, in UTF-8. POSIX
// hands a program its arguments split (split is true, args holds them).
// Windows hands it one text: text holds the wide command line after the
// program's name, for the program to split by its own rules (split false).
struct Platform_Command_Line {
    bool split = false;
    std::vector<std::string> args;
    std::string text;
};
Platform_Command_Line Platform_Get_Command_Line(int argc, char** argv);

// Text in the system's ANSI code page (the one Notepad saves "ANSI" files
// in) as UTF-8; false where the system has none (POSIX).
bool Platform_Ansi_To_Utf8(std::string_view bytes, std::string& utf8);

// --- Files and settings ---------------------------------------------------
bool Platform_File_Exists(const std::string& path);
// The name the readers and the command line know it by.
inline bool FileExists(const std::string& path) { return Platform_File_Exists(path); }
// A file written piece by piece, each piece reaching the system before the
// call returns (the frame trace).
using Platform_File = intptr_t;
inline constexpr Platform_File kPlatformNoFile = -1;
// Creates path, or empties it when it exists, for writing. kPlatformNoFile
// with the system's reason when it cannot.
Platform_File Platform_File_Create(const std::string& path, std::string& reason);
// Writes all of bytes after what was written before. false, with the
// system's reason, when not all of them were written (a part may have been).
bool Platform_File_Write(Platform_File file, std::string_view bytes, std::string& reason);
// Cuts the file to its first size bytes; false when it cannot be cut.
bool Platform_File_Truncate(Platform_File file, uint64_t size);
// Closes the file; false, with the system's reason, when the system reports
// that what was written did not all reach it.
bool Platform_File_Close(Platform_File file, std::string& reason);
// The separator between the parts of a path: '/' on POSIX, '\' on Windows.
char Platform_Path_Separator();
// The integer of key in [section] of an INI file; def when the file, the
// section or the key is missing or the value is not a number. Section and key
// names match without regard to case.
int64_t Platform_Ini_Read_Int(const std::string& path, const std::string& section,
                              const std::string& key, int64_t def);
// The text of key in [section]; def when missing. Blanks around it removed.
std::string Platform_Ini_Read_String(const std::string& path, const std::string& section,
                                     const std::string& key, const std::string& def);
// Writes bytes to path in one step for its readers: into a new file beside
// it (path + ".tmp"), flushed to the disk, then renamed over path, so that a
// reader finds the old file or the whole new one, never a part, also after a
// crash or a power cut. false, with the system's reason in error, when any
// step failed; the temporary file is then removed and path left as it was.
bool Platform_Write_File_Atomic(const std::string& path, std::string_view bytes, std::string& error);
// Absolute path of the running executable ("" when unknown).
std::string Platform_Executable_Path();

// The name the program was started by, without folder: argv[0]'s on POSIX
// (a link's own name), the executable's file name on Windows. "" when unknown.
std::string Platform_Program_Name(int argc, char** argv);

// What decides where the settings file may be. POSIX: the raw values of
// XDG_CONFIG_HOME and HOME and the system's folder "/etc", so that a user's
// file and a machine's file come before the one beside the executable.
// Windows: only the executable (the file stays beside it).
struct Platform_Settings_Roots {
    std::string xdg_config_home;
    std::string home;
    std::string system_config_dir;
    std::string executable;
};
Platform_Settings_Roots Platform_Get_Settings_Roots();

// The locale that names the language of messages: the first set (non-empty)
// of LC_ALL, LC_MESSAGES and LANG, "" when none is. false where the system
// does not choose a program's language by its locale (Windows).
bool Platform_Message_Locale(std::string& locale);

// --- One run per channel -------------------------------------------------
// Takes the machine-wide lock named key (letters, digits, '-', '_', '.',
// ':') for as long as the process holds it; the system lets go of it when
// the process ends in any way, so a killed run never blocks the next.
// POSIX: flock on <$XDG_RUNTIME_DIR or /run/lock>/qorflash-<key>.lock,
// opened without following a symbolic link and holding only the holder's
// process id. Windows: a named mutex, with the holder's id beside it.
enum : int32_t {
    kChannelLockTaken = 0,
    kChannelLockHeld = 1,      // another process holds it; holder = its id (0 unknown)
    kChannelLockUnavailable = 2,  // no lock could be made (no folder); reason says why
};
int32_t Platform_Channel_Lock(const std::string& key, uint32_t& holder, std::string& reason);
// Lets go of the lock taken last; nothing when none is held.
void Platform_Channel_Unlock();

// --- Registry -------------------------------------------------------------
// A registry value: a string (types 1 and 2) as UTF-8 text, or a 32-bit number
// (type 4).
struct Registry_Value {
    bool is_number = false;
    uint32_t number = 0;
    std::string text;
};
// root names the hive as written in the registry editor ("HKEY_LOCAL_MACHINE",
// "HKEY_CURRENT_USER"); key uses "\" between its parts.
// Registry_Read: reads value_name under key into value. Other value types
// leave value empty with result 0.
// Registry_Write: writes value (a number as type 4, a text as type 1).
// Both return the operating system's error code: 0 = success, 2 = key or value
// not found (ERROR_FILE_NOT_FOUND), 5 = access denied, else the code of the
// failing step. Where the system has no registry both answer 2, unless the
// environment variable QOR_REGISTRY_FILE names a test registry: a text file
// of lines "ROOT\KEY\VALUE_NAME=text", read and rewritten in place.
int32_t Registry_Read(const std::string& root, const std::string& key,
                      const std::string& value_name, Registry_Value& value);
int32_t Registry_Write(const std::string& root, const std::string& key,
                       const std::string& value_name, const Registry_Value& value);

// --- User interaction -----------------------------------------------------
// Stand-in for a modal message box on a console without a desktop: title and
// text go to standard error. With wait set it waits for Enter, but only when
// standard input is a terminal, so an unattended run never hangs.
// icon: the box's symbol, as the asking code means the text.
enum class Box_Icon { None, Information, Error };
void Platform_Message_Box(const std::string& title, const std::string& text, bool wait, Box_Icon icon);
// Tests see every box asked for here, before it is shown or printed.
using Message_Box_Observer = void (*)(const std::string& title, const std::string& text, Box_Icon icon);
void Platform_Observe_Message_Boxes(Message_Box_Observer observer);
// A named system event sound, asynchronously: the terminal bell on a
// terminal, nothing otherwise.
void Platform_Play_Sound(const std::string& name);
// Local date and time as "short date" and "long time" (e.g. 16.12.2026 21:44:05).
std::string Platform_Local_DateTime_Text();

// --- Console --------------------------------------------------------------
// Console control event kinds handed to the handler.
enum : int32_t {
    kCtrlC = 0,
    kCtrlBreak = 1,
    kCtrlClose = 2,
    kCtrlLogoff = 5,
    kCtrlShutdown = 6,
};
// Installs handler for SIGINT (kind 0), SIGQUIT (1), SIGHUP (2) and SIGTERM
// (6), and ignores SIGPIPE so that a closed standard output only makes writes
// fail. The handler runs in signal context: it may only store plain values.
// A signal the caller set to be ignored stays ignored (Windows: a process
// group started with Ctrl-C off keeps it off); the handled ones are
// unblocked, so one already pending reaches the handler at once.
void Platform_Console_Install_Handler(void (*handler)(int32_t kind));
// Remembers the terminal state so that Platform_Console_Restore can put it back.
void Platform_Console_Save();
void Platform_Console_Restore();
// Shows or hides the cursor; does nothing unless standard output is a terminal.
void Platform_Console_Cursor_Visible(bool visible);
// Writes bytes to standard output unbuffered; write errors are ignored.
int Platform_Write_Stdout(const std::string& bytes);
bool Platform_Stdin_Is_Terminal();
bool Platform_Stdout_Is_Terminal();
// The character set the terminal expects. POSIX: from the locale variables
// (LC_ALL, LC_CTYPE, LANG): "ISO-8859-1", "CP850", "CP437" or "UTF-8".
// Windows: the console's output code page, also where standard output goes
// to a file or a pipe, or the OEM code page for a process without a console:
// "CP850",
// "CP437", "UTF-8" (65001), "ISO-8859-1" (28591), else "CP" and the number.
std::string Platform_Terminal_Charset();
// Converts UTF-8 text into the bytes of the terminal's character set with the
// system's own conversion, characters it cannot show as '?'. false where the
// system offers none (POSIX); the console then uses its own tables.
bool Platform_Encode_Console_Text(std::string_view utf8, std::string& bytes);
// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no descriptor the program opens later (the wake-up event, a
// bus connection) becomes one of them and receives console text. Nothing to
// do on Windows. Safe to call before main and more than once.
void Platform_Keep_Standard_Descriptors();
// Ends the process at once with the exit code.
[[noreturn]] void Platform_Exit(int32_t code);
// Registers a function that runs once when the process ends normally;
// registering the same function again changes nothing.
void Platform_At_Exit(void (*fn)());
