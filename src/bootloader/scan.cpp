#include "bootloader/scan.h"

#include <vector>

#include "app/run_state.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "bootloader/memory.h"
#include "bootloader/settings.h"
#include "cli/cmdline.h"
#include "common/text.h"
#include "messages/messages.h"

namespace {

constexpr int32_t kAnswerWindowMs = 200;
constexpr int32_t kScanPhaseTimeoutMs = 2000;
// The addressing of a module during the SCAN is repeated this often when its
// answer does not come within one attempt time, as every blocking exchange
// repeats its request once: one lost frame on a busy bus must not fail the
// run. Both sends lie well inside the phase time-out.
constexpr int16_t kScanAddressRepeats = 1;

void Scan_Over() {
    Run().FlasherMode = 0;
    Flasher().FlasherStepNo = 0;
}

void Build_Address_Frame(int16_t row) {
    const auto& r = Flasher().Module_Table[static_cast<size_t>(row)];
    Make_Frame(Flasher().Module_Address_Frame, Ids().Id_Request, Ids().Bootloader_Msg_Type,
               {0x20, 0x10, r[0], r[1], r[2], r[3]});
}

// The memory reads of one module (step 3). false as soon as one fails.
bool Read_Module_Texts(int16_t row, std::string& err) {
    Flasher_State& f = Flasher();
    const size_t i = static_cast<size_t>(row);
    if (read_HCS08_EEPromdaten(kAddrDesignation, f.Module_Designations[i], 20, 1, 0, err) != 0)
        return false;
    if (read_HCS08_EEPromdaten(kAddrModuleName, f.Module_Names[i], 30, 1, 0, err) != 0) return false;
    if (read_HCS08_EEPromdaten(kAddrProgramText, f.Module_Texts_6B[i], 20, 1, 0, err) != 0)
        return false;
    if (f.Module_Table[i][4] == 4) f.Module_Texts_6B[i] = "n/a";
    std::vector<uint8_t> mcu(1, 0);
    if (read_HCS08_EEPromdaten_Bytefeld(kAddrMcuType, mcu, 1, 1, 0, err) != 0) return false;
    f.Module_Mcu_Byte[i] = mcu[0];
    if (f.Answer_Count == 1) {
        // Read as the bootloader expects it after a SCAN; the value is unused.
        int16_t pin = 0;
        if (Read_Typed_Value(kAddrHwBootloaderPin, pin, "INTEGER", 1, 0, err, 0) != 0) return false;
    }
    return true;
}

}  // namespace

std::string Module_Status_Text(uint8_t code) {
    switch (code) {
        case 0: return "OK";
        case 1: return "NOT_STOP";
        case 2: return "STOP_PROG(Reset)";
        case 3: return "STOP_USER_PROG";
        case 4: return "NO PROG";
        default: return std::to_string(code);
    }
}

uint32_t Module_Serial(int16_t row) {
    const auto& r = Flasher().Module_Table[static_cast<size_t>(row)];
    return (uint32_t{r[0]} << 24) | (uint32_t{r[1]} << 16) | (uint32_t{r[2]} << 8) | r[3];
}

void Enter_Scan_Answer(const CAN_Frame& frame) {
    Run_State& run = Run();
    Flasher_State& f = Flasher();
    // The table has 271 rows; a further answer has nowhere to go.
    if (run.ModuleIndex < 0 || run.ModuleIndex >= kModuleRows) return;
    const uint32_t serial = (uint32_t{frame.DATA[1]} << 24) | (uint32_t{frame.DATA[2]} << 16) |
                            (uint32_t{frame.DATA[3]} << 8) | frame.DATA[4];
    int16_t row = run.ModuleIndex;
    for (int16_t r = 0; r < run.ModuleIndex; ++r) {
        if (Module_Serial(r) > serial) {
            row = r;
            break;
        }
    }
    for (int16_t r = run.ModuleIndex; r > row; --r) {
        const size_t d = static_cast<size_t>(r), s = static_cast<size_t>(r - 1);
        f.Module_Table[d] = f.Module_Table[s];
        run.ModuleSerials[d] = run.ModuleSerials[s];
        run.ModuleLines[d] = run.ModuleLines[s];
    }
    const size_t i = static_cast<size_t>(row);
    for (int k = 0; k < 7; ++k) f.Module_Table[i][static_cast<size_t>(k)] = frame.DATA[1 + k];
    run.ModuleSerials[i] = std::to_string(serial);
    run.ModuleLines[i] = std::to_string(serial & 0xFFFFFF) + " Status:" +
                         Module_Status_Text(frame.DATA[5]) + " N:" + std::to_string(frame.DATA[6]) +
                         " SW:" + std::to_string(frame.DATA[7]);
    ++run.ModuleIndex;
    ++f.Answer_Count;
}

void SelectModule(int16_t index) {
    Run_State& run = Run();
    Flasher_State& f = Flasher();
    run.ModuleIndex = index;
    if (index < 0) return;
    Build_Address_Frame(index);
    f.SelectedModuleLine = run.ModuleLines[static_cast<size_t>(index)];
    f.SelectedModuleName = f.Module_Names[static_cast<size_t>(index)];
    run.ModuleSelected = 1;
    Determine_Mcu_Type();
}

void Scan_Step() {
    Run_State& run = Run();
    Flasher_State& f = Flasher();
    bool acted = true;
    switch (f.FlasherStepNo) {
        case 0: {
            f.Scan_Read_Error.clear();
            std::string ignored;
            CAN_Interface_Check(0, ignored);
            if (Send_Frame(Ids().Req_Scan, 1) != 0) {
                Scan_Over();
                return;
            }
            f.FlasherStepNo = 1;
            f.Step_Timer = 0;
            f.Phase_Timer = 0;
            run.ModuleIndex = 0;
            run.ModuleCount = 0;
            run.ModuleSelected = 0;
            f.Read_Index = 0;
            f.Answer_Count = 0;
            return;
        }
        case 1:
            if (f.Step_Timer > kAnswerWindowMs) {
                f.Step_Timer = 0;
                Scan_Go() = 1;
                run.ModuleCount = f.Answer_Count;
                f.FlasherStepNo = 2;
            }
            return;  // the phase time-out applies from step 2 on
        case 2:
            if (Scan_Go() == 1 || f.Step_Timer > 100) {
                if (run.ModuleIndex <= 0) {
                    f.FlasherStepNo = 5;
                } else {
                    Build_Address_Frame(f.Read_Index);
                    Send_Frame(f.Module_Address_Frame, 1);
                    f.FlasherStepNo = 3;
                    f.Address_Ack = 0;
                    f.Step_Timer = 0;
                    f.Scan_Address_Repeats = 0;
                }
            } else {
                acted = false;
            }
            break;
        case 3:
            if (f.Address_Ack == 1) {
                f.FlasherStepNo = 4;
                f.Read_Done = 0;
                std::string err;
                if (!Read_Module_Texts(f.Read_Index, err)) {
                    // A module that answers the SCAN but not its reads is
                    // no result to select from: the SCAN failed, and says
                    // why.
                    Scan_Over();
                    f.Scan_Read_Error = err.empty() ? "?" : err;
                    if (Settings().ScriptFile.empty()) SetResultCode(17);
                    return;
                }
                f.Read_Done = 1;
            } else {
                if (f.Step_Timer > static_cast<int32_t>(kAttemptTimeoutMs) &&
                    f.Scan_Address_Repeats < kScanAddressRepeats) {
                    // No channel reset first: it would drop a late answer
                    // that is still on its way.
                    ++f.Scan_Address_Repeats;
                    Send_Frame(f.Module_Address_Frame, 1);
                    f.Step_Timer = 0;
                }
                acted = false;
            }
            break;
        case 4:
            if (f.Read_Done == 1) {
                const size_t i = static_cast<size_t>(f.Read_Index);
                run.ModuleLines[i] += " :  " + Trim_Spaces(f.Module_Designations[i]) + " : " +
                                      Trim_Spaces(f.Module_Texts_6B[i]) + " => " +
                                      Trim_Spaces(f.Module_Names[i]);
                ++f.Read_Index;
                if (f.Read_Index < f.Answer_Count) {
                    f.FlasherStepNo = 2;
                    Scan_Go() = 1;
                    f.Step_Timer = 800;
                    f.Phase_Timer = 0;
                } else {
                    f.FlasherStepNo = 5;
                    Scan_Go() = 0;
                    f.Step_Timer = 0;
                }
            } else {
                acted = false;
            }
            break;
        case 5:
            if (Scan_Go() == 1 || f.Step_Timer > 150) {
                Scan_Over();
                if (run.ModuleCount == 1) SelectModule(0);
                if (run.ModuleCount == 0) {
                    std::string ignored;
                    CAN_Interface_Reset_Complete(0, ignored);
                    if (Settings().ScriptFile.empty()) SetResultCode(16);
                }
            } else {
                acted = false;
            }
            break;
        default:
            Scan_Over();
            return;
    }
    if (!acted && f.Phase_Timer > kScanPhaseTimeoutMs) {
        // A module that answered the SCAN and then not its addressing is no
        // result either: say which module failed, as a failed read does.
        if (f.FlasherStepNo == 3)
            f.Scan_Read_Error = GetLngText(480) + Trace_Text(f.Module_Address_Frame) + ")";
        Scan_Over();
        SetResultCode(17);
        run.ModuleCount = f.Answer_Count;
    }
}
