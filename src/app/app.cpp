#include "app/app.h"

#include "app/run_state.h"
#include "bootloader/identifiers.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/build_info.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/s19_reader.h"
#include "script/script_state.h"

std::string VersionText(const std::string& version_constant) {
    size_t last = version_constant.rfind('.');
    size_t first = version_constant.find('.');
    if (last != std::string::npos && first != last && version_constant.substr(last + 1) == "0")
        return version_constant.substr(0, last);
    return version_constant;
}

std::string ExitCodeText(int16_t code, const std::string& detail, const std::string& index_list) {
    auto M = [](int16_t n) { return GetLngText(n); };
    switch (code) {
        case 0: return detail + M(574);
        case 1: return M(501);
        case 2: return detail.empty() ? M(424) : M(424) + "\r\n" + detail;
        case 16: return M(425);
        case 17: return detail.empty() ? M(426) : M(426) + "\r\n" + detail;
        case 18: return M(538);
        case 21: return M(427) + "\r\n" + detail;
        case 22: return M(428);
        case 26: return M(429) + detail;
        case 32: return M(430) + detail;
        case 33: return M(431);
        case 34: return M(432);
        case 36: return "/BAUDRATE " + detail + M(573);
        case 38: return M(539) + detail;
        case 48: return M(433);
        case 49: return M(434);
        case 50: return M(435);
        case 51: return M(436);
        case 52: return M(575) + detail;
        case 53: return M(437) + detail;
        case 64: return M(438) + detail;
        case 65: return M(439) + detail;
        case 69: return M(440);
        case 70: return M(441);
        case 71: return M(549);
        case 72: return M(1160) + detail;
        case 80: {
            // The catalogue names the adapter kinds of old; the kinds this
            // program offers are more.
            std::string text = M(564);
            const size_t at = text.find("0-3, 5, 8");
            if (at != std::string::npos) text.replace(at, 9, Offered_Interface_Kinds());
            return text;
        }
        case 81: return M(442) + detail;
        case 82: return M(469);
        case 85: return M(470);
        case 88: return M(565);
        case 89: return M(566) + "\r\n" + detail;
        case 90: return M(567);
        case 91: return M(568) + detail + M(571) + index_list + ".";
        case 92: return M(569) + detail + M(572) + index_list + ".";
        case 112: return M(550) + detail;
        case 117: return M(551);
        case 118: return M(552);
        case 119: return M(553) + detail;
        case 122: return M(554);
        case 128: return M(443);
        case 144: return detail;
        default: return M(444);
    }
}

namespace {

std::string Executable_Name_Without_Extension() {
    std::string exe = Platform_Executable_Path();
    size_t slash = exe.find_last_of("/\\");
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

void Print_Banner() {
    const std::string rule(56, '-');
    std::string title = kProgramTitle;
    for (char& c : title)
        if (c == '_') c = ' ';
    PrintLine(rule, true);
    PrintLine(title + " " + VersionText(kVersionConstant), true);
    PrintLine(rule + "\r\n", true);
    PrintLine("Syntax: " + Executable_Name_Without_Extension() + GetLngText(266) + "\r\n", true);
}

}  // namespace

int32_t Run_Main(const std::vector<std::string>& args_in) {
    // Failures travel as result codes; an exception that still gets here
    // (out of memory while reading a huge file, a library that throws) ends
    // the run like any other failure: the channel closed, the result line
    // printed, a code that is not 0.
    try {
        return Run_Phases(args_in);
    } catch (const std::exception& e) {
        return Finish_After_Exception(e.what());
    } catch (...) {
        return Finish_After_Exception("");
    }
}

int32_t Finish_After_Exception(const std::string& what) {
    // The tables that may have grown without bound are dropped first, so
    // that the finish has memory to work with.
    Scripts_Reset();
    S19_Reader_Reset();
    return Finish(kResultAborted, what, "");
}

int32_t Run_Phases(const std::vector<std::string>& args_in) {
    // The first lookup fixes the language before anything is printed.
    GetLngText(0);
    ConsoleInit();
    Print_Banner();

    std::vector<std::string> args = args_in;
    if (args.empty()) args.emplace_back();

    std::string detail;
    std::string index_list;
    int16_t result = ParseCommandLine(args, detail);
    // A file check needs neither a driver nor the bus: it ends the run.
    const bool check_only = result == 0 && Settings().CheckMcu != 0;
    if (check_only) result = File_Check_Run(detail);
    // A bootloader identifier block that cannot exist is a fault of the
    // command line: told before any driver is touched.
    if (result == 0 && !check_only && Settings().ScriptFile.empty()) {
        const CmdLineSettings& s = Settings();
        result = Check_Bootloader_Id(s.BootloaderID, static_cast<int16_t>(s.BootloaderIDExt),
                                     static_cast<int16_t>(s.BootloaderIDNibble), detail);
    }
    if (result == 0 && !check_only) result = Trace_Start_Phase(detail);
    if (result == 0 && !check_only) result = CAN_Start_Phase(detail, index_list);
    // A console control event while the channel opened: the run was stopped,
    // whatever the opening gave.
    if (result != 128 && CheckInterrupted() != 0) result = 128;
    if (result == 0 && !check_only) {
        result = Settings().ScriptFile.empty() ? Scan_And_Download_Run(detail) : Script_Run(detail);
        // The channel was open when the work began: closed now, it was lost
        // by a reset or reopen that failed, or its connection went away, and
        // that failure tells why. A frame refused by the closed channel (22)
        // is the same loss seen from the next send.
        const std::string& reason = CAN_Layer().Lost_Reason[0];
        if (!CAN_Layer().Channel_Open[0] && (result == 21 || (result == 22 && !reason.empty()))) {
            result = 21;
            detail = reason.empty() ? GetLngText(53) : reason;
        }
    }

    return Finish(result, detail, index_list);
}

int32_t Finish(int16_t result, std::string detail, const std::string& index_list) {
    Run().ResultCode = result;
    CAN_Close_Phase();
    const int16_t code = Run().ResultCode;
    if (code == 80 || code == 144) {
        PrintLine("\r\n" + ExitCodeText(code, detail, ""), true);
    } else {
        if (code == 0) {
            detail = GetLngText(Settings().CheckMcu != 0      ? 1161
                                : Settings().ScriptFile.empty() ? 275
                                                                : 274);
        }
        PrintLine("\r\n" + GetLngText(264) + Hex_Upper(static_cast<uint16_t>(code)) + " (" +
                      std::to_string(code) + "): " + ExitCodeText(code, detail, index_list),
                  true);
        if (code != 0) PrintLine("\r\n" + GetLngText(265), true);
    }
    // Sign-extended: -1 reaches the shell as 255.
    Console().ExitCode = static_cast<int32_t>(code);
    return Console().ExitCode;
}
