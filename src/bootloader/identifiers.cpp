#include "bootloader/identifiers.h"

#include "bootloader/flasher.h"
#include "bootloader/flasher_writable.h"
#include "bootloader/protocol_codes.h"
#include "can/can_interface.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "common/text.h"

namespace {

Bootloader_Ids_State g_ids;

void Make_Frame_With_Code(CAN_Frame& frame, uint32_t id, uint8_t type, uint8_t first,
                          const uint8_t* code, int code_len) {
    frame = CAN_Frame{};
    frame.ID = id;
    frame.MSGTYPE = type;
    frame.LEN = static_cast<uint8_t>(1 + code_len);
    frame.DATA[0] = first;
    for (int i = 0; i < code_len; ++i) frame.DATA[1 + i] = code[i];
}

}  // namespace

const Bootloader_Ids_State& Ids() { return g_ids; }

Bootloader_Ids_State& Ids_Writable() { return g_ids; }

void Ids_Reset() { g_ids = Bootloader_Ids_State{}; }

void Make_Frame(CAN_Frame& frame, uint32_t id, int16_t msg_type, std::initializer_list<int> bytes) {
    frame.ID = id;
    frame.MSGTYPE = static_cast<uint8_t>(msg_type);
    size_t n = 0;
    for (int b : bytes) {
        if (n == 8) break;
        frame.DATA[n++] = static_cast<uint8_t>(b);
    }
    frame.LEN = static_cast<uint8_t>(n);
}

int16_t Check_Bootloader_Id(int32_t base, int16_t ext, int16_t nibble, std::string& detail) {
    const uint64_t limit = ext > 0 ? 0x1FFFFFFFu : 0x7FFu;
    const std::string shown = FormatBootloaderId(Hex_Upper(static_cast<uint32_t>(base)), ext, nibble);
    if (nibble < 0 || nibble > 7 || base < 0) {
        detail = shown;
        return kResultBlIdFormat;
    }
    const uint64_t step = uint64_t{1} << (4 * nibble);
    const uint64_t highest = static_cast<uint64_t>(base) + 7 * step;
    if (highest > limit) {
        detail = shown + " => " + Hex_Upper(static_cast<uint32_t>(highest & 0xFFFFFFFFu)) + "h > " +
                 Hex_Upper(static_cast<uint32_t>(limit)) + "h";
        return kResultBlIdFormat;
    }
    return kResultOk;
}

int16_t SetBootloaderId(int32_t base, int16_t ext, int16_t nibble, std::string& detail) {
    int16_t check = Check_Bootloader_Id(base, ext, nibble, detail);
    if (check != kResultOk) return check;
    g_ids.Id_Step = uint32_t{1} << (4 * nibble);
    uint32_t* ids[8] = {&g_ids.Id_Report,     &g_ids.Id_Request,   &g_ids.Id_Answer,
                        &g_ids.Id_Program_Data, &g_ids.Id_Read_Data, &g_ids.Id_Write_Data,
                        &g_ids.Id_6,          &g_ids.Id_7};
    for (uint32_t k = 0; k < 8; ++k) *ids[k] = static_cast<uint32_t>(base) + k * g_ids.Id_Step;
    g_ids.Bootloader_Msg_Type = ext > 0 ? 2 : 0;
    // Drivers that filter let the whole block through, the old one too.
    std::vector<CAN_Receive_Id> block;
    for (uint32_t* id : ids) block.push_back({*id, ext > 0});
    CAN_Interface_Listen_To(block);
    Build_Request_Templates();
    Flasher_Writable().SelectedModuleLine.clear();
    Flasher_Writable().FlasherMode = kFlasherScan;
    Flasher_Writable().FlasherStepNo = 0;
    return kResultOk;
}

void Build_Request_Templates() {
    Bootloader_Ids_State& s = g_ids;
    const uint32_t req = s.Id_Request;
    const int16_t t = s.Bootloader_Msg_Type;
    s.Req_Scan = CAN_Frame{};
    Make_Frame(s.Req_Scan, req, t, {kScanRequest[0], kScanRequest[1]});
    s.Req_Address = CAN_Frame{};
    Make_Frame(s.Req_Address, req, t, {kRequestAddressed, kSubAddress, 0x01, 0x02, 0x03, 0x04});
    s.Req_Prepare = CAN_Frame{};
    Make_Frame(s.Req_Prepare, req, t, {kRequestAddressed, kSubPrepare});
    s.Req_Erase = CAN_Frame{};
    Make_Frame(s.Req_Erase, req, t, {kEraseRequest[0], kEraseRequest[1]});
    s.Req_Read_Memory = CAN_Frame{};
    Make_Frame(s.Req_Read_Memory, req, t, {kRequestAddressed, kSubReadMemory, 0, 0, 0});
    auto access = [&](CAN_Frame& f, uint8_t sub, const uint8_t* code) {
        f = CAN_Frame{};
        Make_Frame(f, req, t, {kRequestAddressed, sub, code[0], code[1], code[2]});
    };
    access(s.Req_Access_Standard, kSubAccessStandard, kAccessCodeStandard);
    access(s.Req_Access_Settings, kSubAccessSettings, kAccessCodeSettings);
    access(s.Req_Access_Area2, kSubAccessArea2, kAccessCodeArea2);
    access(s.Req_Access_Area3, kSubAccessArea3, kAccessCodeArea3);
    s.Req_Write_End = CAN_Frame{};
    Make_Frame(s.Req_Write_End, req, t, {kRequestAddressed, kSubWriteEnd});
    s.Data_Write = CAN_Frame{};
    Make_Frame(s.Data_Write, s.Id_Write_Data, t, {0, 0, 0, 0, 0, 0, 0, 0});
    Make_Frame_With_Code(s.Cmd_User_Stop, req, s.Bootloader_Msg_Type, kCmdUserStop, kCommandUserStop, 7);
    Make_Frame_With_Code(s.Cmd_User_Start, req, s.Bootloader_Msg_Type, kCmdUserStart, kCommandUserStart, 7);
    Make_Frame_With_Code(s.Cmd_Maker_Stop, req, s.Bootloader_Msg_Type, kCmdMakerStop, kCommandMakerStop, 7);
    Make_Frame_With_Code(s.Cmd_Maker_Start, req, s.Bootloader_Msg_Type, kCmdMakerStart, kCommandMakerStart, 7);
    // The selected module's addressing frame goes back to its placeholders.
    Flasher_Writable().Module_Address_Frame = s.Req_Address;
}
