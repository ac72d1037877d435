#include "script/script_executor.h"

#include <fstream>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/memory.h"
#include "bootloader/module_control.h"
#include "bootloader/program_image.h"
#include "bootloader/scan.h"
#include "bootloader/settings.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "script/script_state.h"
#include "script/script_state_writable.h"

namespace {

const std::string kCrLf = "\r\n";

void Out(const std::string& text) {
    std::string ignored;
    Print_And_Log(text, ignored);
}

std::string M(int16_t n) { return GetLngText(n); }

// The table holds its lines packed; the line being run is unpacked once and
// kept until the index or the table changes.
const Script_Line& Current() {
    static Script_Line line;
    static uint64_t generation = 0;
    static int32_t index = -1;
    const Script_State& s = Scripts();
    if (index != s.Script_Index || generation != s.Table.Generation() || index < 0) {
        line = s.Table[static_cast<size_t>(s.Script_Index)];
        index = s.Script_Index;
        generation = s.Table.Generation();
    }
    return line;
}

void Start_Timer(int64_t duration_ms) {
    Scripts_Writable().Script_Timer_Start = Platform_Tick_Ms();
    Scripts_Writable().Script_Timer_Duration = duration_ms;
}

int64_t Elapsed_Ms() { return static_cast<uint32_t>(Platform_Tick_Ms() - Scripts().Script_Timer_Start); }

int64_t Number(const std::string& text) { return Saturating_Int64(Leading_Number(text)); }

uint32_t Hex_Number(const std::string& text) {
    uint32_t v = 0;
    Parse_Hex32(Trim_Spaces(text), v);
    return v;
}

// "message, the line, ':', CR LF, the error text, CR LF", then the end.
void Fail_With(int16_t message, const std::string& error_text) {
    Out(M(message) + Current().Command_Text + ":" + kCrLf + error_text + kCrLf);
    End_Script(0);
}

// Commands to one module address it first; a failed addressing ends the
// script with its own text and the command is not carried out.
bool Address_Selected_Module() {
    std::string err;
    if (Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err) == 0) return true;
    Out(err + kCrLf);
    End_Script(0);
    return false;
}

std::string Serial_Shown(int16_t row) { return std::to_string(Module_Serial(row) & 0xFFFFFF); }

void Module_Select() {
    const Script_Line& line = Current();
    const Flasher_State& f = Flasher();
    for (const std::string& value : line.Values) {
        int16_t chosen = -1;
        for (int16_t i = 0; i < Flasher().ModuleCount; ++i) {
            const size_t r = static_cast<size_t>(i);
            bool match = false;
            if (line.Param1 == "0") {
                double v = 0;
                match = Parse_Decimal(value, v) && Saturating_Int64(v) == (Module_Serial(i) >> 24);
            } else if (line.Param1 == "1") {
                match = value == Trim_Spaces(f.Module_Table[r].Designation);
            } else {
                match = value == Trim_Spaces(f.Module_Table[r].Name);
            }
            if (match) chosen = i;  // the last match of a value wins
        }
        if (chosen >= 0) {
            SelectModule(chosen);
            Next_Line();
            return;
        }
    }
    std::string label = line.Param1 == "0" ? M(675) : line.Param1 == "1" ? M(1226) : M(1227);
    const std::string values = Join(line.Values, ",");
    std::string description;
    if (Flasher().ModuleCount == 1) {
        description = M(698) + std::to_string(Module_Serial(0) >> 24) + M(699) +
                      Trim_Spaces(f.Module_Table[0].Designation) + M(700) + Trim_Spaces(f.Module_Table[0].Name);
    }
    Out(label + values + M(701) + kCrLf + description + kCrLf);
    End_Script(0);
}

void Download() {
    const Script_Line& line = Current();
    if (line.Param2 != "ALL" && !Flasher().ModuleSelected) {
        Out(M(743) + std::to_string(Flasher().ModuleCount) + M(744) + kCrLf);
        End_Script(0);
        return;
    }
    if (!Flasher().ModuleSelected) SelectModule(0);
    std::string err;
    if (Load_S19_File(line.Param1, Flasher().Mcu_Type, err) != 0) {
        Out(M(676) + line.Param1 + kCrLf + err + kCrLf);
        End_Script(0);
        return;
    }
    Scripts_Writable().ScriptActive = kScriptDownloading;
    Flasher_Clear_Step_Result();
    Start_Timer(0);
    if (Flasher().ModuleCount >= 2) {
        Out(M(742) + std::to_string(Flasher().ModuleIndex + 1) + " / " + std::to_string(Flasher().ModuleCount) +
            " (S/N " + Serial_Shown(Flasher().ModuleIndex) + ")" + kCrLf);
    }
}

void Write_Baud() {
    const Script_Line& line = Current();
    const int64_t number = Number(line.Param1);
    std::string err;
    if ((number == 1 || number == 2) && Flasher().Mcu_Type == kMcuHcs08) {
        int16_t version = 0;
        if (Read_Typed_Value(kAddrBootloaderVersion, version, "INTEGER", 1, 0, err, 0) != 0) {
            Fail_With(695, err);
            return;
        }
        if (version < 20) {
            Out(M(694) + std::to_string(version) + "." + kCrLf);
            End_Script(0);
            return;
        }
    }
    if (Write_Setting_Baud(static_cast<int32_t>(number), err) != 0) {
        Fail_With(696, err);
        return;
    }
    Next_Line();
}

void Eeprom_Write() {
    const Script_Line& line = Current();
    std::vector<uint8_t> bytes;
    for (const std::string& v : line.Values) bytes.push_back(static_cast<uint8_t>(Number(v)));
    std::string err;
    if (save_HCS08_EEPromdaten_Bytefeld(static_cast<int32_t>(Number(line.Param1)), bytes,
                                        static_cast<int16_t>(bytes.size()), kAreaStandard, 1, 0, err) != 0) {
        Fail_With(753, err);
        return;
    }
    Next_Line();
}

void Eeprom_Read() {
    const Script_Line& line = Current();
    const int32_t address = static_cast<int32_t>(Number(line.Param1));
    const int32_t count = static_cast<int32_t>(Number(line.Param2));
    std::vector<uint8_t> bytes;
    std::string err;
    if (read_HCS08_EEPromdaten_Bytefeld(address, bytes, count, 1, 0, err) != 0) {
        Fail_With(755, err);
        return;
    }
    std::string text = M(754) + Zero_Pad(Hex_Upper(static_cast<uint32_t>(address)), 4) + "h: ";
    for (int32_t i = 0; i < count; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X ", bytes[static_cast<size_t>(i)]);
        text += buf;
    }
    Out(text + kCrLf);
    Next_Line();
}

void Set_Bl_Id(const Script_Line& line) {
    // Takes effect at the next SCAN_ALL; bootloader frames keep their type until then.
    Script_State& s = Scripts_Writable();
    s.Script_BL_Base = static_cast<int32_t>(Hex_Number(line.Param1));
    s.Script_BL_Ext = static_cast<int32_t>(Number(line.Param2));
    s.Script_BL_Nibble = static_cast<int32_t>(Number(line.Param3));
    Next_Line();
}

void Change_Baud(const Script_Line& line) {
    std::string none;
    CAN_Set_Bit_Rate(static_cast<int16_t>(Combobox_CAN_Get(CAN_BAUD_NR_TO_REG, line.Param1, none, 0).number));
    // The rate the channel already runs at leaves it on the bus.
    std::string err;
    if (CAN_Interface_Baudrate_Change(CAN_Layer().PeakBaudRate, 1, 0, err) != 0) {
        Out(M(704) + line.Command_Text + ":" + kCrLf + err);
        End_Script(0);
        return;
    }
    Next_Line();
}

void Scan_All(const Script_Line&) {
    const Script_State& s = Scripts();
    std::string detail;
    if (SetBootloaderId(s.Script_BL_Base, static_cast<int16_t>(s.Script_BL_Ext),
                        static_cast<int16_t>(s.Script_BL_Nibble), detail) != 0) {
        Out(M(648) + detail + kCrLf);
        End_Script(0);
        return;
    }
    Scripts_Writable().ScriptActive = kScriptScanning;
}

// The module was addressed by the table; the control frame follows.
void Control_Command(const CAN_Frame& command) {
    Send_Frame(command, 0);
    Next_Line();
}

void Wait(const Script_Line& line) {
    Start_Timer(Number(line.Param1));
    Scripts_Writable().ScriptActive = kScriptWaiting;
}

void Show_Message(const Script_Line& line) {
    Platform_Message_Box("SHOW_MESSAGE", line.Param1, true, Box_Icon::Information);
    Next_Line();
}

void Can_Write(const Script_Line& line) {
    int16_t budget = 1;
    const uint32_t ret = CAN_Interface_Send(line.Frame, 0, budget);
    if (ret != 0) {
        // Driver codes are signed (Sontheim's are negative).
        Out(M(677) + std::to_string(static_cast<int32_t>(ret)) + kCrLf);
        End_Script(0);
        return;
    }
    Next_Line();
}

void Can_Read(const Script_Line& line) {
    Start_Timer(Number(line.Param1));
    Scripts_Writable().ScriptActive = kScriptAwaitingFrame;
}

void Can_Reset(const Script_Line& line) {
    // A channel that does not come back ends the script: every later line
    // would send into a closed channel.
    std::string err;
    if (CAN_Interface_Reset_Complete(0, err) != 0) {
        Out(M(1012) + line.Command_Text + ":" + kCrLf + err + kCrLf);
        End_Script(0);
        return;
    }
    Next_Line();
}

// A module write that either succeeds and goes on, or ends the script with
// its message and the module's reason.
void Written_Or_Fail(int16_t result, int16_t message, const std::string& err) {
    if (result != 0) {
        Fail_With(message, err);
        return;
    }
    Next_Line();
}

void Write_Bl_Id(const Script_Line& line) {
    std::string err;
    const int16_t r = Write_Setting_Bootloader_Id(static_cast<int32_t>(Hex_Number(line.Param1)),
                                                  static_cast<int32_t>(Number(line.Param2)),
                                                  static_cast<int32_t>(Number(line.Param3)), err);
    Written_Or_Fail(r, 693, err);
}

void Write_Module_Name(const Script_Line& line) {
    std::string err;
    const int16_t r = Write_Setting_Module_Name(line.Param1, err);
    Written_Or_Fail(r, 728, err);
}

void Write_Hw_Bl(const Script_Line& line) {
    std::string err;
    const int16_t r = Write_Setting_Hw_Bootloader_Pin(static_cast<int32_t>(Number(line.Param1)),
                                                      static_cast<int32_t>(Number(line.Param2)), true, err);
    Written_Or_Fail(r, 697, err);
}

void Reset_Settings(const Script_Line&) {
    Script_State& s = Scripts_Writable();
    s.Script_BL_Base = s.Saved_BL_Base;
    s.Script_BL_Ext = s.Saved_BL_Ext;
    s.Script_BL_Nibble = s.Saved_BL_Nibble;
    CAN_Set_Bit_Rate(s.Saved_PeakBaudRate);
    // Only a rate that really differs takes the channel off the bus.
    std::string err;
    CAN_Interface_Baudrate_Change(CAN_Layer().PeakBaudRate, 1, 0, err);
    Next_Line();
}

// The script commands and what carries each out.
struct Command_Handler {
    int16_t command;
    // Commands to one module address it first; a failed addressing ends the
    // script with its own text and the command is not carried out.
    bool addresses_module;
    void (*run)(const Script_Line& line);
};

// FACTORYDATA_WRITE has no row: the reader refuses every such line.
constexpr Command_Handler kCommandHandlers[] = {
    {kCmdNone, false, [](const Script_Line&) { Next_Line(); }},
    {kCmdBlId, false, Set_Bl_Id},
    {kCmdBaud, false, Change_Baud},
    {kCmdScanAll, false, Scan_All},
    {kCmdModuleSelect, false, [](const Script_Line&) { Module_Select(); }},
    {kCmdModuleStop, true, [](const Script_Line&) { Control_Command(Ids().Cmd_User_Stop); }},
    {kCmdModuleStart, true, [](const Script_Line&) { Control_Command(Ids().Cmd_User_Start); }},
    {kCmdModuleQorStop, true, [](const Script_Line&) { Control_Command(Ids().Cmd_Maker_Stop); }},
    {kCmdModuleQorStart, true, [](const Script_Line&) { Control_Command(Ids().Cmd_Maker_Start); }},
    {kCmdWait, false, Wait},
    {kCmdShowMessage, false, Show_Message},
    {kCmdDownload, false, [](const Script_Line&) { Download(); }},
    {kCmdCanWrite, false, Can_Write},
    {kCmdCanRead, false, Can_Read},
    {kCmdCanReset, false, Can_Reset},
    {kCmdWriteBlId, true, Write_Bl_Id},
    {kCmdWriteBaud, true, [](const Script_Line&) { Write_Baud(); }},
    {kCmdWriteModuleName, true, Write_Module_Name},
    {kCmdWriteHwBl, true, Write_Hw_Bl},
    {kCmdResetSettings, false, Reset_Settings},
    {kCmdEepromWrite, true, [](const Script_Line&) { Eeprom_Write(); }},
    {kCmdEepromRead, true, [](const Script_Line&) { Eeprom_Read(); }},
};

const Command_Handler* Handler_Of(int16_t command) {
    for (const Command_Handler& h : kCommandHandlers) {
        if (h.command == command) return &h;
    }
    return nullptr;
}

void Run_Line() {
    const Script_State& s = Scripts();
    if (s.Script_Index < 0 || static_cast<size_t>(s.Script_Index) >= s.Table.size()) {
        Out(kCrLf + M(674) + kCrLf);
        End_Script(-1);
        return;
    }
    const Script_Line& line = Current();
    Scripts_Writable().Lines_Run.push_back({s.Script_Index, s.Script_Log_Text.size(), 0, kLineRunning});
    Out(line.Text + kCrLf);
    const Command_Handler* handler = Handler_Of(line.Command);
    if (handler == nullptr) {
        Out(M(678) + std::to_string(line.Command) + M(679) + kCrLf);
        End_Script(0);
        return;
    }
    if (handler->addresses_module && !Address_Selected_Module()) return;
    handler->run(line);
}

void Check_Download() {
    const Flasher_State& f = Flasher();
    const Script_Line& line = Current();
    if (f.Script_Step_Result == 1) {
        PrintLine("\r\n", true);
        Out(M(681) + kCrLf);
        if (line.Param2 == "ALL" && Flasher().ModuleIndex < Flasher().ModuleCount - 1) {
            const int16_t next = static_cast<int16_t>(Flasher().ModuleIndex + 1);
            Out(M(745) + std::to_string(next + 1) + " / " + std::to_string(Flasher().ModuleCount) +
                " (S/N " + Serial_Shown(next) + ")" + kCrLf);
            SelectModule(next);
            std::string err;
            if (Load_S19_File(line.Param1, Flasher().Mcu_Type, err) != 0) {
                Out(M(746) + line.Param1 + kCrLf + err + kCrLf);
                End_Script(0);
                return;
            }
            Flasher_Clear_Step_Result();
            Start_Timer(0);
            return;
        }
        Next_Line();
    } else if (f.Script_Step_Result == 2) {
        PrintLine("\r\n", true);
        Out(M(682) + kCrLf);
        End_Script(0);
    } else if (Flasher().FlasherMode == kFlasherIdle) {
        PrintLine("\r\n", true);
        Out(M(703) + kCrLf);
        End_Script(0);
    }
}

// Bounded: the driver's queue is finite, and each frame read is gone.
constexpr int kMaxFramesPerCheck = 4096;

void Check_Can_Read() {
    const Script_Line& line = Current();
    for (int n = 0; n < kMaxFramesPerCheck; ++n) {
        CAN_Frame f{};
        if (CAN_Interface_Read(f, 0) != 0) break;
        if (f.ID != line.Frame.ID || f.MSGTYPE != line.Frame.MSGTYPE) continue;
        bool same = true;
        for (int i = 0; i < line.Frame.LEN && i < 8; ++i)
            if (f.DATA[i] != line.Frame.DATA[i]) same = false;
        if (same) {
            Next_Line();
            return;
        }
    }
    if (Elapsed_Ms() >= Scripts().Script_Timer_Duration) {
        Out(M(683) + std::to_string(Scripts().Script_Index) + kCrLf);
        End_Script(0);
    }
}

}  // namespace

namespace {

// The line that ran last has ended, as outcome says, unless it had already.
void Line_Ended(int16_t outcome) {
    std::vector<Script_Line_Run>& runs = Scripts_Writable().Lines_Run;
    if (runs.empty() || runs.back().Outcome != kLineRunning) return;
    runs.back().Outcome = outcome;
    runs.back().Log_To = Scripts().Script_Log_Text.size();
}

}  // namespace

void Next_Line() {
    Line_Ended(kLineDone);
    ++Scripts_Writable().Script_Index;
    Scripts_Writable().ScriptActive = kScriptRunLine;
}

void Script_Startup() {
    Script_State& s = Scripts_Writable();
    s.Script_BL_Base = 0x1FFFFFF0;
    s.Script_BL_Ext = 1;
    s.Script_BL_Nibble = 0;
    // RESET_SETTINGS and the end return to what the script started with:
    // the default identifier and the channel's rate.
    s.Saved_BL_Base = s.Script_BL_Base;
    s.Saved_BL_Ext = s.Script_BL_Ext;
    s.Saved_BL_Nibble = s.Script_BL_Nibble;
    s.Saved_PeakBaudRate = CAN_Layer().PeakBaudRate;
    s.Script_Index = 0;
    Scripts_Writable().ScriptActive = kScriptRunLine;
    s.Script_Log_Text.clear();
    s.Lines_Run.clear();
    s.Script_Result = kResultOk;
}

void Script_Idle() {
    Platform_Process_Events();
    const int16_t state = Scripts().ScriptActive;
    if (state != kScriptWaiting && state != kScriptAwaitingFrame) return;
    const int64_t left = Scripts().Script_Timer_Duration - Elapsed_Ms();
    if (left <= 0) return;
    const uint32_t ms = left > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(left);
    // A WAIT leaves received frames where they are, as it always did; a
    // CAN_READ takes them, so it wakes for each one.
    if (state == kScriptWaiting) Platform_Wait(kPlatformNoWaitHandle, ms);
    else CAN_Interface_Wait(0, ms);
}

void Script_Step() {
    switch (Scripts().ScriptActive) {
        case kScriptRunLine: Run_Line(); return;
        case kScriptScanning:
            if (Flasher().FlasherMode != kFlasherIdle) return;
            if (!Flasher().Scan_Read_Error.empty()) {
                Out(M(680) + std::to_string(Scripts().Script_Index) + " (" + Current().Command_Text + "): " +
                    Flasher().Scan_Read_Error + kCrLf);
                End_Script(0);
            } else if (Flasher().ModuleCount > 0) {
                Next_Line();
            } else {
                Out(M(680) + std::to_string(Scripts().Script_Index) + " (" + Current().Command_Text + M(702) +
                    kCrLf);
                End_Script(0);
            }
            return;
        case kScriptWaiting:
            if (Elapsed_Ms() >= Scripts().Script_Timer_Duration) Next_Line();
            return;
        case kScriptDownloading: Check_Download(); return;
        case kScriptAwaitingFrame: Check_Can_Read(); return;
        default: return;
    }
}

bool Write_Script_Log(const std::string& path) {
    std::ofstream out(Utf8_Path(path), std::ios::binary | std::ios::app);
    if (!out) return false;
    out << "\r\n\r\n" << Platform_Local_DateTime_Text() << "\r\n" << Scripts().Script_Log_Text << "\r\n";
    out.flush();
    return static_cast<bool>(out);
}

void End_Script(int16_t success) {
    Line_Ended(success ? kLineDone : kLineFailed);
    Script_State& s = Scripts_Writable();
    s.Script_BL_Base = s.Saved_BL_Base;
    s.Script_BL_Ext = s.Saved_BL_Ext;
    s.Script_BL_Nibble = s.Saved_BL_Nibble;
    CAN_Set_Bit_Rate(s.Saved_PeakBaudRate);
    Scripts_Writable().ScriptActive = kScriptIdle;
    // The script's last frames must leave the driver before it ends: a
    // success whose frames never reached the bus would be none.
    std::string lost;
    if (!CAN_Interface_Drain(0, lost) && success) {
        Out(lost + kCrLf);
        success = 0;
    }
    // Only a rate that really differs takes the channel off the bus.
    std::string ignored;
    CAN_Interface_Baudrate_Change(CAN_Layer().PeakBaudRate, 1, 0, ignored);
    if (Flasher().Script_Step_Result == 0) {
        Flasher_Set_Idle();
        Console_Reset_Progress();
    }
    const std::string& log_file = Settings().LogFile;
    bool log_failed = false;
    if (log_file != "NO" && (!log_file.empty() || !success)) {
        log_failed = !Write_Script_Log(log_file.empty() ? "log.txt" : log_file);
    }
    // A log that was asked for and lost is a failure of the run, whatever
    // the script did.
    Scripts_Writable().Script_Result = log_failed ? kResultLogWrite : success ? kResultOk : kResultScriptError;
}
