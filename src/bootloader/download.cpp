#include "bootloader/download.h"

#include <algorithm>

#include "bootloader/compatibility.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "bootloader/program_image.h"
#include "bootloader/protocol_codes.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/s0_sections.h"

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

// The module's address is sent again after this long when it did not go out.
constexpr int32_t kAddressResendMs = 500;
// Once every record is answered, the download ends at a positive prepare
// answer or this long after the prepare request at the latest.
constexpr int32_t kDoneAfterPrepareMs = 500;

void Download_Over() {
    Flasher_Writable().FlasherStepNo = kStepStart;
    Flasher_Writable().FlasherMode = kFlasherIdle;
    ShowProgress(0);
}

// The error finish: one line that names what the module reported.
void Error_Finish(const std::string& line_override = "") {
    Flasher_State& f = Flasher_Writable();
    std::string line;
    bool channel_lost = false;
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
    } else if (f.Record_Error_Kind == kErrorAnswersUnpaired) {
        const Program_Answers& p = Program_Answer_Count();
        line = GetLngText(1040) + std::to_string(p.answers) + GetLngText(1041) + std::to_string(p.frames) +
               GetLngText(1042);
    } else if (f.Record_Error_Kind == kErrorModuleRestarted) {
        line = GetLngText(1043);
    } else {
        line = GetLngText(1228);
        // Nothing came because the channel broke (a SocketCAN device that
        // went down, a socketcand server that went away) and it cannot be
        // opened again: what the driver said follows, and the run ends as
        // a lost channel does.
        std::string what;
        if (CAN_Interface_Status(what, 0) != 0) {
            std::string reopen;
            const int16_t check = CAN_Interface_Check(0, reopen);
            if (check != 0 && check != 7) {
                line += "\r\n" + what + "\r\n" + reopen;
                channel_lost = true;
            }
        }
    }
    PrintLine("\r\n\r\n" + line + "\r\n", true);
    f.Tally.Error_Kind = f.Record_Error_Kind;
    f.Tally.Error_Code = f.Record_Error_Code;
    f.Tally.Error_Line = line;
    Report_Download_Result(0);
    if (channel_lost && !Flasher().Script_Runs) Flasher_Store_Result(kResultCanInit);
    f.Record_Error_Code = 0;
    Download_Over();
}

void Record_Loop() {
    Flasher_State& f = Flasher_Writable();
    const S19_Reader_State& image = S19_Reader();
    const int16_t last = image.S19_Image_Last;
    int16_t result = 0;
    Program_Answers_Reset();
    const int32_t records = std::min<int32_t>(last + 1, static_cast<int32_t>(image.S19_Image.size()));
    for (int32_t i = 0; i < records; ++i) {
        const uint32_t frames_before = Program_Answer_Count().frames;
        result = Send_Record(Ids().Id_Program_Data, Ids().Bootloader_Msg_Type,
                             image.S19_Image[static_cast<size_t>(i)], f.Record_Error_Kind,
                             f.Record_Error_Code, i == records - 1);
        if (Program_Answer_Count().frames != frames_before) ++f.Tally.Records_Sent;
        if (result == 0) {
            f.Phase_Timer = 0;
            ++f.Tally.Records_Acknowledged;
        }
        ShowProgress(static_cast<int16_t>(last == 0 ? 0 : i * 100 / last));
        Platform_Process_Events();
        if (result != 0 || Flasher().FlasherMode == kFlasherIdle) break;
        if (CheckInterrupted() != 0) {
            Flasher_Writable().FlasherMode = kFlasherIdle;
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
    if (Flasher().FlasherMode != kFlasherIdle &&
        Await_Late_Answers(Ids().Bootloader_Msg_Type, Program_Answer_Count().record_started,
                           f.Record_Error_Kind, f.Record_Error_Code) != 0) {
        // The last record's answer was taken back: a refusal or answers
        // that do not pair came after it.
        --f.Tally.Records_Acknowledged;
        PlaySystemSound(2);
        f.Erase_State = -1;
        f.FlasherStepNo = kStepError;
        return;
    }
    f.FlasherStepNo = kStepDone;
    if (Flasher().FlasherMode == kFlasherIdle) {
        // Interrupted by the user between two records: a failed download,
        // and the run ends as the abort it is, not as a programming error.
        f.FlasherStepNo = kStepStart;
        ShowProgress(0);
        Report_Download_Result(0);
        Flasher_Store_Result(kResultUserAbort);
    } else {
        PlaySystemSound(1);
        Report_Download_Result(1);
    }
    f.Prepare_Answer = -1;
    f.Erase_State = -1;
}

}  // namespace

void Download_Abort() {
    Flasher_Writable().FlasherStepNo = kStepStart;
    Flasher_Writable().FlasherMode = kFlasherIdle;
    ShowProgress(0);
    Report_Download_Result(0);
    Flasher_Store_Result(kResultUserAbort);
}

void Report_Download_Result(int16_t ok) {
    Flasher_Writable().Script_Step_Result = ok == 1 ? 1 : 2;
    Flasher_Store_Result(ok == 1 ? kResultOk : kResultFlashError);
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

Program_Answers g_program_answers;

// A bootloader start report with the serial number of the module being
// programmed: it has restarted, and whatever it took of the records is lost
// with its session, whatever answers may still be on their way.
bool Is_Own_Start_Report(const CAN_Frame& a, uint8_t msg_type) {
    const CAN_Frame& addr = Flasher().Module_Address_Frame;
    if (a.ID != Ids().Id_Report || a.MSGTYPE != msg_type || a.LEN != 8 || a.DATA[7] == 0 ||
        (a.DATA[0] & kReportKindMask) != kReportStart)
        return false;
    for (int i = 0; i < 4; ++i)
        if (a.DATA[1 + i] != addr.DATA[2 + i]) return false;
    return true;
}

// Takes one frame read during the records into the count. counted tells
// whether it was an answer to program data. false: the download fails, kind
// and code say why.
bool Take_Answer(const CAN_Frame& a, uint8_t msg_type, int16_t& kind, int16_t& code, bool& counted) {
    counted = false;
    if (Is_Own_Start_Report(a, msg_type)) {
        kind = kErrorModuleRestarted;
        code = 0;
        return false;
    }
    const Ack ack = Classify_Ack(a, msg_type, kind, code);
    if (ack == Ack::Refusal) return false;
    if (ack == Ack::None) return true;
    counted = true;
    Program_Answers& p = g_program_answers;
    ++p.answers;
    if (p.answers > p.per_frame * p.frames) {
        // One answer too many: this module answers twice (a controller that
        // takes a frame twice after a bus error does so for every frame it
        // takes twice). Every frame must now show two; more than two never
        // pair with anything.
        if (p.per_frame == 1 && p.answers <= 2 * p.frames) {
            p.per_frame = 2;
        } else {
            kind = kErrorAnswersUnpaired;
            code = 0;
            return false;
        }
    }
    return true;
}

bool Take_Answer(const CAN_Frame& a, uint8_t msg_type, int16_t& kind, int16_t& code) {
    bool counted = false;
    return Take_Answer(a, msg_type, kind, code, counted);
}

bool All_Answered() {
    const Program_Answers& p = g_program_answers;
    return p.answers >= p.per_frame * p.frames;
}

// A user interruption ends the download (FlasherMode 0).
bool Interrupted() {
    if (CheckInterrupted() == 0) return false;
    Flasher_Writable().FlasherMode = kFlasherIdle;
    return true;
}

// The record's time is up with answers missing. Among double answers the
// count tells more than "timeout": some frame got fewer answers than the
// others.
void Time_Is_Up(int16_t& kind) {
    if (g_program_answers.per_frame == 2) kind = kErrorAnswersUnpaired;
}

// Takes every frame already waiting: answers that came after their frame's
// count was complete (a second answer, a late refusal) and anything else.
// queue_empty: the last read found the queue empty.
bool Take_Waiting_Answers(uint8_t msg_type, int16_t& kind, int16_t& code, bool& queue_empty) {
    queue_empty = false;
    for (int n = 0; n < kMaxDrainedFrames; ++n) {
        CAN_Frame a{};
        const uint32_t r = CAN_Interface_Read(a, 0);
        if (r != 0) {
            queue_empty = r == kStatusQueueEmpty;
            break;
        }
        if (!Take_Answer(a, msg_type, kind, code)) return false;
    }
    return true;
}

// Waits, within the record's time from started, until every frame sent has
// its answers. queue_empty: nothing has been read since a read found the
// queue empty (the first wait then sleeps before it reads); cleared by any
// read here.
bool Await_All_Answered(uint8_t msg_type, uint32_t started, int16_t& kind, int16_t& code,
                        bool& queue_empty) {
    while (!All_Answered()) {
        const uint32_t left = Ms_Until_Over(started, kRecordTimeoutMs);
        if (left == 0) {
            Time_Is_Up(kind);
            return false;
        }
        CAN_Frame a{};
        const uint32_t r = Read_Frame_Within(a, left, queue_empty);
        queue_empty = false;
        if (r == 0 && !Take_Answer(a, msg_type, kind, code)) return false;
        if (Interrupted()) return false;
    }
    return true;
}

// Before the last frame: takes answers until they have been quiet for
// kSettleQuietMs. A second answer to the frame before, arriving just after
// the last frame went out, would otherwise be counted as the last frame's
// own, and a module silent on the last frame would look done.
bool Settle_Answers(uint8_t msg_type, uint32_t started, int16_t& kind, int16_t& code) {
    uint32_t last_answer = Platform_Tick_Ms();
    while (Platform_Tick_Ms() - last_answer <= kSettleQuietMs || !All_Answered()) {
        if (Platform_Tick_Ms() - started > kRecordTimeoutMs) {
            Time_Is_Up(kind);
            return false;
        }
        CAN_Frame a{};
        const uint32_t left = All_Answered() ? std::min(Ms_Until_Over(last_answer, kSettleQuietMs),
                                                        Ms_Until_Over(started, kRecordTimeoutMs))
                                             : Ms_Until_Over(started, kRecordTimeoutMs);
        bool counted = false;
        if (Read_Frame_Within(a, left) == 0) {
            if (!Take_Answer(a, msg_type, kind, code, counted)) return false;
            if (counted) last_answer = Platform_Tick_Ms();
        }
        if (Interrupted()) return false;
    }
    return true;
}

}  // namespace

Program_Answers& Program_Answer_Count() { return g_program_answers; }

void Program_Answers_Reset() { g_program_answers = Program_Answers{}; }

int16_t Send_Record(uint32_t id, int16_t msg_type, const std::vector<uint8_t>& record, int16_t& kind,
                    int16_t& code, bool settle_last_frame) {
    uint32_t started = Platform_Tick_Ms();
    g_program_answers.record_started = started;
    const uint8_t type = static_cast<uint8_t>(msg_type);
    for (size_t pos = 0; pos < record.size(); pos += 8) {
        const bool last_frame = pos + 8 >= record.size();
        bool queue_empty = false;
        if (!Take_Waiting_Answers(type, kind, code, queue_empty)) return 1;
        if (settle_last_frame && last_frame) {
            if (!Settle_Answers(type, started, kind, code)) return 1;
            queue_empty = false;
            // The quiet wait is the program's, not the module's: the last
            // frame gets the record's whole time from when it goes out.
            started = Platform_Tick_Ms();
            g_program_answers.record_started = started;
        }
        // A module just seen to answer twice still owes earlier frames their
        // second answer.
        if (!Await_All_Answered(type, started, kind, code, queue_empty)) return 1;
        CAN_Frame frame{};
        frame.ID = id;
        frame.MSGTYPE = type;
        frame.LEN = static_cast<uint8_t>(std::min<size_t>(8, record.size() - pos));
        for (size_t k = 0; k < frame.LEN; ++k) frame.DATA[k] = record[pos + k];
        const uint32_t status = CAN_Interface_Write(frame, 0, 0, 0);
        Report_Send_Error(frame, status);
        if (status != 0) return 1;
        ++g_program_answers.frames;
        if (!Await_All_Answered(type, started, kind, code, queue_empty)) return 1;
    }
    return 0;
}

int16_t Await_Late_Answers(int16_t msg_type, uint32_t record_started, int16_t& kind, int16_t& code) {
    const uint8_t type = static_cast<uint8_t>(msg_type);
    // The last record's own answer may be refused or doubled as late as the
    // record's time allows; until then nothing is known to be over.
    while (Platform_Tick_Ms() - record_started <= kRecordTimeoutMs) {
        CAN_Frame a{};
        if (Read_Frame_Within(a, Ms_Until_Over(record_started, kRecordTimeoutMs)) == 0) {
            // A bootloader that resets into the program it has just taken
            // reports its start once every frame has its answers: that is
            // the end of a good download. Before the end record's own answer
            // it is a restart that lost the session, and fails it.
            const bool restart_after_end = Is_Own_Start_Report(a, type) && All_Answered();
            if (!restart_after_end && !Take_Answer(a, type, kind, code)) return 1;
        }
        if (Interrupted()) return 0;
    }
    if (g_program_answers.answers != g_program_answers.per_frame * g_program_answers.frames) {
        kind = kErrorAnswersUnpaired;
        code = 0;
        return 1;
    }
    return 0;
}

void Dispatch_Erase_Answer(const CAN_Frame& frame) {
    Flasher_State& f = Flasher_Writable();
    const bool in_erase_step = f.FlasherStepNo == kStepRecords;
    bool taken = false;
    if (f.Mcu_Type == kMcuHcs08) {
        taken = frame.LEN == 4 && in_erase_step;
    } else if (f.Mcu_Type == kMcuHcs12 || f.Mcu_Type == kMcuHcs08Dz128) {
        taken = frame.LEN == 4 || (frame.LEN == 6 && in_erase_step);
    }
    if (!taken) return;
    f.Erase_Code = frame.DATA[0];
    if (frame.DATA[3] == kEraseAnswerFinal) f.Erase_State = frame.DATA[0] == 0 ? 1 : 2;
}

namespace {

// What a step leaves to Download_Step: a step still waiting for the module
// is held to the stage's time, kDownloadPhaseTimeoutMs since the stage began.
enum class After_Step { Nothing, Check_Stage_Time };

// The image and the module are known to fit together before anything is sent.
After_Step Step_Start() {
    Flasher_State& f = Flasher_Writable();
    if (f.Mcu_Type == kMcuNone) {
        // Nothing tells which reader built the image or how the module
        // answers: refuse rather than guess.
        PrintLine("\r\n\r\n" + GetLngText(1044) + "\r\n", true);
        Report_Download_Result(0);
        Download_Over();
        return After_Step::Nothing;
    }
    if (!f.Ignore_Module_Check && S0_Sections().Allowed_Drawing_Numbers.empty() &&
        S0_Sections().Allowed_Part_Numbers.empty()) {
        PrintLine("\r\n" + GetLngText(513) + "\r\n", true);
    }
    f.Check_Done = 0;
    f.FlasherStepNo = kStepInit;
    return After_Step::Nothing;
}

// A new stage: flags and timers cleared, the address goes out at once.
After_Step Step_Init() {
    Flasher_State& f = Flasher_Writable();
    f.Address_Ack = 0;
    f.Prepare_Answer = 1;
    f.Step_Timer = 0;
    f.Phase_Timer = 0;
    f.Start_Report_Match = 0;
    ShowProgress(0);
    f.FlasherStepNo = kStepAddress;
    return After_Step::Nothing;
}

// Addresses the module, again every kAddressResendMs while the frame does
// not go out.
After_Step Step_Address() {
    Flasher_State& f = Flasher_Writable();
    if (f.Prepare_Answer != 1 && f.Step_Timer <= kAddressResendMs) return After_Step::Nothing;
    const bool sent = Send_Frame(f.Module_Address_Frame, 0) == 0;
    f.Address_Ack = 0;
    f.Prepare_Answer = 0;
    if (!sent) {
        // The module was not addressed, so no answer can confirm it: a late
        // copy of an earlier confirmation would let the module still
        // addressed from before take this module's download. Send again
        // after the attempt time, within the stage's time.
        f.Step_Timer = 0;
        if (f.Phase_Timer > kDownloadPhaseTimeoutMs) Error_Finish();
        return After_Step::Nothing;
    }
    f.FlasherStepNo = kStepCheckAndPrepare;
    return After_Step::Nothing;
}

// The compatibility checks of a module that confirmed its address. true:
// the prepare request may follow; false: the checks sent the download
// elsewhere (a new stage after they passed, its end, or a restart).
bool Checks_Let_Prepare() {
    Flasher_State& f = Flasher_Writable();
    std::string read_error;
    switch (Run_Compatibility_Checks(read_error)) {
        case kCheckNotMade: break;
        case kCheckPassed:
            f.Check_Read_Failures = 0;
            f.Address_Ack = 0;
            f.Prepare_Answer = 0;
            f.FlasherStepNo = kStepInit;
            return false;
        case kCheckMismatch:
            // The checks said why; the download ends failed.
            Report_Download_Result(0);
            f.FlasherMode = kFlasherIdle;
            f.Check_Read_Failures = 0;
            f.FlasherStepNo = kStepStart;
            return false;
        case kCheckReadFailed:
            // Start over, but not for ever against a module that confirms
            // its address and never answers a read.
            if (++f.Check_Read_Failures >= kMaxCheckRestarts) {
                f.Check_Read_Failures = 0;
                Error_Finish(read_error);
                return false;
            }
            f.FlasherStepNo = kStepStart;
            return false;
    }
    return true;
}

// Waits for the address confirmation; checks the module once, then sends
// the prepare request.
After_Step Step_Check_And_Prepare() {
    Flasher_State& f = Flasher_Writable();
    if (f.Address_Ack != 1) return After_Step::Check_Stage_Time;
    if (f.Check_Done == 0 && !Checks_Let_Prepare()) return After_Step::Nothing;
    f.Check_Read_Failures = 0;
    Send_Frame(Ids().Req_Prepare, 0);
    f.Step_Timer = 0;
    f.Start_Report_Match = 0;
    f.FlasherStepNo = kStepErase;
    return After_Step::Nothing;
}

// Waits for the prepare answer. A refusal with the module's own start
// report means it restarted into its bootloader: a new stage. A positive
// answer lets the erase request go out.
After_Step Step_Erase() {
    Flasher_State& f = Flasher_Writable();
    if (f.Address_Ack == 1 && f.Prepare_Answer == 2 && f.Start_Report_Match == 1) {
        f.Address_Ack = 0;
        f.Prepare_Answer = 0;
        f.FlasherStepNo = kStepInit;
        return After_Step::Nothing;
    }
    if (f.Address_Ack != 1 || f.Prepare_Answer != 1) return After_Step::Check_Stage_Time;
    // The last moment a stop still keeps the module's program.
    if (CheckInterrupted() != 0) {
        Download_Abort();
        return After_Step::Nothing;
    }
    // Said when the erase really goes out: a module the checks refused, or
    // a request the adapter did not take, has not been erased. A script
    // speaks for itself.
    f.Tally.Erase_Sent = Send_Frame(Ids().Req_Erase, 0) == 0;
    if (f.Tally.Erase_Sent && !f.Script_Runs) PrintLine(GetLngText(272), true);
    f.Phase_Timer = 0;
    f.Erase_State = -1;
    f.FlasherStepNo = kStepRecords;
    return After_Step::Nothing;
}

// Waits for the erase's final answer, then sends every record.
After_Step Step_Records() {
    Flasher_State& f = Flasher_Writable();
    if (f.Erase_State == 2) {
        f.Record_Error_Kind = 1000;
        f.FlasherStepNo = kStepError;
        return After_Step::Nothing;
    }
    if (f.Erase_State != 1) return After_Step::Check_Stage_Time;
    f.Phase_Timer = 0;
    f.Record_Error_Code = 0;
    f.Record_Error_Kind = 0;
    Record_Loop();
    return After_Step::Nothing;
}

// Every record answered: the download ends at a positive prepare answer or
// once kDoneAfterPrepareMs have passed since the prepare request.
After_Step Step_Done() {
    Flasher_State& f = Flasher_Writable();
    if (f.Prepare_Answer != 1 && f.Step_Timer <= kDoneAfterPrepareMs) return After_Step::Check_Stage_Time;
    f.Record_Error_Code = 0;
    Download_Over();
    return After_Step::Nothing;
}

}  // namespace

void Download_Step() {
    After_Step after = After_Step::Nothing;
    switch (Flasher().FlasherStepNo) {
        case kStepStart: after = Step_Start(); break;
        case kStepInit: after = Step_Init(); break;
        case kStepAddress: after = Step_Address(); break;
        case kStepCheckAndPrepare: after = Step_Check_And_Prepare(); break;
        case kStepErase: after = Step_Erase(); break;
        case kStepRecords: after = Step_Records(); break;
        case kStepDone: after = Step_Done(); break;
        case kStepError: Error_Finish(); return;
        default: Download_Over(); return;
    }
    if (after == After_Step::Check_Stage_Time && Flasher().Phase_Timer > kDownloadPhaseTimeoutMs) Error_Finish();
}
