#include "bootloader/download.h"

#include <algorithm>

#include "app/run_state.h"
#include "bootloader/compatibility.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/s0_sections.h"
#include "program_files/s19_reader.h"

namespace {

enum Step : int16_t {
    kStepStart = 0,
    kStepInit = 1,
    kStepAddress = 2,
    kStepCheckAndPrepare = 3,
    kStepErase = 4,
    kStepRecords = 5,
    kStepDone = 6,
    kStepError = 10,
};

void Download_Over() {
    Flasher().FlasherStepNo = kStepStart;
    Run().FlasherMode = 0;
    ShowProgress(0);
}

// The error finish: one line that names what the module reported.
void Error_Finish(const std::string& line_override = "") {
    Flasher_State& f = Flasher();
    std::string line;
    if (!line_override.empty()) {
        line = line_override;
    } else if (f.Record_Error_Kind == 1000) {
        line = GetLngText(344);
    } else if (f.Record_Error_Kind == 2 && f.Record_Error_Code == 4) {
        line = GetLngText(328);
    } else if (f.Record_Error_Kind == 2 && f.Record_Error_Code == 1) {
        line = GetLngText(329);
    } else if (f.Record_Error_Kind == 3) {
        line = GetLngText(330) + std::to_string(f.Record_Error_Code) + " => " +
               Module_Error_Text(f.Record_Error_Code);
    } else {
        line = "ERROR => MCU : Download / TIMEOUT";
    }
    PrintLine("\r\n\r\n" + line + "\r\n", true);
    Report_Download_Result(0);
    f.Record_Error_Code = 0;
    Download_Over();
}

void Record_Loop() {
    Flasher_State& f = Flasher();
    const S19_Reader_State& image = S19_Reader();
    const int16_t last = image.S19_Image_Last;
    int16_t result = 0;
    for (int32_t i = 0; i <= last && static_cast<size_t>(i) < image.S19_Image.size(); ++i) {
        f.Record_Index = static_cast<int16_t>(i);
        result = Send_Record(Ids().Id_Program_Data, Ids().Bootloader_Msg_Type,
                             image.S19_Image[static_cast<size_t>(i)], f.Record_Error_Kind,
                             f.Record_Error_Code);
        if (result == 0) f.Phase_Timer = 0;
        ShowProgress(static_cast<int16_t>(last == 0 ? 0 : i * 100 / last));
        Platform_Process_Events();
        if (result != 0 || Run().FlasherMode == 0) break;
        if (CheckInterrupted() != 0) {
            Run().FlasherMode = 0;
            break;
        }
    }
    f.Phase_Timer = 0;
    if (result != 0) {
        PlaySystemSound(2);
        f.Erase_State = -1;
        f.FlasherStepNo = kStepError;
        return;
    }
    if (Run().FlasherMode != 0 &&
        Await_Late_Refusal(Ids().Bootloader_Msg_Type, f.Record_Error_Kind, f.Record_Error_Code) != 0) {
        PlaySystemSound(2);
        f.Erase_State = -1;
        f.FlasherStepNo = kStepError;
        return;
    }
    f.FlasherStepNo = kStepDone;
    if (Run().FlasherMode == 0) {
        // Interrupted by the user between two records: a failed download,
        // and the run ends as the abort it is, not as a programming error.
        f.FlasherStepNo = kStepStart;
        ShowProgress(0);
        Report_Download_Result(0);
        SetResultCode(128);
    } else {
        PlaySystemSound(1);
        Report_Download_Result(1);
    }
    f.Prepare_Answer = -1;
    f.Erase_State = -1;
}

}  // namespace

void Report_Download_Result(int16_t ok) {
    Flasher().Script_Step_Result = ok == 1 ? 1 : 2;
    Run().ResultCode = ok == 1 ? 0 : -1;
    if (Settings().ScriptFile.empty()) SetResultCode(ok == 1 ? 0 : 1);
}

namespace {

enum class Ack { None, Positive, Refusal };

// What an answer says about program data. Only answers of one to three bytes
// acknowledge program data; erase answers (4 or 6 bytes), write answers (5)
// and addressing or prepare answers (8) never do, so a late one of those
// cannot stand in for the acknowledgement of the frame just sent.
Ack Classify_Ack(const CAN_Frame& a, uint8_t msg_type, int16_t& kind, int16_t& code) {
    if (a.ID != Ids().Id_Answer || a.MSGTYPE != msg_type || a.LEN < 1 || a.LEN > 3) return Ack::None;
    if (a.LEN == 2 && a.DATA[0] > 0) {
        kind = 2;
        code = a.DATA[0];
        return Ack::Refusal;
    }
    if (a.LEN == 3 && a.DATA[2] == 0 && (a.DATA[0] != 0 || a.DATA[1] != 0)) {
        kind = 3;
        code = static_cast<int16_t>(a.DATA[0] * 256 + a.DATA[1]);
        return Ack::Refusal;
    }
    return Ack::Positive;
}

// Takes every frame already waiting. None of them can answer a frame that
// has not been sent yet, but a refusal among them (one that came late, or a
// module that answers twice) still refuses what it answered.
bool Drain_Earlier_Answers(uint8_t msg_type, int16_t& kind, int16_t& code) {
    for (int n = 0; n < kMaxDrainedFrames; ++n) {
        CAN_Frame a{};
        if (CAN_Interface_Read(a, 0) != 0) break;
        if (Classify_Ack(a, msg_type, kind, code) == Ack::Refusal) return true;
    }
    return false;
}

}  // namespace

int16_t Send_Record(uint32_t id, int16_t msg_type, const std::vector<uint8_t>& record, int16_t& kind,
                    int16_t& code) {
    const uint32_t started = Platform_Tick_Ms();
    const uint8_t type = static_cast<uint8_t>(msg_type);
    for (size_t pos = 0; pos < record.size(); pos += 8) {
        if (Drain_Earlier_Answers(type, kind, code)) return 1;
        CAN_Frame frame{};
        frame.ID = id;
        frame.MSGTYPE = type;
        frame.LEN = static_cast<uint8_t>(std::min<size_t>(8, record.size() - pos));
        for (size_t k = 0; k < frame.LEN; ++k) frame.DATA[k] = record[pos + k];
        const uint32_t status = CAN_Interface_Write(frame, 0, 0, 0);
        Report_Send_Error(frame, status);
        if (status != 0) return 1;
        bool failure = false;
        while (true) {
            if (Platform_Tick_Ms() - started > kRecordTimeoutMs) {
                failure = true;
                break;
            }
            CAN_Frame a{};
            const uint32_t r = Read_Frame_Within(a, Ms_Until_Over(started, kRecordTimeoutMs));
            const Ack ack = r == 0 ? Classify_Ack(a, type, kind, code) : Ack::None;
            if (ack == Ack::Refusal) failure = true;
            if (CheckInterrupted() != 0) {
                Run().FlasherMode = 0;
                failure = true;
            }
            if (ack != Ack::None || failure) break;
        }
        if (failure) return 1;
    }
    return 0;
}

int16_t Await_Late_Refusal(int16_t msg_type, int16_t& kind, int16_t& code) {
    const uint8_t type = static_cast<uint8_t>(msg_type);
    const uint32_t started = Platform_Tick_Ms();
    uint32_t last_answer = started;
    while (Platform_Tick_Ms() - last_answer <= kLateAnswerQuietMs &&
           Platform_Tick_Ms() - started <= kRecordTimeoutMs) {
        CAN_Frame a{};
        // Asleep until an answer comes or the quiet time or the record's time
        // is up, whichever is first.
        const uint32_t left = std::min(Ms_Until_Over(last_answer, kLateAnswerQuietMs),
                                       Ms_Until_Over(started, kRecordTimeoutMs));
        if (Read_Frame_Within(a, left) != 0) continue;
        const Ack ack = Classify_Ack(a, type, kind, code);
        if (ack == Ack::Refusal) return 1;
        if (ack == Ack::Positive) last_answer = Platform_Tick_Ms();
    }
    return 0;
}

void Dispatch_Erase_Answer(const CAN_Frame& frame) {
    Flasher_State& f = Flasher();
    const bool in_erase_step = f.FlasherStepNo == kStepRecords;
    bool taken = false;
    if (f.Mcu_Type == kMcuHcs08) {
        taken = frame.LEN == 4 && in_erase_step;
    } else if (f.Mcu_Type == kMcuHcs12 || f.Mcu_Type == kMcuHcs08Dz128) {
        taken = frame.LEN == 4 || (frame.LEN == 6 && in_erase_step);
    }
    if (!taken) return;
    f.Erase_Code = frame.DATA[0];
    if (frame.DATA[3] == 1) f.Erase_State = frame.DATA[0] == 0 ? 1 : 2;
}

void Download_Step() {
    Flasher_State& f = Flasher();
    bool acted = true;
    switch (f.FlasherStepNo) {
        case kStepStart:
            if (f.Mcu_Type == kMcuNone) {
                // Nothing tells which reader built the image or how the
                // module answers: refuse rather than guess.
                PrintLine("\r\n\r\nERROR => MCU : no module selected\r\n", true);
                Report_Download_Result(0);
                Download_Over();
                return;
            }
            if (!Settings().IgnoreModuleCheck && S0_Sections().Allowed_Drawing_Numbers.empty() &&
                S0_Sections().Allowed_Part_Numbers.empty()) {
                PrintLine("\r\n" + GetLngText(513) + "\r\n", true);
            }
            f.Check_Done = 0;
            f.FlasherStepNo = kStepInit;
            return;
        case kStepInit:
            f.Address_Ack = 0;
            f.Prepare_Answer = 1;
            f.Step_Timer = 0;
            f.Phase_Timer = 0;
            f.Record_Index = 0;
            f.Start_Report_Match = 0;
            ShowProgress(0);
            f.FlasherStepNo = kStepAddress;
            return;
        case kStepAddress:
            if (f.Prepare_Answer == 1 || f.Step_Timer > 500) {
                Send_Frame(f.Module_Address_Frame, 0);
                f.Address_Ack = 0;
                f.Prepare_Answer = 0;
                f.FlasherStepNo = kStepCheckAndPrepare;
            }
            return;
        case kStepCheckAndPrepare:
            if (f.Address_Ack != 1) {
                acted = false;
                break;
            }
            if (f.Check_Done == 0) {
                std::string read_error;
                switch (Run_Compatibility_Checks(read_error)) {
                    case kCheckNotMade: break;
                    case kCheckPassed:
                        f.Check_Read_Failures = 0;
                        f.Address_Ack = 0;
                        f.Prepare_Answer = 0;
                        f.FlasherStepNo = kStepInit;
                        return;
                    case kCheckMismatch:
                        f.Check_Read_Failures = 0;
                        f.FlasherStepNo = kStepStart;
                        return;
                    case kCheckReadFailed:
                        // Start over, but not for ever against a module that
                        // confirms its address and never answers a read.
                        if (++f.Check_Read_Failures >= kMaxCheckRestarts) {
                            f.Check_Read_Failures = 0;
                            Error_Finish(read_error);
                            return;
                        }
                        f.FlasherStepNo = kStepStart;
                        return;
                }
            }
            f.Check_Read_Failures = 0;
            Send_Frame(Ids().Req_Prepare, 0);
            f.Step_Timer = 0;
            f.Start_Report_Match = 0;
            f.FlasherStepNo = kStepErase;
            return;
        case kStepErase:
            if (f.Address_Ack == 1 && f.Prepare_Answer == 2 && f.Start_Report_Match == 1) {
                f.Address_Ack = 0;
                f.Prepare_Answer = 0;
                f.FlasherStepNo = kStepInit;
            } else if (f.Address_Ack == 1 && f.Prepare_Answer == 1) {
                Send_Frame(Ids().Req_Erase, 0);
                f.Phase_Timer = 0;
                f.Erase_State = -1;
                f.FlasherStepNo = kStepRecords;
            } else {
                acted = false;
            }
            break;
        case kStepRecords:
            if (f.Erase_State == 2) {
                f.Record_Error_Kind = 1000;
                f.FlasherStepNo = kStepError;
            } else if (f.Erase_State == 1) {
                f.Phase_Timer = 0;
                f.Record_Error_Code = 0;
                f.Record_Error_Kind = 0;
                Record_Loop();
            } else {
                acted = false;
            }
            break;
        case kStepDone:
            if (f.Prepare_Answer == 1 || f.Step_Timer > 500) {
                f.Record_Error_Code = 0;
                Download_Over();
            } else {
                acted = false;
            }
            break;
        case kStepError:
            Error_Finish();
            return;
        default:
            Download_Over();
            return;
    }
    if (!acted && f.Phase_Timer > kDownloadPhaseTimeoutMs) Error_Finish();
}
