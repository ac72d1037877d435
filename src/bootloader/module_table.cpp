#include "bootloader/module_table.h"

#include <algorithm>

#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/identifiers.h"
#include "bootloader/protocol_codes.h"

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
    const auto& r = Flasher().Module_Table[static_cast<size_t>(row)].Answer;
    return (uint32_t{r[0]} << 24) | (uint32_t{r[1]} << 16) | (uint32_t{r[2]} << 8) | r[3];
}

void Enter_Scan_Answer(const CAN_Frame& frame) {
    Flasher_State& f = Flasher_Writable();
    // Once the SCAN is over the rows are what the run selects and programs
    // by index: a row sorted in then would shift them under the selection.
    if (f.FlasherMode != kFlasherScan) return;
    // The table has 271 rows; a further answer has nowhere to go.
    if (f.ModuleIndex < 0 || f.ModuleIndex >= kModuleRows) return;
    Module_Row entered;
    for (size_t k = 0; k < entered.Answer.size(); ++k) entered.Answer[k] = frame.DATA[1 + k];
    const auto begin = f.Module_Table.begin();
    const auto used = begin + f.ModuleIndex;
    // The very same answer again is the same module heard twice (a frame
    // that a CAN controller took in twice after a bus error), not a second
    // module: it would be counted, listed and programmed twice.
    for (auto it = begin; it != used; ++it)
        if (it->Answer == entered.Answer) return;
    const uint32_t serial = (uint32_t{frame.DATA[1]} << 24) | (uint32_t{frame.DATA[2]} << 16) |
                            (uint32_t{frame.DATA[3]} << 8) | frame.DATA[4];
    int16_t row = f.ModuleIndex;
    for (int16_t r = 0; r < f.ModuleIndex; ++r) {
        if (Module_Serial(r) > serial) {
            row = r;
            break;
        }
    }
    entered.Serial_Text = std::to_string(serial);
    entered.Line = std::to_string(serial & 0xFFFFFF) + " Status:" + Module_Status_Text(frame.DATA[5]) +
                   " N:" + std::to_string(frame.DATA[6]) + " SW:" + std::to_string(frame.DATA[7]);
    // Whole rows move, texts and MCU type byte with their serial number.
    std::move_backward(begin + row, used, used + 1);
    f.Module_Table[static_cast<size_t>(row)] = std::move(entered);
    // The module being addressed or read moved down with its row.
    if (row <= f.Read_Index) ++f.Read_Index;
    ++f.ModuleIndex;
    ++f.Answer_Count;
}

void Keep_Scan_Answer(const CAN_Frame& frame) {
    const Bootloader_Ids_State& ids = Ids();
    if (frame.MSGTYPE != ids.Bootloader_Msg_Type || frame.ID != ids.Id_Report) return;
    if (frame.DATA[7] == 0 || (frame.DATA[0] & kReportKindMask) != kReportScanAnswer) return;
    Enter_Scan_Answer(frame);
}
