#include "app/app.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_step.h"
#include "bootloader/program_image.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/run_result.h"
#include "console/console.h"
#include "messages/messages.h"
#include "report/run_report.h"
#include "script/script_executor.h"
#include "script/script_reader.h"
#include "script/script_state.h"

int16_t Script_Run(std::string& detail) {
    // The reader prints its own messages; the result line repeats which
    // file failed and why.
    PrintLine(GetLngText(260) + "\r\n", true);
    std::string log_text;
    int16_t from_s19 = 0;
    std::string reason;
    if (Read_Script_File(Settings().ScriptFile, log_text, from_s19, reason) != 0) {
        detail = Settings().ScriptFile + " => " + reason;
        return kResultScriptRead;
    }
    // Reading a long script takes its time: a stop asked for meanwhile runs
    // none of it.
    if (CheckInterrupted() != 0) return kResultUserAbort;
    // The frames CAN_READ lines wait for may arrive before their line runs.
    std::vector<CAN_Receive_Id> awaited;
    for (const Script_Line& line : Scripts().Table)
        if (line.Command == kCmdCanRead)
            awaited.push_back({line.Frame.ID, line.Frame.MSGTYPE == 2});
    CAN_Interface_Listen_To(awaited);
    const Run_Result& run = Run();
    Script_Startup();
    while (Scripts().ScriptActive != 0 && !run.AbortRequested) {
        Script_Step();
        const int16_t job = Flasher().FlasherMode;
        if (job == kFlasherDownload)
            Report_Download_Started(Flasher().ModuleIndex, S19_Reader().S19_Current_File,
                                    Scripts().Script_Index + 1);
        if (job != kFlasherIdle) {
            if (CAN_Interface_Reset(0, detail) != 0) PrintLine(GetLngText(1225) + detail, true);
            Run_Flasher_Job(Flasher_Stop::After_Step);
        }
        if (job == kFlasherScan) Report_Scan_Ended();
        if (job == kFlasherDownload) {
            // The script judges the outcome by the flasher's answer to it.
            const int16_t outcome = Flasher().Script_Step_Result;
            if (outcome == 1) Report_Download_Ended(kResultOk, GetLngText(681));
            else if (run.AbortRequested) Report_Download_Ended(kResultUserAbort, GetLngText(443));
            else Report_Download_Ended(kResultFlashError, GetLngText(outcome == 2 ? 682 : 703));
        }
        // Where the poll of 5 ms was: the loop sleeps only while the script
        // waits for something, so a line that completes at once costs no
        // more than its own work.
        Script_Idle();
        if (CheckInterrupted() != 0) Run_Request_Abort();
    }
    // A stop ends the script where it is: the stop is the run's result, not
    // the outcome of the line it cut short.
    return run.AbortRequested ? kResultUserAbort : Scripts().Script_Result;
}
