#pragma once
// State of the flasher state machine and of the module table, written by the
// bootloader protocol (exchange, SCAN, download, selection) and read by the
// run phases and the script engine.

#include <array>
#include <cstdint>
#include <string>

#include "can/can_interface.h"
#include "common/result_codes.h"

inline constexpr int kModuleRows = 271;  // module table rows 0..270

// Jobs of the flasher state machine (FlasherMode).
inline constexpr int16_t kFlasherIdle = 0;
inline constexpr int16_t kFlasherScan = 1;
inline constexpr int16_t kFlasherDownload = 5;

// MCU types.
inline constexpr int16_t kMcuNone = 0;
inline constexpr int16_t kMcuHcs08 = 2;
inline constexpr int16_t kMcuHcs12 = 3;
inline constexpr int16_t kMcuHcs08Dz128 = 6;

// Everything the SCAN knows of one module. A row moves as a whole when a
// later answer with a lower serial number is sorted in before it, so that
// no row ever pairs one module's serial number with another's texts or MCU
// type byte.
struct Module_Row {
    // SCAN answer bytes 1..7: serial 1..4, status, N value, bootloader version.
    std::array<uint8_t, 7> Answer{};
    // Decimal text of the unsigned serial number.
    std::string Serial_Text;
    // The display line of the module list.
    std::string Line;
    // Module memory at 20h, 7Fh and 6Bh ("n/a" for status 4), and the MCU
    // type byte at 4Eh.
    std::string Designation;
    std::string Name;
    std::string Text_6B;
    uint8_t Mcu_Byte = 0;
    // The memory reads above are done and the line is complete.
    bool Texts_Read = false;
};

// What the latest download did, kept after it ended for whoever reports on
// the run: Load_S19_File starts it afresh.
struct Download_Tally {
    // The erase request went out: from then on the module's old program is gone.
    bool Erase_Sent = false;
    // Records in the image, records of which at least one frame went out,
    // and records every frame of which was acknowledged.
    int32_t Records = 0;
    int32_t Records_Sent = 0;
    int32_t Records_Acknowledged = 0;
    // What the module (or its silence) reported, as the error line printed:
    // Record_Error_Kind and Record_Error_Code at the error finish, and the
    // line; 0, 0 and "" when there was none.
    int16_t Error_Kind = 0;
    int16_t Error_Code = 0;
    std::string Error_Line;
};

struct Flasher_State {
    // The running job: kFlasherIdle, kFlasherScan or kFlasherDownload.
    int16_t FlasherMode = kFlasherIdle;
    // Step of the running job (SCAN or download).
    int16_t FlasherStepNo = 0;
    // MCU type of the selected module: 0 none, 2 HCS08, 3 HCS12(X), 6 HCS08DZ128.
    int16_t Mcu_Type = 0;

    // Timers advanced by every FlasherStep call (ms).
    int32_t Step_Timer = 0;
    int32_t Phase_Timer = 0;
    uint32_t Step_Timer_Prev = 0;
    uint32_t Phase_Timer_Prev = 0;

    // Flags set by the frame dispatch.
    int16_t Address_Ack = 0;
    // 1 positive prepare answer, 2 refusal; during a SCAN the same flag
    // says "go on" (Scan_Go).
    int16_t Prepare_Answer = 0;
    int16_t Start_Report_Match = 0;
    int16_t Erase_State = 0;
    int16_t Erase_Code = 0;
    int16_t Read_Done = 0;

    // SCAN bookkeeping.
    int16_t Answer_Count = 0;
    // Why the latest SCAN ended early: the memory read or the addressing
    // that failed, or in a script the SCAN's time running out; empty when
    // it ended as it should.
    std::string Scan_Read_Error;
    int16_t Read_Index = 0;
    // Repeats of the current module's addressing during the SCAN.
    int16_t Scan_Address_Repeats = 0;

    // Download bookkeeping.
    int16_t Check_Done = 0;
    int16_t Record_Error_Kind = 0;
    int16_t Record_Error_Code = 0;
    // Outcome for the script executor: 0 none yet, 1 success, 2 failure.
    int16_t Script_Step_Result = 0;
    Download_Tally Tally;
    // Memory-read failures of the compatibility checks in a row.
    int16_t Check_Read_Failures = 0;

    // Modules found by the latest SCAN, the row being entered or selected,
    // and whether a module is selected (1).
    int16_t ModuleCount = 0;
    int16_t ModuleIndex = 0;
    int16_t ModuleSelected = 0;

    // Module table, in ascending order of the serial number; rows
    // 0..ModuleIndex-1 are in use during a SCAN, 0..ModuleCount-1 after it.
    std::array<Module_Row, kModuleRows> Module_Table{};

    // The outcome the latest SCAN or download stored, and how many failures
    // the run's register had stored by then (Flasher_Job_Result).
    Result_Code Job_Result = kResultOk;
    uint32_t Job_Result_Failures = 0;

    // How the run phase runs the bootloader. In a script the script judges
    // every outcome, and a SCAN or download stores fewer of its own; with
    // the module check off no part or drawing number is read.
    bool Script_Runs = false;
    bool Ignore_Module_Check = false;

    // Selection.
    CAN_Frame Module_Address_Frame{};
    std::string SelectedModuleLine;
};

// Read-only for every other folder; the bootloader writes through
// bootloader/flasher_writable.h, the run and the script through the
// functions below.
const Flasher_State& Flasher();
void Flasher_Reset();

// How the run uses the bootloader: in a script the script judges every
// outcome; the module check may be off.
void Flasher_Set_Run_Options(bool script_runs, bool ignore_module_check);
// A download the script just started has no outcome yet.
void Flasher_Clear_Step_Result();
// The flasher stops where it is: no job runs.
void Flasher_Set_Idle();
// The result of the flasher's jobs so far: the outcome the latest SCAN or
// download stored, unless a lower layer met a run-ending failure after it
// (a refused frame, a console control event), which then is the result.
// Run_Flasher_Job returns it.
Result_Code Flasher_Job_Result();
