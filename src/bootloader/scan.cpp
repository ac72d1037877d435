#include "bootloader/scan.h"

#include <algorithm>
#include <vector>

#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "bootloader/memory.h"
#include "bootloader/module_table.h"
#include "bootloader/protocol_codes.h"
#include "bootloader/settings.h"
#include "common/text.h"
#include "messages/messages.h"

namespace {

// Steps of the SCAN (FlasherStepNo while FlasherMode is kFlasherScan).
enum Scan_Step_No : int16_t {
    kScanStepRequest = 0,
    kScanStepCollect = 1,
    kScanStepAddress = 2,
    kScanStepRead = 3,
    kScanStepLine = 4,
    kScanStepLateAnswers = 5,
};

// Answers to the SCAN request are taken this long before the first module
// is read.
constexpr int32_t kAnswerWindowMs = 200;
// After the answer window, a module waited for is given this long since the
// SCAN request or since the previous module was read.
constexpr int32_t kScanPhaseTimeoutMs = 2000;
// Without being told to go on, the next module is addressed after this long.
constexpr int32_t kNextReadPauseMs = 100;
// Once every module known is read, answers that come late are waited for
// this long before the SCAN ends.
constexpr int32_t kLateAnswerWindowMs = 150;
// The step timer is set this far, past kNextReadPauseMs, when the next
// module is to be read at once.
constexpr int32_t kReadAtOnceTimerMs = 800;
// The addressing of a module during the SCAN is repeated this often when its
// answer does not come within one attempt time, as every blocking exchange
// repeats its request once: one lost frame on a busy bus must not fail the
// run. Both sends lie well inside the phase time-out.
constexpr int16_t kScanAddressRepeats = 1;

void Scan_Over() {
    Flasher_Writable().FlasherMode = kFlasherIdle;
    Flasher_Writable().FlasherStepNo = kScanStepRequest;
}

void Build_Address_Frame(int16_t row) {
    const auto& r = Flasher().Module_Table[static_cast<size_t>(row)].Answer;
    Make_Frame(Flasher_Writable().Module_Address_Frame, Ids().Id_Request, Ids().Bootloader_Msg_Type,
               {kRequestAddressed, kSubAddress, r[0], r[1], r[2], r[3]});
}

// The first row whose memory has not been read yet; -1 when every row has.
int16_t First_Unread_Row() {
    const Flasher_State& f = Flasher();
    for (int16_t r = 0; r < f.ModuleIndex; ++r)
        if (!f.Module_Table[static_cast<size_t>(r)].Texts_Read) return r;
    return -1;
}

// The memory reads of one module (kScanStepRead) into texts. false as soon
// as one fails. A late SCAN answer read by these exchanges may sort a row in
// before the module being read, so nothing is written into the table here.
bool Read_Module_Texts(Module_Row& texts, std::string& err) {
    if (read_HCS08_EEPromdaten(kAddrDesignation, texts.Designation, 20, 1, 0, err) != 0) return false;
    if (read_HCS08_EEPromdaten(kAddrModuleName, texts.Name, 30, 1, 0, err) != 0) return false;
    if (read_HCS08_EEPromdaten(kAddrProgramText, texts.Text_6B, 20, 1, 0, err) != 0) return false;
    std::vector<uint8_t> mcu(1, 0);
    if (read_HCS08_EEPromdaten_Bytefeld(kAddrMcuType, mcu, 1, 1, 0, err) != 0) return false;
    texts.Mcu_Byte = mcu[0];
    if (Flasher().Answer_Count == 1) {
        // Read as the bootloader expects it after a SCAN; the value is unused.
        int16_t pin = 0;
        if (Read_Typed_Value(kAddrHwBootloaderPin, pin, "INTEGER", 1, 0, err, 0) != 0) return false;
    }
    return true;
}

// Ends the SCAN with every module that answered counted.
void Scan_Over_Counted() {
    Scan_Over();
    Flasher_Writable().ModuleCount = Flasher().Answer_Count;
}

}  // namespace

void SelectModule(int16_t index) {
    Flasher_State& f = Flasher_Writable();
    f.ModuleIndex = index;
    if (index < 0) return;
    Build_Address_Frame(index);
    const Module_Row& row = f.Module_Table[static_cast<size_t>(index)];
    f.SelectedModuleLine = row.Line;
    f.ModuleSelected = 1;
    Determine_Mcu_Type();
}

namespace {

// What a step leaves to Scan_Step: a step still waiting for a module is held
// to the phase time, kScanPhaseTimeoutMs since the phase began.
enum class After_Step { Nothing, Check_Phase_Time };

// Sends the SCAN request with everything of the previous SCAN cleared.
After_Step Step_Request() {
    Flasher_State& f = Flasher_Writable();
    f.Scan_Read_Error.clear();
    std::string ignored;
    CAN_Interface_Check(0, ignored);
    if (Send_Frame(Ids().Req_Scan, 1) != 0) {
        Scan_Over();
        return After_Step::Nothing;
    }
    f.FlasherStepNo = kScanStepCollect;
    f.Step_Timer = 0;
    f.Phase_Timer = 0;
    f.ModuleIndex = 0;
    f.ModuleCount = 0;
    f.ModuleSelected = 0;
    f.Read_Index = 0;
    f.Answer_Count = 0;
    return After_Step::Nothing;
}

// The answers come in (the frame dispatch enters them) for
// kAnswerWindowMs; the phase time applies only from the next step on.
After_Step Step_Collect() {
    Flasher_State& f = Flasher_Writable();
    if (f.Step_Timer > kAnswerWindowMs) {
        f.Step_Timer = 0;
        Scan_Go() = 1;
        f.ModuleCount = f.Answer_Count;
        f.FlasherStepNo = kScanStepAddress;
    }
    return After_Step::Nothing;
}

// Addresses the first module whose texts are not read yet, or goes on to
// the wait for late answers when there is none.
After_Step Step_Address() {
    Flasher_State& f = Flasher_Writable();
    if (Scan_Go() != 1 && f.Step_Timer <= kNextReadPauseMs) return After_Step::Check_Phase_Time;
    const int16_t unread = First_Unread_Row();
    if (f.ModuleIndex <= 0 || unread < 0) {
        f.FlasherStepNo = kScanStepLateAnswers;
        return After_Step::Nothing;
    }
    f.Read_Index = unread;
    Build_Address_Frame(f.Read_Index);
    Send_Frame(f.Module_Address_Frame, 1);
    f.FlasherStepNo = kScanStepRead;
    f.Address_Ack = 0;
    f.Step_Timer = 0;
    f.Scan_Address_Repeats = 0;
    return After_Step::Nothing;
}

// Waits for the module to confirm its address (sending it again once after
// an attempt time), then reads its texts into its row.
After_Step Step_Read() {
    Flasher_State& f = Flasher_Writable();
    if (f.Address_Ack != 1) {
        if (f.Step_Timer > static_cast<int32_t>(kAttemptTimeoutMs) &&
            f.Scan_Address_Repeats < kScanAddressRepeats) {
            // No channel reset first: it would drop a late answer that is
            // still on its way.
            ++f.Scan_Address_Repeats;
            Send_Frame(f.Module_Address_Frame, 1);
            f.Step_Timer = 0;
        }
        return After_Step::Check_Phase_Time;
    }
    f.FlasherStepNo = kScanStepLine;
    f.Read_Done = 0;
    std::string err;
    Module_Row texts;
    if (!Read_Module_Texts(texts, err)) {
        // A module that answers the SCAN but not its reads is no result to
        // select from: the SCAN failed, and says why.
        Scan_Over_Counted();
        f.Scan_Read_Error = err.empty() ? "?" : err;
        if (!f.Script_Runs) Flasher_Store_Result(kResultScanTimeout);
        return After_Step::Nothing;
    }
    // Read_Index follows the module if a late answer moved it.
    Module_Row& row = f.Module_Table[static_cast<size_t>(f.Read_Index)];
    row.Designation = std::move(texts.Designation);
    row.Name = std::move(texts.Name);
    row.Text_6B = row.Answer[4] == 4 ? "n/a" : std::move(texts.Text_6B);
    row.Mcu_Byte = texts.Mcu_Byte;
    f.Read_Done = 1;
    return After_Step::Nothing;
}

// The next module is read at once.
void Read_Next_Module() {
    Flasher_State& f = Flasher_Writable();
    f.FlasherStepNo = kScanStepAddress;
    Scan_Go() = 1;
    f.Step_Timer = kReadAtOnceTimerMs;
    f.Phase_Timer = 0;
}

// Completes the line of the module just read; reads the next one or waits
// for late answers.
After_Step Step_Line() {
    Flasher_State& f = Flasher_Writable();
    if (f.Read_Done != 1) return After_Step::Check_Phase_Time;
    Module_Row& row = f.Module_Table[static_cast<size_t>(f.Read_Index)];
    row.Line += " :  " + Trim_Spaces(row.Designation) + " : " + Trim_Spaces(row.Text_6B) + " => " +
                Trim_Spaces(row.Name);
    row.Texts_Read = true;
    if (First_Unread_Row() >= 0) {
        Read_Next_Module();
    } else {
        f.FlasherStepNo = kScanStepLateAnswers;
        Scan_Go() = 0;
        f.Step_Timer = 0;
    }
    return After_Step::Nothing;
}

// Every module known is read: the SCAN ends after kLateAnswerWindowMs, or
// at once when told to go on, unless another answer came meanwhile.
After_Step Step_Late_Answers() {
    Flasher_State& f = Flasher_Writable();
    if (Scan_Go() != 1 && f.Step_Timer <= kLateAnswerWindowMs) return After_Step::Check_Phase_Time;
    if (First_Unread_Row() >= 0) {
        // An answer came in after the others were read: it is a module on
        // the bus like them, read before the SCAN ends.
        Read_Next_Module();
        return After_Step::Nothing;
    }
    Scan_Over_Counted();
    if (f.ModuleCount == 1) SelectModule(0);
    if (f.ModuleCount == 0) {
        std::string ignored;
        CAN_Interface_Reset_Complete(0, ignored);
        if (!f.Script_Runs) Flasher_Store_Result(kResultNoModule);
    }
    return After_Step::Nothing;
}

// The phase time is over with a module still waited for.
void Phase_Time_Over() {
    Flasher_State& f = Flasher_Writable();
    // A module that answered the SCAN and then not its addressing is no
    // result either: say which module failed, as a failed read does.
    if (f.FlasherStepNo == kScanStepRead)
        f.Scan_Read_Error = GetLngText(480) + Trace_Text(f.Module_Address_Frame) + ")";
    // A script judges its SCAN by what it counted: a SCAN whose time ran
    // out has selected nothing, and may have counted modules it never read
    // (their MCU type unknown), so it fails there too, as the result line
    // of a run without a script says.
    else if (f.Script_Runs)
        f.Scan_Read_Error = GetLngText(426);
    Scan_Over_Counted();
    Flasher_Store_Result(kResultScanTimeout);
}

}  // namespace

void Scan_Step() {
    After_Step after = After_Step::Nothing;
    switch (Flasher().FlasherStepNo) {
        case kScanStepRequest: after = Step_Request(); break;
        case kScanStepCollect: after = Step_Collect(); break;
        case kScanStepAddress: after = Step_Address(); break;
        case kScanStepRead: after = Step_Read(); break;
        case kScanStepLine: after = Step_Line(); break;
        case kScanStepLateAnswers: after = Step_Late_Answers(); break;
        default: Scan_Over(); return;
    }
    if (after == After_Step::Check_Phase_Time && Flasher().Phase_Timer > kScanPhaseTimeoutMs) Phase_Time_Over();
}
