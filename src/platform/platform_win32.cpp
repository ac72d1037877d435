// The operating-system layer on Windows. Texts cross this boundary as UTF-8;
// every Win32 call made here is the wide ("W") form, so paths and registry
// values with characters outside the ANSI code page survive.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "platform/test_clock.h"
#include "platform/win32_text.h"
#include "platform/export_names.h"
#include "platform/ini_find.h"
#include "platform/ini_text.h"
#include "platform/platform.h"

namespace {

// The system's text for an error code, without the trailing line break.
std::string System_Error_Text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) text = Utf8(buffer, n);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text + " (" + std::to_string(code) + ")";
}

// A relative path would send the profile functions to the Windows folder.
std::wstring Full_Path(const std::string& path) {
    std::wstring w = Wide(path);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return w;
    full.resize(m);
    return full;
}

// The profile functions and the plain file calls stop at MAX_PATH; the
// "\\?\" form of a full path reaches a file at any length.
std::wstring Any_Length_Path(const std::string& path) {
    const std::wstring full = Full_Path(path);
    if (full.size() < MAX_PATH || full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool Is_Console(HANDLE h) {
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

// --- Time ---------------------------------------------------------------

uint32_t Platform_Tick_Ms() {
    if (Test_Clock_On()) return static_cast<uint32_t>(Platform_Test_Clock_Us() / 1000u);
    // The performance counter rather than GetTickCount: the tick count is
    // refreshed in steps of a scheduler tick (and under wine only now and
    // then), so a short time-out could see no time pass at all.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1000LL;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONGLONG seconds = now.QuadPart / frequency;
    const LONGLONG rest = now.QuadPart % frequency;
    return static_cast<uint32_t>(seconds * 1000 + rest * 1000 / frequency);
}

void Platform_Sleep_Ms(uint32_t ms) {
    if (Test_Clock_Advance_Us(static_cast<uint64_t>(ms) * 1000u)) return;
    Sleep(ms);
}

void Platform_Sleep_Us(uint32_t us) {
    if (Test_Clock_Advance_Us(us)) return;
    if (us >= 1000 && us % 1000 == 0) {
        Sleep(us / 1000);
        return;
    }
    // Sleep() rounds up to the scheduler tick; a waitable timer takes a
    // due time in 100 ns units. The high-resolution kind is not known to
    // every system, the plain kind is the fallback.
    static thread_local HANDLE timer = [] {
#ifdef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
        if (t) return t;
#endif
        return CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }();
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(us) * 10;
    if (!timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(us / 1000 + 1);
        return;
    }
    // Bounded even if the timer never fires.
    WaitForSingleObject(timer, us / 1000 + 50);
}

void Platform_Process_Events() {
    // The program has no window, but a driver library may post to the
    // thread's queue; a bounded number of messages per poll.
    MSG msg;
    for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// --- Dynamic libraries ----------------------------------------------------

void* Platform_Library_Load(const std::string& file, std::string* error, bool* absent) {
    if (absent) *absent = false;
    // A missing DLL must give a result code, never a system dialog that
    // stops an unattended run.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    const std::wstring wide = Wide(file);
    HMODULE h = LoadLibraryW(wide.c_str());
    const DWORD code = h ? 0 : GetLastError();
    if (!h && absent &&
        (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
        // "Module not found" is also the answer for a missing dependency;
        // mapped as plain data (no dependencies, any architecture) the file
        // loads exactly when it is there on the same search path. Any other
        // code means the file was found and refused.
        HMODULE data = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        *absent = data == nullptr;
        if (data) FreeLibrary(data);
    }
    SetThreadErrorMode(old_mode, nullptr);
    if (!h && error) {
        // The system's texts hold a placeholder for the file ("%1 is not a
        // valid Win32 application").
        std::string text = System_Error_Text(code);
        const size_t at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, file);
        else text = file + ": " + text;
        *error = text;
    }
    return reinterpret_cast<void*>(h);
}

void Platform_Library_Unload(void* handle) {
    if (handle) FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

namespace {

// Looks through the export table of a loaded module for a decorated form
// of name. The module is mapped as the loader left it, so the table is
// read in place.
void* Find_Decorated_Export(HMODULE module, const char* name) {
    auto* base = reinterpret_cast<const unsigned char*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* export_name = reinterpret_cast<const char*>(base + names[i]);
        if (Export_Name_Matches(export_name, name))
            return reinterpret_cast<void*>(GetProcAddress(module, export_name));
    }
    return nullptr;
}

}  // namespace

void* Platform_Library_Symbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    HMODULE module = reinterpret_cast<HMODULE>(handle);
    if (FARPROC p = GetProcAddress(module, name)) return reinterpret_cast<void*>(p);
    return Find_Decorated_Export(module, name);
}

// --- Process ---------------------------------------------------------------

Platform_Command_Line Platform_Get_Command_Line(int, char**) {
    // The C runtime's split (CommandLineToArgvW) treats backslashes before a
    // quote as escapes and joins quoted parts with what touches them; a batch
    // file written for this program means its own splitting rules, so the
    // program gets the text as typed.
    Platform_Command_Line line;
    const wchar_t* wide = GetCommandLineW();
    if (wide) line.text = std::string(After_Program_Name(Utf8(wide, wcslen(wide))));
    return line;
}

bool Platform_Ansi_To_Utf8(std::string_view bytes, std::string& utf8) {
    utf8.clear();
    if (bytes.empty()) return true;
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    utf8 = Utf8(w);
    return true;
}

// --- Files and settings ---------------------------------------------------

char Platform_Path_Separator() { return '\\'; }

bool Platform_File_Exists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(Any_Length_Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Platform_File Platform_File_Create(const std::string& path, std::string& reason) {
    HANDLE h = CreateFileW(Any_Length_Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = System_Error_Text(GetLastError());
        return kPlatformNoFile;
    }
    return reinterpret_cast<Platform_File>(h);
}

bool Platform_File_Write(Platform_File file, std::string_view bytes, std::string& reason) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD code = GetLastError();
            reason = System_Error_Text(code != ERROR_SUCCESS ? code : ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

bool Platform_File_Truncate(Platform_File file, uint64_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool Platform_File_Close(Platform_File file, std::string& reason) {
    if (CloseHandle(reinterpret_cast<HANDLE>(file))) return true;
    reason = System_Error_Text(GetLastError());
    return false;
}

namespace {

// The profile functions read a file without a byte-order mark in the ANSI
// code page. A file saved as UTF-8 (as most editors do today) then arrives
// as pairs of ANSI characters; their bytes, when they are valid UTF-8, are
// the text meant.
std::string Profile_Text(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n > 0) {
        std::string bytes(static_cast<size_t>(n), '\0');
        BOOL lossy = FALSE;
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                            nullptr, &lossy);
        const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!lossy && !ascii &&
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0) > 0)
            return bytes;
    }
    return Utf8(text);
}

// A settings file the profile functions cannot open for its path's length:
// read here and taken apart by the same rules. Without a byte-order mark
// the profile functions read ANSI; text that is valid UTF-8 is taken as such.
bool Ini_Find_Long_Path(const std::wstring& file, const std::string& section, const std::string& key,
                        std::string& value) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    // A settings file holds a few lines; a megabyte is far beyond any.
    while (bytes.size() < (1u << 20) && ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(h);
    const bool utf8 = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, 0) > 0;
    const Text_Encoding marked = Text_Encoding_Of(std::string_view(bytes).substr(0, 2));
    const bool utf16 = marked == Text_Encoding::Utf16_Le || marked == Text_Encoding::Utf16_Be;
    if (!utf8 && !utf16 && !bytes.empty()) {
        const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
        bytes = Utf8(w);
    }
    return Ini_Find_In_Text(bytes, section, key, value);
}

}  // namespace

// The value of key in [section]; false when the file, the section or the key
// is missing. The profile functions match names without regard to case and
// strip blanks around the value.
bool Platform_Ini_Find(const std::string& path, const std::string& section, const std::string& key,
                       std::string& value) {
    if (path.empty() || !Platform_File_Exists(path)) return false;
    // No real value holds this, so it tells "missing" from "empty".
    static const wchar_t kMissing[] = L"\x01missing\x01";
    const std::wstring file = Full_Path(path);
    if (file.size() >= MAX_PATH) return Ini_Find_Long_Path(Any_Length_Path(path), section, key, value);
    const std::wstring wsection = Wide(section);
    const std::wstring wkey = Wide(key);
    std::wstring buffer(512, L'\0');
    for (int round = 0; round < 8; ++round) {
        const DWORD n = GetPrivateProfileStringW(wsection.c_str(), wkey.c_str(), kMissing, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), file.c_str());
        if (n + 1 < buffer.size()) {
            buffer.resize(n);
            if (buffer == kMissing) return false;
            value = Trim_Spaces(Profile_Text(buffer));
            return true;
        }
        buffer.assign(buffer.size() * 4, L'\0');
    }
    return false;
}

std::string Platform_Executable_Path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int round = 0; round < 6; ++round) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) return Utf8(buffer.data(), n);
        buffer.assign(buffer.size() * 2, L'\0');
    }
    return "";
}

// --- User interaction -----------------------------------------------------

namespace {

// A desktop someone can see: not a service's invisible window station.
bool Interactive_Desktop() {
    HWINSTA station = GetProcessWindowStation();
    if (!station) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

UINT Icon_Flags(Box_Icon icon) {
    switch (icon) {
        case Box_Icon::Information: return MB_ICONINFORMATION;
        case Box_Icon::Error: return MB_ICONERROR;
        case Box_Icon::None: break;
    }
    return 0;
}

void Write_Stderr(const std::string& bytes) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

namespace {
Message_Box_Observer g_box_observer = nullptr;
}  // namespace

void Platform_Observe_Message_Boxes(Message_Box_Observer observer) { g_box_observer = observer; }

void Platform_Message_Box(const std::string& title, const std::string& text, bool wait, Box_Icon icon) {
    if (g_box_observer) g_box_observer(title, text, icon);
    // A box waits for a click; only someone at a console on a visible
    // desktop can give it. Batch runs and test stands get the text on
    // standard error and go on.
    if (wait && Platform_Stdin_Is_Terminal() && Interactive_Desktop()) {
        MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(),
                    MB_OK | Icon_Flags(icon) | MB_SETFOREGROUND | MB_TASKMODAL);
        return;
    }
    std::string line = "[" + title + "] " + text + "\r\n";
    std::string bytes;
    if (!Platform_Encode_Console_Text(line, bytes)) bytes = line;
    Write_Stderr(bytes);
}

void Platform_Play_Sound(const std::string& name) {
    PlaySoundW(Wide(name).c_str(), nullptr, SND_ALIAS | SND_ASYNC | SND_NODEFAULT);
}

std::string Platform_Local_DateTime_Text() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[128] = {};
    wchar_t time[128] = {};
    const int nd = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
    const int nt = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128);
    if (nd <= 1 || nt <= 1) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u:%02u:%02u", now.wDay, now.wMonth, now.wYear,
                      now.wHour, now.wMinute, now.wSecond);
        return buf;
    }
    return Utf8(date, static_cast<size_t>(nd - 1)) + " " + Utf8(time, static_cast<size_t>(nt - 1));
}

// --- Console --------------------------------------------------------------

namespace {

void (*g_ctrl_handler)(int32_t) = nullptr;

struct Saved_Console {
    bool input_mode_saved = false;
    DWORD input_mode = 0;
    bool output_mode_saved = false;
    DWORD output_mode = 0;
    bool attributes_saved = false;
    WORD attributes = 0;
    bool cursor_saved = false;
    CONSOLE_CURSOR_INFO cursor{};
};
Saved_Console g_saved;

// Runs on a thread the system creates for the event. The kinds the program
// uses are the system's own event numbers.
BOOL WINAPI On_Console_Event(DWORD event) {
    int32_t kind = -1;
    switch (event) {
        case CTRL_C_EVENT: kind = kCtrlC; break;
        case CTRL_BREAK_EVENT: kind = kCtrlBreak; break;
        case CTRL_CLOSE_EVENT: kind = kCtrlClose; break;
        case CTRL_LOGOFF_EVENT: kind = kCtrlLogoff; break;
        case CTRL_SHUTDOWN_EVENT: kind = kCtrlShutdown; break;
        default: kind = static_cast<int32_t>(event); break;
    }
    if (g_ctrl_handler) g_ctrl_handler(kind);
    return TRUE;
}

}  // namespace

void Platform_Console_Install_Handler(void (*handler)(int32_t kind)) {
    g_ctrl_handler = handler;
    SetConsoleCtrlHandler(On_Console_Event, TRUE);
}

void Platform_Console_Save() {
    // Each step fails quietly where there is no console (output piped).
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    g_saved = Saved_Console{};
    if (Is_Console(in)) {
        g_saved.input_mode_saved = GetConsoleMode(in, &g_saved.input_mode) != 0;
        SetConsoleMode(in, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    }
    if (Is_Console(out)) {
        g_saved.output_mode_saved = GetConsoleMode(out, &g_saved.output_mode) != 0;
        SetConsoleMode(out, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(out, &info)) {
            g_saved.attributes_saved = true;
            g_saved.attributes = info.wAttributes;
        }
        g_saved.cursor_saved = GetConsoleCursorInfo(out, &g_saved.cursor) != 0;
    }
}

void Platform_Console_Restore() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (g_saved.attributes_saved) SetConsoleTextAttribute(out, g_saved.attributes);
    if (g_saved.cursor_saved) SetConsoleCursorInfo(out, &g_saved.cursor);
    if (g_saved.input_mode_saved) SetConsoleMode(in, g_saved.input_mode);
    if (g_saved.output_mode_saved) SetConsoleMode(out, g_saved.output_mode);
}

void Platform_Console_Cursor_Visible(bool visible) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_CURSOR_INFO info{};
    if (!GetConsoleCursorInfo(out, &info)) return;
    info.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(out, &info);
}

int Platform_Write_Stdout(const std::string& bytes) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) return 0;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    return static_cast<int>(done);
}

bool Platform_Stdin_Is_Terminal() { return Is_Console(GetStdHandle(STD_INPUT_HANDLE)); }
bool Platform_Stdout_Is_Terminal() { return Is_Console(GetStdHandle(STD_OUTPUT_HANDLE)); }

namespace {

// The code page the bytes of standard output are read in: the console's,
// also when the output goes to a file or a pipe (after "chcp 65001",
// "type out.txt" in that console shows UTF-8); the OEM code page only for a
// process without a console.
UINT Output_Code_Page() {
    const UINT cp = GetConsoleOutputCP();
    return cp != 0 ? cp : GetOEMCP();
}

}  // namespace

std::string Platform_Terminal_Charset() {
    const UINT cp = Output_Code_Page();
    switch (cp) {
        case 850: return "CP850";
        case 437: return "CP437";
        case CP_UTF8: return "UTF-8";
        case 28591: return "ISO-8859-1";
        default: return "CP" + std::to_string(cp);
    }
}

bool Platform_Encode_Console_Text(std::string_view utf8, std::string& bytes) {
    bytes.clear();
    if (utf8.empty()) return true;
    const UINT cp = Output_Code_Page();
    if (cp == CP_UTF8) {
        bytes.assign(utf8);
        return true;
    }
    const std::wstring w = Wide(utf8);
    const int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, "?", nullptr);
    if (n <= 0) return false;
    bytes.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, "?", nullptr);
    return true;
}

void Platform_Keep_Standard_Descriptors() {}

void Platform_Exit(int32_t code) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}

void Platform_At_Exit(void (*fn)()) { std::atexit(fn); }
