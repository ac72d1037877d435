#include "app/app.h"
#include "app/run_state.h"
#include "bootloader/download.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/scan.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/s19_reader.h"

namespace {
constexpr uint32_t kPollMs = 7;
}  // namespace

void Poll(uint32_t ms) {
    Platform_Process_Events();
    // The next step has nothing to do before a frame arrives or a timer
    // moves on: sleep until then (the poll's time at most), not for a fixed
    // time. The frame stays for the step.
    CAN_Interface_Wait(0, ms);
}

int16_t Scan_And_Download_Run(std::string& detail) {
    CmdLineSettings& s = Settings();
    Run_State& run = Run();
    const int16_t ext = static_cast<int16_t>(s.BootloaderIDExt);
    const int16_t nibble = static_cast<int16_t>(s.BootloaderIDNibble);
    // An identifier block that does not fit the frame format never reaches the bus.
    if (int16_t r = SetBootloaderId(s.BootloaderID, ext, nibble, detail); r != 0) return r;
    PrintLine(GetLngText(261) +
                  FormatBootloaderId(Hex_Upper(static_cast<uint32_t>(s.BootloaderID)), ext, nibble) +
                  ", " + std::to_string(s.BootloaderIDExt),
              true);
    while (run.FlasherMode != 0 && !run.AbortRequested) {
        FlasherStep();
        Poll(kPollMs);
        if (CheckInterrupted() != 0) run.AbortRequested = -1;
    }
    if (run.ResultCode != 0) {
        if (run.ResultCode == 17) detail = Flasher().Scan_Read_Error;
        if (run.ResultCode == 21 && detail.empty()) detail = CAN_Layer().Lost_Reason[0];
        return run.ResultCode;
    }

    PrintLine(GetLngText(267) + std::to_string(run.ModuleCount) + GetLngText(268), true);
    for (int16_t i = 0; i < run.ModuleCount; ++i)
        PrintLine(Flasher().Module_Table[static_cast<size_t>(i)].Line, true);
    PrintLine("", true);

    if (!((s.ModuleSelect == "ALL" && run.ModuleCount > 1) || run.ModuleSelected == 1)) return 18;

    run.AbortRequested = 0;
    Console().ProgressStarted = 0;
    // With several modules the run fails when any module failed, and every
    // module is still attempted.
    int16_t failed = 0;
    int16_t result = 0;
    const int16_t count = run.ModuleCount;
    for (int16_t i = 0; i < count; ++i) {
        SelectModule(i);
        if (Load_S19_File(s.S19File, Flasher().Mcu_Type, detail) != 0) return 26;
        // A stop asked for while the module was addressed or the file read
        // ends the run before anything of the download reaches the bus.
        if (CheckInterrupted() != 0) {
            Download_Abort();
            return run.ResultCode;
        }
        if (count > 1) {
            PrintLine("\r\n" + GetLngText(269) + std::to_string(run.ModuleIndex + 1) + " / " +
                          std::to_string(count) + " (S/N " +
                          std::to_string(Module_Serial(i) & 0xFFFFFF) + ")\r\n",
                      true);
        }
        PrintLine(GetLngText(272), true);
        // Every round asks for a stop before the next step: until the erase
        // request is out the module still holds its old program, and a stop
        // taken only by the record loop would erase it first.
        while (run.FlasherMode != 0 && !run.AbortRequested) {
            if (CheckInterrupted() != 0) {
                Download_Abort();
                break;
            }
            FlasherStep();
            Poll(kPollMs);
        }
        // A stop that came within the step that ended the download (with
        // its own failure) is still the user's stop: the run ends here, not
        // with the next module.
        const int16_t own_result = run.ResultCode;
        if (!run.AbortRequested && CheckInterrupted() != 0) {
            PrintLine("\r\n" + GetLngText(own_result == 0 ? 262 : 263), true);
            return run.ResultCode;
        }
        result = run.ResultCode;
        // A channel whose connection went away says why.
        if (result == 21 && detail.empty()) detail = CAN_Layer().Lost_Reason[0];
        PrintLine("\r\n" + GetLngText(result == 0 ? 262 : 263), true);
        if (run.AbortRequested) return result;
        if (result != 0) failed = result;
    }
    return failed != 0 ? failed : result;
}
