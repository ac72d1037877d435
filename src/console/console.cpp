#include "console/console.h"
#include "console/console_writable.h"

#include "common/run_result.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

Console_State g_console;
bool g_terminated = false;

void Signal_Handler(int32_t kind) { ConsoleCtrlHandler(kind); }

void At_Exit_Hook() {
    // The normal return path: restore the terminal exactly once.
    if (g_terminated) return;
    g_terminated = true;
    Platform_Console_Cursor_Visible(true);
    Platform_Console_Restore();
}

// Code points of the German letters in the OEM code pages 850 and 437.
char Oem_Char(uint32_t cp) {
    switch (cp) {
        case 0xE4: return static_cast<char>(0x84);  // ä
        case 0xF6: return static_cast<char>(0x94);  // ö
        case 0xFC: return static_cast<char>(0x81);  // ü
        case 0xC4: return static_cast<char>(0x8E);  // Ä
        case 0xD6: return static_cast<char>(0x99);  // Ö
        case 0xDC: return static_cast<char>(0x9A);  // Ü
        case 0xDF: return static_cast<char>(0xE1);  // ß
        case 0xE9: return static_cast<char>(0x82);  // é
        default: return '?';
    }
}

}  // namespace

const Console_State& Console() { return g_console; }

Console_State& Console_Writable() { return g_console; }

void Console_Reset_Progress() { g_console.ProgressStarted = 0; }

void Console_Set_Exit_Code(int32_t code) { g_console.ExitCode = code; }

void Console_Reset() {
    g_console.CtrlEventType = -1;
    g_console.CtrlEventSeen = 0;
    g_console.ProgressStarted = 0;
    g_console.LastPercent = 0;
    g_console.clear_bar_rest = false;
    g_console.bar_width = 0;
    g_console.ExitCode = 0;
    g_console.capture = nullptr;
    g_console.sound_hook = nullptr;
    Platform_Wake_Reset();
}

void Console_Install_Control_Handler() { Platform_Console_Install_Handler(Signal_Handler); }

void ConsoleInit() {
    Platform_At_Exit(At_Exit_Hook);
    Console_Install_Control_Handler();
    Platform_Console_Save();
    // CtrlEventType starts at -1 and is not set again here: main installs
    // the handler first, and an event that came since keeps its kind.
    g_console.clear_bar_rest = Platform_Stdout_Is_Terminal();
}

void ConsoleTerminate() {
    At_Exit_Hook();
    Platform_Exit(g_console.ExitCode);
}

std::string ToOem(std::string_view text) {
    std::string converted;
    if (Platform_Encode_Console_Text(text, converted)) return converted;
    const std::string charset = Platform_Terminal_Charset();
    if (charset == "UTF-8") return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
            cp = 0x10000;  // no place in an 8-bit code page
        } else if (c >= 0xF0) {
            len = 4;
            cp = 0x10000;
        }
        i += len;
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (charset == "ISO-8859-1") out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        else out.push_back(Oem_Char(cp));
    }
    return out;
}

int WriteText(std::string_view text, bool line_break) {
    std::string bytes(text);
    if (line_break) bytes += "\r\n";
    if (bytes.empty()) return 0;
    if (g_console.capture) {
        g_console.capture->append(bytes);
        return static_cast<int>(bytes.size());
    }
    return Platform_Write_Stdout(bytes);
}

void PrintLine(std::string_view text, bool line_break) { WriteText(ToOem(text), line_break); }

void PrintWarning(std::string_view text, int16_t show) {
    if (show != 1) return;
    PrintLine("\r\n" + GetLngText(448) + std::string(text) + "\r\n" + "\r\n", true);
}

void ShowProgress(int16_t p) {
    // After an abort the abort text is the last word; a bar drawn after it
    // would bury it.
    if (g_console.CtrlEventSeen) return;
    if (p >= 1 && !g_console.ProgressStarted) {
        WriteText(GetLngText(257) + "\r\n", true);
        const std::string empty = "[" + std::string(50, ' ') + "] " + std::to_string(p) + "%";
        WriteText(empty, false);
        g_console.bar_width = empty.size();
        g_console.LastPercent = 0;
        g_console.ProgressStarted = -1;
    }
    if (p >= g_console.LastPercent + 2) {
        g_console.LastPercent = p;
        int hashes = p / 2;
        int blanks = (100 - p) / 2;
        if (hashes < 0) hashes = 0;
        if (blanks < 0) blanks = 0;
        std::string bar = "[" + std::string(static_cast<size_t>(hashes), '#') +
                          std::string(static_cast<size_t>(blanks), ' ') + "] " + std::to_string(p) + "%";
        const size_t width = bar.size();
        if (g_console.clear_bar_rest && width < g_console.bar_width)
            bar += std::string(g_console.bar_width - width, ' ');
        g_console.bar_width = width;
        WriteText("\r" + bar, false);
    }
}

bool ConsoleCtrlHandler(int32_t kind) {
    g_console.CtrlEventType = kind;
    g_console.CtrlEventSeen = -1;
    // Whatever the program sleeps on, it wakes now and sees the event.
    Platform_Wake_Waits();
    return true;
}

int16_t CheckInterrupted() {
    if (!g_console.CtrlEventSeen) return 0;
    WriteText("\r\n", true);
    Platform_Console_Cursor_Visible(true);
    switch (g_console.CtrlEventType.load()) {
        case 0: WriteText(GetLngText(1220), true); break;
        case 1: WriteText(GetLngText(1221), true); break;
        case 2: WriteText(GetLngText(1222), true); break;
        case 5:
        case 6: WriteText(GetLngText(1223), true); break;
        default: break;
    }
    SetResultCode(kResultUserAbort);
    Run_Request_Abort();
    return 6;
}

void PlaySystemSound(int32_t index) {
    static const char* const kNames[] = {
        "SystemQuestion", "SystemExclamation", "SystemHand", "Maximize", "MenuCommand",
        "MenuPopUp", "Minimize", "MailBeep", "Open", "Close", "AppGPFault",
        "SystemAsterix", "RestoreUp", "RestoreDown", "SystemExit", "SystemStart"};
    if (index < 0 || index > 15) return;
    if (g_console.sound_hook) {
        g_console.sound_hook(index);
        return;
    }
    Platform_Play_Sound(kNames[index]);
}
