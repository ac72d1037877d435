#include "app/app.h"

#include <new>

#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/program_image.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/can_trace.h"
#include "cli/cmdline.h"
#include "common/build_info.h"
#include "common/run_result.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "script/script_state.h"

std::string VersionText(const std::string& version_constant) {
    size_t last = version_constant.rfind('.');
    size_t first = version_constant.find('.');
    if (last != std::string::npos && first != last && version_constant.substr(last + 1) == "0")
        return version_constant.substr(0, last);
    return version_constant;
}

namespace {

// /BAUDRATE and /BL_ID as the run used them, and what else keeps a module
// from answering.
std::string No_Module_Hint() {
    const CmdLineSettings& s = Settings();
    const std::string id =
        FormatBootloaderId(Hex_Upper(static_cast<uint32_t>(s.BootloaderID)), s.BootloaderIDExt, s.BootloaderIDNibble);
    return GetLngText(1183) + Baud_Name(s.BaudRate) + GetLngText(1184) + id + GetLngText(1185);
}

}  // namespace

std::string ExitCodeText(int16_t code, const std::string& detail, const std::string& index_list) {
    auto M = [](int16_t n) { return GetLngText(n); };
    switch (code) {
        case kResultOk: return detail + M(574);
        case kResultFlashError: return M(501);
        case kResultAborted: return detail.empty() ? M(424) : M(424) + "\r\n" + detail;
        case kResultNoModule: return M(425) + "\r\n" + No_Module_Hint();
        case kResultScanTimeout: return detail.empty() ? M(426) : M(426) + "\r\n" + detail;
        case kResultSeveralModules: return M(538);
        case kResultCanInit: return M(Run().Channel_Lost ? 1015 : 427) + "\r\n" + detail;
        case kResultCanSend: return M(428);
        case kResultS19Read: return M(429) + detail;
        case kResultS19NotFound: return M(430) + detail;
        case kResultBlIdNoX: return M(431);
        case kResultBlIdFormat: return M(432);
        case kResultBaudRate: return "/BAUDRATE " + detail + M(573) + "\r\n" + M(1182) + Baud_Names_Text();
        case kResultModuleParameter: return M(539) + detail;
        case kResultNoS19File: return M(433);
        case kResultNoBlId: return M(434);
        case kResultNoBlIdNibble: return M(435);
        case kResultNoBaudRate: return M(436);
        case kResultUnknownCommand: return M(575) + detail;
        case kResultUnknownNext: return M(437) + detail;
        case kResultScriptNotFound: return M(438) + detail;
        case kResultScriptRead: return M(439) + detail;
        case kResultScriptLogPath: return M(440);
        case kResultLogWrite: return M(441);
        case kResultScriptError: return M(549);
        case kResultTraceFile: return M(1160) + detail;
        case kResultReportFile: return M(1210) + detail;
        case kResultInterfaceKind: {
            // The catalogue names the adapter kinds of old; the kinds this
            // program offers are more.
            std::string text = M(564);
            const size_t at = text.find("0-3, 5, 8");
            if (at != std::string::npos) text.replace(at, 9, Offered_Interface_Kinds());
            return text;
        }
        case kResultNetName: return M(442) + detail;
        case kResultNetHandle: return M(469);
        case kResultSontheimNet: return M(470);
        case kResultVectorIndex: return M(565);
        case kResultVectorConfig: return M(566) + "\r\n" + detail;
        case kResultNoVectorInterface: return M(567);
        case kResultVectorIndexMissing: return M(568) + detail + M(571) + index_list + ".";
        case kResultVectorNoCanCab: return M(569) + detail + M(572) + index_list + ".";
        case kResultFactoryDbNotFound: return M(550) + detail;
        case kResultNoIoDefName: return M(551);
        case kResultNoLibVersion: return M(552);
        case kResultLibVersionNotNumeric: return M(553) + detail;
        case kResultS0Write: return M(554);
        case kResultUserAbort: return M(443);
        case kResultHelp: return detail;
        default: return M(444);
    }
}

namespace {

std::string g_program_name;

// The name the program was started by ("" before main has told it: the
// executable's own file name then).
std::string Program_Name() {
    if (!g_program_name.empty()) return g_program_name;
    const std::string exe = Platform_Executable_Path();
    const size_t slash = exe.find_last_of("/\\");
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

// "QOR CAN Flasher", as the banner and --version show it.
std::string Program_Title() {
    std::string title = kProgramTitle;
    for (char& c : title)
        if (c == '_') c = ' ';
    return title;
}

bool Ends_With_Exe(const std::string& name) {
    return name.size() > 4 && To_Upper(name.substr(name.size() - 4)) == ".EXE";
}

// "qorflash.exe <parameter>" where programs carry ".exe", "qorflash
// <parameter>" where they do not: the syntax line names the program as it
// is typed.
std::string Syntax_Text() {
    std::string name = Program_Name();
    std::string usage = GetLngText(266);
    if (Ends_With_Exe(name)) name.resize(name.size() - 4);
    else if (usage.rfind(".exe", 0) == 0) usage.erase(0, 4);
    return name + usage;
}

// What "--version" prints: the first line in the form help2man reads
// ("name version"), then the copyright and the terms.
void Print_Version() {
    std::string name = Program_Name();
    if (Ends_With_Exe(name)) name.resize(name.size() - 4);
    PrintLine(name + " (" + Program_Title() + ") " + kVersionNumber, true);
    PrintLine(kCopyrightText, true);
    PrintLine(kLicenceText, true);
}

void Print_Banner() {
    const std::string rule(56, '-');
    PrintLine(rule, true);
    PrintLine(Program_Title() + " " + VersionText(kVersionConstant), true);
    PrintLine(rule + "\r\n", true);
    PrintLine(GetLngText(1224) + Syntax_Text() + "\r\n", true);
}

}  // namespace

void Set_Program_Name(const std::string& name) { g_program_name = name; }

int32_t Run_Main(const std::vector<std::string>& args_in) {
    // Failures travel as result codes; an exception that still gets here
    // (out of memory while reading a huge file, a library that throws) ends
    // the run like any other failure: the channel closed, the result line
    // printed, a code that is not 0.
    try {
        return Run_Phases(args_in);
    } catch (const std::bad_alloc&) {
        return Finish_After_Exception(nullptr, true);
    } catch (const std::exception& e) {
        return Finish_After_Exception(e.what(), false);
    } catch (...) {
        return Finish_After_Exception(nullptr, false);
    }
}

int32_t Finish_After_Exception(const char* what, bool out_of_memory) {
    // The tables that may have grown without bound are dropped first, so
    // that the finish has memory to work with.
    Scripts_Reset();
    S19_Reader_Reset();
    // An allocation that failed says so in the run's language; the
    // library's own word for it ("std::bad_alloc") tells a user nothing.
    return Finish(kResultAborted, out_of_memory ? GetLngText(1200) : std::string(what ? what : ""), "");
}

int32_t Run_Phases(const std::vector<std::string>& args_in) {
    // The first lookup fixes the language before anything is printed.
    GetLngText(0);
    ConsoleInit();
    // The GNU options end the run before anything else, with 0.
    const Gnu_Option gnu = Gnu_Option_Of(args_in);
    if (gnu == Gnu_Option::Version) {
        Print_Version();
        Console_Set_Exit_Code(0);
        return 0;
    }
    Print_Banner();
    if (gnu == Gnu_Option::Help) {
        PrintLine("\r\n" + Help_Text(), true);
        Console_Set_Exit_Code(0);
        return 0;
    }

    std::vector<std::string> args = args_in;
    if (args.empty()) args.emplace_back();

    std::string detail;
    std::string index_list;
    int16_t result = ParseCommandLine(args, detail);
    if (result == kResultOk) result = Report_Start_Phase(args_in, detail);
    // A file check needs neither a driver nor the bus: it ends the run.
    const bool check_only = result == kResultOk && Settings().CheckMcu != 0;
    if (check_only) result = File_Check_Run(detail);
    // A bootloader identifier block that cannot exist is a fault of the
    // command line: told before any driver is touched.
    if (result == kResultOk && !check_only && Settings().ScriptFile.empty()) {
        const CmdLineSettings& s = Settings();
        result = Check_Bootloader_Id(s.BootloaderID, static_cast<int16_t>(s.BootloaderIDExt),
                                     static_cast<int16_t>(s.BootloaderIDNibble), detail);
    }
    if (result == kResultOk && !check_only) result = Trace_Start_Phase(detail);
    if (result == kResultOk && !check_only) result = CAN_Start_Phase(detail, index_list);
    // A console control event while the channel opened: the run was stopped,
    // whatever the opening gave.
    if (result != kResultUserAbort && CheckInterrupted() != 0) result = kResultUserAbort;
    if (result == kResultOk && !check_only) {
        // The bootloader learns from its own fields how the run uses it: in
        // a script the script judges every outcome.
        Flasher_Set_Run_Options(!Settings().ScriptFile.empty(), Settings().IgnoreModuleCheck != 0);
        result = Settings().ScriptFile.empty() ? Scan_And_Download_Run(detail) : Script_Run(detail);
        // The channel was open when the work began: closed now, it was lost
        // by a reset or reopen that failed, or its connection went away, and
        // that failure tells why. A frame refused by the closed channel (22)
        // is the same loss seen from the next send.
        const std::string& reason = CAN_Layer().Lost_Reason[0];
        if (!CAN_Layer().Channel_Open[0] && (result == kResultCanInit || (result == kResultCanSend && !reason.empty()))) {
            result = kResultCanInit;
            detail = reason.empty() ? GetLngText(53) : reason;
        }
        // The start phase opened the channel, so a failure of it now is its
        // loss (a SocketCAN device gone down, a socketcand server gone, an
        // adapter unplugged amid the records).
        if (result == kResultCanInit) Run_Set_Channel_Lost();
    }

    return Finish(result, detail, index_list);
}

std::string Result_Detail(int16_t code, const std::string& detail) {
    if (code != kResultOk) return detail;
    return GetLngText(Settings().CheckMcu != 0      ? 1161
                      : Settings().ScriptFile.empty() ? 275
                                                      : 274);
}

void Print_Result_Line(int16_t code, const std::string& detail, const std::string& index_list) {
    PrintLine("\r\n" + GetLngText(264) + Hex_Upper(static_cast<uint16_t>(code)) + " (" + std::to_string(code) +
                  "): " + ExitCodeText(code, detail, index_list),
              true);
    if (code != kResultOk) PrintLine("\r\n" + GetLngText(265), true);
}

int32_t Finish(int16_t result, std::string detail, const std::string& index_list) {
    CAN_Close_Phase();
    int16_t code = result;
    // A trace that could not be completed fails a run that succeeded, as a
    // lost log does: a test stand must not file a trace with frames missing
    // as the record of a good download. A run that failed keeps its code
    // and says it all the same.
    std::string trace_failure;
    if (!Settings().TraceFile.empty() && CAN_Trace_Failed(trace_failure)) {
        if (code == kResultOk) {
            code = kResultTraceFile;
            detail = trace_failure;
        } else {
            PrintLine("\r\n" + GetLngText(1160) + trace_failure, true);
        }
    }
    if (code == kResultInterfaceKind || code == kResultHelp) {
        PrintLine("\r\n" + ExitCodeText(code, detail, ""), true);
    } else {
        Print_Result_Line(code, Result_Detail(code, detail), index_list);
    }
    code = Report_End_Phase(code, detail, index_list);
    // The run's result is the exit code.
    Console_Set_Exit_Code(static_cast<int32_t>(code));
    return Console().ExitCode;
}
