#include "app/app.h"
#include "bootloader/download.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_step.h"
#include "bootloader/identifiers.h"
#include "bootloader/program_image.h"
#include "bootloader/scan.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/run_result.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "report/run_report.h"

namespace {

// The text a download's result has in the report: what the run printed.
std::string Download_Result_Text(Result_Code code) {
    if (code == kResultOk) return GetLngText(262);
    if (code == kResultUserAbort) return GetLngText(443);
    return GetLngText(263);
}

void Download_Ended(Result_Code code) { Report_Download_Ended(code, Download_Result_Text(code)); }

}  // namespace

int16_t Scan_And_Download_Run(std::string& detail) {
    const CmdLineSettings& s = Settings();
    const Run_Result& run = Run();
    const Flasher_State& flasher = Flasher();
    const int16_t ext = static_cast<int16_t>(s.BootloaderIDExt);
    const int16_t nibble = static_cast<int16_t>(s.BootloaderIDNibble);
    // An identifier block that does not fit the frame format never reaches the bus.
    if (int16_t r = SetBootloaderId(s.BootloaderID, ext, nibble, detail); r != 0) return r;
    PrintLine(GetLngText(261) +
                  FormatBootloaderId(Hex_Upper(static_cast<uint32_t>(s.BootloaderID)), ext, nibble) +
                  ", " + std::to_string(s.BootloaderIDExt),
              true);
    const Result_Code scan = Run_Flasher_Job(Flasher_Stop::After_Step);
    Report_Scan_Ended();
    if (scan != kResultOk) {
        if (scan == kResultScanTimeout) detail = flasher.Scan_Read_Error;
        if (scan == kResultCanInit && detail.empty()) detail = CAN_Layer().Lost_Reason[0];
        return scan;
    }

    PrintLine(GetLngText(267) + std::to_string(flasher.ModuleCount) + GetLngText(268), true);
    for (int16_t i = 0; i < flasher.ModuleCount; ++i)
        PrintLine(flasher.Module_Table[static_cast<size_t>(i)].Line, true);
    PrintLine("", true);

    if (!((s.ModuleSelect == "ALL" && flasher.ModuleCount > 1) || flasher.ModuleSelected == 1)) return kResultSeveralModules;

    Run_Clear_Abort();
    Console_Reset_Progress();
    // With several modules the run fails when any module failed, and every
    // module is still attempted.
    Result_Code failed = kResultOk;
    Result_Code result = kResultOk;
    const int16_t count = flasher.ModuleCount;
    for (int16_t i = 0; i < count; ++i) {
        SelectModule(i);
        if (Load_S19_File(s.S19File, flasher.Mcu_Type, detail) != 0) return kResultS19Read;
        Report_Download_Started(i, s.S19File, 0);
        // A stop asked for while the module was addressed or the file read
        // ends the run before anything of the download reaches the bus.
        if (CheckInterrupted() != 0) {
            Download_Abort();
            Download_Ended(kResultUserAbort);
            return kResultUserAbort;
        }
        if (count > 1) {
            PrintLine("\r\n" + GetLngText(269) + std::to_string(flasher.ModuleIndex + 1) + " / " +
                          std::to_string(count) + " (S/N " +
                          std::to_string(Module_Serial(i) & 0xFFFFFF) + ")\r\n",
                      true);
        }
        result = Run_Flasher_Job(Flasher_Stop::Before_Step_Aborts_Download);
        // A stop that came within the step that ended the download (with
        // its own failure) is still the user's stop: the run ends here, not
        // with the next module.
        if (!run.AbortRequested && CheckInterrupted() != 0) {
            PrintLine("\r\n" + GetLngText(result == kResultOk ? 262 : 263), true);
            // A download that had ended by itself keeps its own outcome.
            Download_Ended(result == kResultOk ? kResultOk : kResultUserAbort);
            return kResultUserAbort;
        }
        Download_Ended(run.AbortRequested ? kResultUserAbort : result);
        // A channel whose connection went away says why.
        if (result == kResultCanInit && detail.empty()) detail = CAN_Layer().Lost_Reason[0];
        PrintLine("\r\n" + GetLngText(result == kResultOk ? 262 : 263), true);
        if (run.AbortRequested) return result;
        if (result != kResultOk) failed = result;
    }
    return failed != kResultOk ? failed : result;
}
