#include "bootloader/flasher_step.h"

#include "bootloader/download.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/identifiers.h"
#include "bootloader/module_table.h"
#include "bootloader/protocol_codes.h"
#include "bootloader/scan.h"
#include "common/run_result.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxFramesPerStep = 4096;
constexpr uint32_t kPollMs = 7;

// Pending events, then a sleep until a frame is ready for the next step, ms
// have passed, or a console control event. The next step has nothing to do
// before a frame arrives or a timer moves on: no fixed sleep. The frame
// stays for the step.
void Poll(uint32_t ms) {
    Platform_Process_Events();
    CAN_Interface_Wait(0, ms);
}

}  // namespace

void Advance_Timers() {
    Flasher_State& s = Flasher_Writable();
    const uint32_t now = Platform_Tick_Ms();
    if (s.Step_Timer_Prev == 0) s.Step_Timer_Prev = now;
    if (s.Phase_Timer_Prev == 0) s.Phase_Timer_Prev = now;
    s.Step_Timer += static_cast<int32_t>(now - s.Step_Timer_Prev);
    s.Phase_Timer += static_cast<int32_t>(now - s.Phase_Timer_Prev);
    s.Step_Timer_Prev = now;
    s.Phase_Timer_Prev = now;
}

void Dispatch_Frame(const CAN_Frame& f) {
    const Bootloader_Ids_State& ids = Ids();
    Flasher_State& s = Flasher_Writable();
    if (f.MSGTYPE != ids.Bootloader_Msg_Type) return;
    const CAN_Frame& addr = s.Module_Address_Frame;
    if (f.ID == ids.Id_Report) {
        if (f.DATA[7] == 0) return;
        if ((f.DATA[0] & kReportKindMask) == kReportScanAnswer) {
            Enter_Scan_Answer(f);
        } else if ((f.DATA[0] & kReportKindMask) == kReportStart) {
            s.Start_Report_Match = 1;
            for (int i = 0; i < 4; ++i)
                if (f.DATA[1 + i] != addr.DATA[2 + i]) s.Start_Report_Match = 0;
            std::string ignored;
            CAN_Interface_Check(0, ignored);
        }
        return;
    }
    if (f.ID != ids.Id_Answer) return;
    if (f.LEN == 8 && f.DATA[0] == kAnswerPositive && f.DATA[1] == kSubAddress) {
        s.Address_Ack = 1;
        for (int i = 2; i < 6; ++i)
            if (f.DATA[i] != addr.DATA[i]) s.Address_Ack = 0;
    } else if (f.LEN == 8 && f.DATA[0] == kAnswerPositive && f.DATA[1] == kSubPrepare) {
        s.Prepare_Answer = 1;
    } else if (f.LEN == 8 && f.DATA[0] == kAnswerRefused && f.DATA[1] == kSubPrepareRefused) {
        s.Prepare_Answer = 2;
    } else if (Flasher().FlasherMode == kFlasherDownload) {
        Dispatch_Erase_Answer(f);
    }
}

void FlasherStep() {
    Advance_Timers();
    if (!CAN_Layer().Channel_Open[0]) {
        // The channel was lost and could not be reopened (a reset or check
        // failed): nothing can reach a module any more, and waiting for the
        // channel to come back would never end. The SCAN or download fails.
        if (Flasher().FlasherMode != kFlasherIdle) {
            if (Flasher_Job_Result() == kResultOk) Flasher_Store_Result(kResultCanInit);
            Flasher_Writable().FlasherMode = kFlasherIdle;
        }
        return;
    }
    // Bounded so that a flooded bus cannot hold the step forever.
    for (int n = 0; n < kMaxFramesPerStep; ++n) {
        CAN_Frame f{};
        if (CAN_Interface_Read(f, 0) != 0) break;
        Dispatch_Frame(f);
    }
    switch (Flasher().FlasherMode) {
        case kFlasherScan: Scan_Step(); break;
        case kFlasherDownload: Download_Step(); break;
        default: break;
    }
}

Result_Code Run_Flasher_Job(Flasher_Stop stop) {
    const Run_Result& run = Run();
    while (Flasher().FlasherMode != kFlasherIdle && !run.AbortRequested) {
        if (stop == Flasher_Stop::Before_Step_Aborts_Download && CheckInterrupted() != 0) {
            Download_Abort();
            break;
        }
        FlasherStep();
        Poll(kPollMs);
        if (stop == Flasher_Stop::After_Step && CheckInterrupted() != 0) Run_Request_Abort();
    }
    return Flasher_Job_Result();
}
