// The parts of the bootloader protocol that need no bus: identifiers,
// templates, trace texts, settings encodings, the module table and the frame
// dispatch.

#include <gtest/gtest.h>

#include "bootloader/compatibility.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/flasher_step.h"
#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "bootloader/protocol_codes.h"
#include "bootloader/scan.h"
#include "bootloader/settings.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

// Builds the frame from a zeroed record, so any byte past the given list reads as zero. Make_Frame
// keeps at most eight values and stores only the low byte of each.
CAN_Frame Frame(uint32_t id, uint8_t type, std::initializer_list<int> bytes) {
    CAN_Frame f{};
    Make_Frame(f, id, type, bytes);
    return f;
}

// Each test or loop case builds its own environment, and Ids_Reset clears the identifier state.
// Without it, a case would see the identifiers and templates set by the case before it.
struct Bootloader_Env : Test_Env {
    Bootloader_Env() { Ids_Reset(); }
};

}  // namespace

// The derived identifiers step from the base by Id_Step. With nibble 0 the step is 1, so 0x7F0
// gives a request of 0x7F1 and write data of 0x7F5. With nibble 1 the step is 10h, so 0x1FFFFF0F
// gives 0x1FFFFF1F and 0x1FFFFF5F. Extended frames get message type 2 and standard ones type 0.
// The last case shows that a small base may still be sent extended.
TEST(Identifiers, DerivedBlocks) {
    struct Case {
        int32_t base;
        int16_t ext, nibble;
        uint32_t report, request, write;
        uint8_t type;
    } cases[] = {
        {0x1FFFFFF0, 1, 0, 0x1FFFFFF0, 0x1FFFFFF1, 0x1FFFFFF5, 2},
        {0x7F0, 0, 0, 0x7F0, 0x7F1, 0x7F5, 0},
        {0x1FFFFF0F, 1, 1, 0x1FFFFF0F, 0x1FFFFF1F, 0x1FFFFF5F, 2},
        {0x7F0, 1, 0, 0x7F0, 0x7F1, 0x7F5, 2},
    };
    for (const Case& c : cases) {
        Bootloader_Env env;
        std::string detail;
        ASSERT_EQ(SetBootloaderId(c.base, c.ext, c.nibble, detail), 0);
        const Bootloader_Ids_State& ids = Ids();
        EXPECT_EQ(ids.Id_Report, c.report);
        EXPECT_EQ(ids.Id_Request, c.request);
        EXPECT_EQ(ids.Id_Write_Data, c.write);
        // The eighth identifier of the block is the last one that must fit: 0x7F0 + 7 * 1 = 0x7F7.
        EXPECT_EQ(ids.Id_7, c.report + 7 * ids.Id_Step);
        EXPECT_EQ(ids.Bootloader_Msg_Type, c.type);
        EXPECT_EQ(ids.Req_Read_Memory.ID, c.request);
        EXPECT_EQ(ids.Req_Read_Memory.MSGTYPE, c.type);
        EXPECT_EQ(ids.Data_Write.ID, c.write);
        // A successful call also starts a SCAN, in mode 1 at step 0.
        EXPECT_EQ(::Flasher().FlasherMode, 1);  // a SCAN is started
        EXPECT_EQ(Flasher().FlasherStepNo, 0);
    }
}

// Each refused base returns 34 with a reason in detail. It starts no SCAN and leaves the request
// identifier at zero, so no half-set block remains.
TEST(Identifiers, BlocksThatDoNotFitAreRefused) {
    struct Case {
        int32_t base;
        int16_t ext, nibble;
    } cases[] = {
        {0x7F9, 0, 0},        // 7FFh is the last 11-bit identifier
        {0x7FF0, 0, 0},       // a 29-bit value sent as 11-bit
        {0x1FFFFFF9, 1, 0},   // past 1FFFFFFFh
        {0x10000000, 1, 7},   // 10000000h + 7 * 10000000h does not fit 29 bits
        {0x10, 1, 8},         // no ninth nibble
        {-16, 0, 0},
    };
    for (const Case& c : cases) {
        Bootloader_Env env;
        std::string detail;
        // The base is streamed in hex so a failing case names itself.
        EXPECT_EQ(SetBootloaderId(c.base, c.ext, c.nibble, detail), 34) << std::hex << c.base;
        EXPECT_FALSE(detail.empty());
        EXPECT_EQ(::Flasher().FlasherMode, 0);
        EXPECT_EQ(Ids().Id_Request, 0u);
    }
    // The boundaries follow from the block's eighth identifier. 0x7F8 + 7 = 0x7FF still fits,
    // while 0x7F9 + 7 = 0x800 does not. 0x1FFFFFF8 + 7 = 0x1FFFFFFF is the last extended value.
    Bootloader_Env env;
    std::string detail;
    EXPECT_EQ(SetBootloaderId(0x7F9, 0, 0, detail), 34);
    EXPECT_EQ(detail, "7FX => 800h > 7FFh");
    EXPECT_EQ(SetBootloaderId(0x7F8, 0, 0, detail), 0);
    EXPECT_EQ(SetBootloaderId(0x7F0, 0, 0, detail), 0);
    EXPECT_EQ(SetBootloaderId(0x1FFFFFF8, 1, 0, detail), 0);
}

// The templates are built by SetBootloaderId with fixed lengths and fixed lead bytes. The access
// code settings fill the settings request from byte 2. The maker-start command bytes follow its
// lead byte 0x70 from byte 1.
TEST(Identifiers, TemplatesCarryTheCodesAndPlaceholders) {
    Bootloader_Env env;
    std::string detail;
    ASSERT_EQ(SetBootloaderId(0x1FFFFFF0, 1, 0, detail), 0);
    const Bootloader_Ids_State& ids = Ids();
    EXPECT_EQ(ids.Req_Scan.LEN, 2);
    EXPECT_EQ(ids.Req_Address.LEN, 6);
    EXPECT_EQ(ids.Req_Address.DATA[2], 0x01);
    EXPECT_EQ(ids.Req_Erase.DATA[0], 0x02);
    EXPECT_EQ(ids.Req_Access_Settings.LEN, 5);
    EXPECT_EQ(ids.Req_Access_Settings.DATA[1], 0x11);
    EXPECT_EQ(ids.Req_Access_Settings.DATA[4], kAccessCodeSettings[2]);
    EXPECT_EQ(ids.Cmd_Maker_Start.LEN, 8);
    EXPECT_EQ(ids.Cmd_Maker_Start.DATA[0], 0x70);
    EXPECT_EQ(ids.Cmd_Maker_Start.DATA[7], kCommandMakerStart[6]);
    EXPECT_EQ(ids.Cmd_User_Stop.DATA[0], 0x40);

    // A new identifier discards the selected module's serial number.
    Flasher_Writable().Module_Address_Frame.DATA[2] = 0x12;
    // These values are planted only so the next SetBootloaderId can be seen to discard them.
    Flasher_Writable().SelectedModuleLine = "line";
    ASSERT_EQ(SetBootloaderId(0x7F0, 0, 0, detail), 0);
    // The address frame is rebuilt from the Req_Address template. Byte 2 goes back to the
    // template's 0x01, and the ID becomes the new request identifier, 0x7F0 + 1.
    EXPECT_EQ(Flasher().Module_Address_Frame.DATA[2], 0x01);
    EXPECT_EQ(Flasher().Module_Address_Frame.ID, 0x7F1u);
    EXPECT_EQ(Flasher().SelectedModuleLine, "");
}

TEST(MakeFrameTest, LengthAndKeptBytes) {
    CAN_Frame f{};
    f.DATA[5] = 0xAA;
    Make_Frame(f, 0x123, 0, {1, 2, 3});
    EXPECT_EQ(f.LEN, 3);
    EXPECT_EQ(f.DATA[5], 0xAA);  // beyond the length: as it was
    // Ten values are given, but only the first eight are kept, so LEN stops at 8.
    Make_Frame(f, 0x123, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(f.LEN, 8);
    EXPECT_EQ(f.DATA[7], 8);
    // 0x1FF is stored as its low byte, 0xFF.
    Make_Frame(f, 0x123, 0, {0x1FF});
    EXPECT_EQ(f.DATA[0], 0xFF);
}

// Extended frames print the ID as eight hex digits, as 0x12 gives 00000012h, while standard ones
// print unpadded. After L:n come three spaces and then the bytes. An empty frame leaves two
// trailing spaces.
TEST(TraceTextTest, Forms) {
    CAN_Frame a = Frame(0x1FFFFFF1, 2, {0x20, 0x03, 0x00, 0x20, 0x08});
    EXPECT_EQ(Trace_Text(a), "1FFFFFF1h L:5   20 03 00 20 08");
    CAN_Frame b = Frame(0x7F1, 0, {0x21, 0x00});
    EXPECT_EQ(Trace_Text(b), "7F1h L:2   21 00");
    CAN_Frame c = Frame(0x12, 2, {});
    EXPECT_EQ(Trace_Text(c), "00000012h L:0  ");
    CAN_Frame d = Frame(0x7F1, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    // A length above eight is clamped to 8 for the text and is also written back to the frame.
    d.LEN = 12;
    EXPECT_EQ(Trace_Text(d), "7F1h L:8   01 02 03 04 05 06 07 08");
    EXPECT_EQ(d.LEN, 8);  // corrected in the record
}

// Values 0 to 10 pass as given and negative values give 0. The value 11 gives 1, not 10, so values
// above ten are not simply capped.
TEST(RetriesTest, Limits) {
    EXPECT_EQ(Limit_Retries(0), 0);
    EXPECT_EQ(Limit_Retries(10), 10);
    EXPECT_EQ(Limit_Retries(11), 1);
    EXPECT_EQ(Limit_Retries(-3), 0);
}

// The high byte is the bitwise complement of the low byte: 0x25 gives 0xDA25.
TEST(SettingsEncoding, PairsAndIdentifierBytes) {
    EXPECT_EQ(Complement_Pair(3), 0xFC03);
    EXPECT_EQ(Complement_Pair(5), 0xFA05);
    EXPECT_EQ(Complement_Pair(0), 0xFF00);
    EXPECT_EQ(Complement_Pair(0x25), 0xDA25);
    using B = std::array<uint8_t, 6>;
    // Byte 0 holds the extended flag and the nibble, as 1,1 gives 0x11. Bytes 1 to 4 hold the base
    // in big-endian order. In both full cases byte 5 is the complement of the low byte of the sum
    // of bytes 0 to 4: 0x30E gives 0xF1, and 0xF7 gives 0x08.
    EXPECT_EQ(Bootloader_Id_Bytes(0x1FFFFFF0, 1, 0), (B{0x01, 0x1F, 0xFF, 0xFF, 0xF0, 0xF1}));
    EXPECT_EQ(Bootloader_Id_Bytes(0x7F0, 0, 0), (B{0x00, 0x00, 0x00, 0x07, 0xF0, 0x08}));
    EXPECT_EQ(Bootloader_Id_Bytes(0x1FFFFF0F, 1, 1)[0], 0x11);
}

TEST(ModuleTable, AnswersAreSortedBySerial) {
    Bootloader_Env env;
    std::string detail;
    SetBootloaderId(0x1FFFFFF0, 1, 0, detail);
    // A SCAN answer on the report identifier carries lead byte 0, a big-endian serial in bytes 1
    // to 4, then status, N and the software version.
    auto answer = [](uint32_t serial, int status, int n, int version) {
        return Frame(0x1FFFFFF0, 2,
                     {0, int(serial >> 24), int((serial >> 16) & 0xFF), int((serial >> 8) & 0xFF),
                      int(serial & 0xFF), status, n, version});
    };
    Enter_Scan_Answer(answer(300, 0, 3, 62));
    // 0x80000001 sorts after 0x7FFFFFFF, so serials compare as unsigned.
    Enter_Scan_Answer(answer(0x80000001, 4, 1, 62));
    Enter_Scan_Answer(answer(100, 1, 3, 62));
    Enter_Scan_Answer(answer(0x7FFFFFFF, 2, 0, 19));
    Enter_Scan_Answer(answer(200, 9, 3, 62));
    Enter_Scan_Answer(answer(200, 3, 3, 63));  // equal serial: after the existing row
    // An equal serial with different bytes is a new row, so six answers make six rows.
    ASSERT_EQ(Flasher().ModuleIndex, 6);
    EXPECT_EQ(Flasher().Answer_Count, 6);
    EXPECT_EQ(Flasher().Module_Table[0].Serial_Text, "100");
    EXPECT_EQ(Flasher().Module_Table[1].Serial_Text, "200");
    EXPECT_EQ(Flasher().Module_Table[1].Line, "200 Status:9 N:3 SW:62");
    EXPECT_EQ(Flasher().Module_Table[2].Line, "200 Status:STOP_USER_PROG N:3 SW:63");
    EXPECT_EQ(Flasher().Module_Table[3].Line, "300 Status:OK N:3 SW:62");
    EXPECT_EQ(Flasher().Module_Table[4].Serial_Text, "2147483647");
    // Serial_Text shows all 32 bits, but Line shows only the low three bytes: 0x7FFFFFFF gives
    // 16777215. Status 2 and 4 have names, while status 9 prints as a number.
    EXPECT_EQ(Flasher().Module_Table[4].Line, "16777215 Status:STOP_PROG(Reset) N:0 SW:19");
    EXPECT_EQ(Flasher().Module_Table[5].Serial_Text, "2147483649");
    EXPECT_EQ(Flasher().Module_Table[5].Line, "1 Status:NO PROG N:1 SW:62");
    EXPECT_EQ(Module_Serial(5), 0x80000001u);
}

TEST(ModuleTable, ALateAnswerMovesWholeRows) {
    Bootloader_Env env;
    std::string detail;
    SetBootloaderId(0x1FFFFFF0, 1, 0, detail);
    auto answer = [](int serial, int version) { return Frame(0x1FFFFFF0, 2, {0, 0, 0, 0, serial, 4, 0, version}); };
    Enter_Scan_Answer(answer(20, 62));
    Enter_Scan_Answer(answer(30, 62));
    Flasher_State& f = Flasher_Writable();
    // Module 30 is being read when module 10 answers.
    f.Module_Table[0] = {f.Module_Table[0].Answer, "20", "20 line", "Door", "left", "n/a", 3, true};
    // Row 0 (module 20) now carries read texts and Mcu_Byte 3, and Read_Index points at module 30.
    // Both must move with their rows when an earlier serial is inserted.
    f.Read_Index = 1;
    Enter_Scan_Answer(answer(10, 62));
    Enter_Scan_Answer(answer(20, 62));  // module 20 heard twice: still one module
    // Inserting module 10 at row 0 pushes module 30 from row 1 to row 2, and Read_Index follows
    // it.
    EXPECT_EQ(f.Read_Index, 2);
    ASSERT_EQ(::Flasher().ModuleIndex, 3);
    EXPECT_EQ(f.Answer_Count, 3);
    const Module_Row& late = f.Module_Table[0];
    EXPECT_EQ(late.Serial_Text, "10");
    EXPECT_EQ(late.Line, "10 Status:NO PROG N:0 SW:62");
    EXPECT_EQ(late.Designation, "");
    // The inserted row starts empty: no texts and Mcu_Byte 0.
    EXPECT_EQ(late.Mcu_Byte, 0);
    EXPECT_FALSE(late.Texts_Read);
    const Module_Row& read = f.Module_Table[1];
    EXPECT_EQ(Module_Serial(1), 20u);
    EXPECT_EQ(read.Line, "20 line");
    EXPECT_EQ(read.Designation, "Door");
    EXPECT_EQ(read.Name, "left");
    EXPECT_EQ(read.Mcu_Byte, 3);
    EXPECT_TRUE(read.Texts_Read);
    EXPECT_EQ(Module_Serial(2), 30u);
    // The same serial number with other bytes is another answer, kept.
    Enter_Scan_Answer(answer(20, 63));
    EXPECT_EQ(::Flasher().ModuleIndex, 4);
    // Once the SCAN is over the table no longer changes.
    ::Flasher_Writable().FlasherMode = 0;
    Enter_Scan_Answer(answer(5, 62));
    EXPECT_EQ(::Flasher().ModuleIndex, 4);
    EXPECT_EQ(Module_Serial(0), 10u);
}

TEST(ModuleTable, The272ndAnswerIsIgnored) {
    Bootloader_Env env;
    ::Flasher_Writable().FlasherMode = 1;  // a SCAN runs
    // The serial i goes in bytes 3 and 4, and version 1 is nonzero so each answer counts.
    // kModuleRows + 1 answers overfill the table by one.
    for (int i = 0; i < kModuleRows + 1; ++i)
        Enter_Scan_Answer(Frame(0x1FFFFFF0, 2, {0, 0, 0, i >> 8, i & 0xFF, 0, 0, 1}));
    EXPECT_EQ(::Flasher().ModuleIndex, kModuleRows);
    // The last kept serial is 270, so the rows hold serials 0 through 270 and the extra answer is
    // dropped.
    EXPECT_EQ(Flasher().Module_Table[kModuleRows - 1].Serial_Text, "270");
}

// Type bytes 2 and 3 map straight to types 3 and 6, and other bytes give 2 whatever the line says.
// For bytes 0 and 0xFF the first table row's text decides. That holds even though module 1 is
// selected.
TEST(McuType, FromTheTypeByteOrTheFirstLine) {
    struct Case {
        uint8_t byte;
        std::string first_line;
        int16_t type;
    } cases[] = {
        {2, "1 Status:OK N:0 SW:62 :  HCS08 gateway : x => y", 3},
        {3, "", 6},
        {7, "1 Status:OK N:0 SW:62 :  HCS12 gateway : x => y", 2},
        {1, "", 2},
        {254, "", 2},
        {0xFF, "1 Status:OK N:0 SW:62 :  HCS12 gateway : x => y", 3},
        {0xFF, "1 Status:OK N:0 SW:62 :  HCS08 gateway : x => y", 2},
        {0, "1 Status:OK N:0 SW:62 :  gateway : HCS12 text => y", 2},  // not in the designation
        {0, "1 Status:OK N:0 SW:62 :  gateway : x => HCS12_Selected", 3},
        {0, "", 2},
    };
    for (const Case& c : cases) {
        Bootloader_Env env;
        // The settings path names a missing file, so only the built-in type names apply.
        Messages_Writable().settings_path = "/nonexistent/qorflash.INI";
        Flasher_Writable().Module_Table[0].Line = c.first_line;
        Flasher_Writable().Module_Table[1].Mcu_Byte = c.byte;
        SelectModule(1);
        EXPECT_EQ(Flasher().Mcu_Type, c.type) << int(c.byte) << " " << c.first_line;
    }
}

// Hcs12Names adds its comma-separated entries, trimmed of spaces, after HCS12. Type2Name replaces
// the script name of type 2. Type 4 keeps its built-in name.
TEST(McuType, DeploymentNamesFromTheSettingsFile) {
    Bootloader_Env env;
    Temp_Dir dir;
    Messages_Writable().settings_path =
        dir.Write("qorflash.INI", "[McuTypes]\r\nHcs12Names=GW-X12, PowerBox\r\nType2Name=S08\r\n");
    EXPECT_EQ(Mcu_Type_Names(), (std::vector<std::string>{"HCS12", "GW-X12", "PowerBox"}));
    EXPECT_EQ(Mcu_Type_Script_Name(2), "S08");
    EXPECT_EQ(Mcu_Type_Script_Name(4), "HCS12X");
    Flasher_Writable().Module_Table[0].Line = "1 Status:OK N:0 SW:62 :  PowerBox 3 : x => y";
    Flasher_Writable().Module_Table[0].Mcu_Byte = 0xFF;
    SelectModule(0);
    // A configured name, PowerBox, in the first row's designation selects type 3 when the type
    // byte is 0xFF.
    EXPECT_EQ(Flasher().Mcu_Type, 3);
}

TEST(ModuleErrorTextTest, Table) {
    // Table texts are returned exactly as stored, stray characters included. Any code outside 0 to
    // 26 gives the not-found text.
    EXPECT_EQ(Module_Error_Text(0), "ERR_OK - OK");
    EXPECT_EQ(Module_Error_Text(11), "ERR_TXFULL - Transmitter is full. */");
    EXPECT_EQ(Module_Error_Text(13), "ERR_OVERRUN  - Overrun error is detected.");
    EXPECT_EQ(Module_Error_Text(26), "ERR_LINSYNC - LIN synchronization error is detected.");
    EXPECT_EQ(Module_Error_Text(27), "Error Text not found.");
    EXPECT_EQ(Module_Error_Text(255), "Error Text not found.");
    EXPECT_EQ(Module_Error_Text(-1), "Error Text not found.");
}

TEST(FrameDispatch, FlagsFromAnswers) {
    Bootloader_Env env;
    std::string detail;
    SetBootloaderId(0x1FFFFFF0, 1, 0, detail);
    // The row's Answer holds bytes 1 to 7 of the SCAN answer, so the selected serial is
    // 0x12345678.
    Flasher_Writable().Module_Table[0].Answer = {0x12, 0x34, 0x56, 0x78, 0, 0, 62};
    SelectModule(0);
    Flasher_State& f = Flasher_Writable();

    // Address_Ack needs the 0x21 0x10 answer on the answer identifier, the selected serial,
    // message type 2 and length 8.
    Dispatch_Frame(Frame(0x1FFFFFF2, 2, {0x21, 0x10, 0x12, 0x34, 0x56, 0x78, 0, 0}));
    EXPECT_EQ(f.Address_Ack, 1);
    // The flag is cleared by hand so each later frame shows whether it alone sets it.
    f.Address_Ack = 0;
    Dispatch_Frame(Frame(0x1FFFFFF2, 2, {0x21, 0x10, 0x12, 0x34, 0x56, 0x79, 0, 0}));
    EXPECT_EQ(f.Address_Ack, 0);  // another module's serial
    Dispatch_Frame(Frame(0x1FFFFFF2, 0, {0x21, 0x10, 0x12, 0x34, 0x56, 0x78, 0, 0}));
    EXPECT_EQ(f.Address_Ack, 0);  // the other frame type
    Dispatch_Frame(Frame(0x1FFFFFF2, 2, {0x21, 0x10, 0x12, 0x34, 0x56, 0x78, 0}));
    EXPECT_EQ(f.Address_Ack, 0);  // length 7 sets no flag

    // Answers 0x2F 0xFF and 0x21 0x00 set Prepare_Answer to 2 and to 1.
    Dispatch_Frame(Frame(0x1FFFFFF2, 2, {0x2F, 0xFF, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.Prepare_Answer, 2);
    Dispatch_Frame(Frame(0x1FFFFFF2, 2, {0x21, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.Prepare_Answer, 1);

    Dispatch_Frame(Frame(0x1FFFFFF0, 2, {0x01, 0x12, 0x34, 0x56, 0x78, 2, 0, 62}));
    EXPECT_EQ(f.Start_Report_Match, 1);
    // Each start report rewrites Start_Report_Match, so a later report with another serial clears
    // an earlier match.
    Dispatch_Frame(Frame(0x1FFFFFF0, 2, {0x01, 0x12, 0x34, 0x56, 0x77, 2, 0, 62}));
    EXPECT_EQ(f.Start_Report_Match, 0);

    const int16_t before = ::Flasher().ModuleIndex;
    Dispatch_Frame(Frame(0x1FFFFFF0, 2, {0x00, 0, 0, 0, 9, 0, 0, 0}));  // version 0: ignored
    EXPECT_EQ(::Flasher().ModuleIndex, before);
}

// An erase answer is taken only for some pairs of MCU type, step and length. Type 2 takes step 5
// at length 4 only. Type 3 takes length 4 at step 4 and length 6 at step 5.
TEST(FrameDispatch, EraseAnswersByMcuType) {
    struct Case {
        int16_t mcu;
        int16_t step;
        uint8_t len;
        bool taken;
    } cases[] = {
        {2, 5, 4, true},  {2, 4, 4, false}, {2, 5, 6, false},
        {3, 4, 4, true},  {3, 5, 6, true},  {3, 4, 6, false},
        {6, 2, 4, true},  {6, 5, 6, true},
    };
    for (const Case& c : cases) {
        Bootloader_Env env;
        std::string detail;
        SetBootloaderId(0x1FFFFFF0, 1, 0, detail);
        ::Flasher_Writable().FlasherMode = 5;
        Flasher_Writable().Mcu_Type = c.mcu;
        Flasher_Writable().FlasherStepNo = c.step;
        Flasher_Writable().Erase_State = -1;
        // With byte 3 zero this is only progress and must leave Erase_State alone. The final
        // answer sets byte 3 to 1.
        CAN_Frame progress = Frame(0x1FFFFFF2, 2, {0, 0, 50, 0, 0, 0});
        progress.LEN = c.len;
        Dispatch_Frame(progress);
        EXPECT_EQ(Flasher().Erase_State, -1);
        CAN_Frame final_answer = Frame(0x1FFFFFF2, 2, {0, 0, 0, 1, 0, 0});
        final_answer.LEN = c.len;
        Dispatch_Frame(final_answer);
        EXPECT_EQ(Flasher().Erase_State, c.taken ? 1 : -1) << c.mcu << " " << c.step << " " << int(c.len);
        // A nonzero first byte marks a failed erase. It gives Erase_State 2 and stores the byte as
        // Erase_Code.
        CAN_Frame failed = Frame(0x1FFFFFF2, 2, {7, 0, 0, 1, 0, 0});
        failed.LEN = c.len;
        Dispatch_Frame(failed);
        if (c.taken) {
            EXPECT_EQ(Flasher().Erase_State, 2);
            EXPECT_EQ(Flasher().Erase_Code, 7);
        }
    }
}

TEST(ModuleCheck, NumbersAndIndexes) {
    using V = std::vector<std::string>;
    std::string expected;
    // A number missing from the list returns 6 and fills expected with the list joined by commas.
    EXPECT_EQ(Check_Module_Number({"4711-001", "4711-002"}, "4711-002", {}, "", expected), 0);
    EXPECT_EQ(Check_Module_Number({"4711-001", "4711-002"}, "4711-003", {}, "", expected), 6);
    EXPECT_EQ(expected, "4711-001, 4711-002");
    // Indexes compare without regard to case, so b matches B. On a miss the allowed indexes are
    // shown in brackets.
    EXPECT_EQ(Check_Module_Number({"4711-001"}, "4711-001", {"A", "B"}, "b", expected), 0);
    EXPECT_EQ(Check_Module_Number({"4711-001"}, "4711-001", {"A", "B"}, "C", expected), 6);
    EXPECT_EQ(expected, "4711-001 [A, B]");
    // List entries are not trimmed, so " 4711-002" does not match.
    EXPECT_EQ(Check_Module_Number({"4711-001", " 4711-002"}, "4711-002", {}, "", expected), 6);
    // An index that does not parse is compared as written.
    EXPECT_EQ(Check_Module_Number({"N"}, "N", {"ABC"}, "ABC", expected), 0);

    V items;
    // Letters are upper-cased and a range such as C-E expands to each letter in it.
    EXPECT_EQ(Parse_Index_List("a,C-E", items), 0);
    EXPECT_EQ(items, (V{"A", "C", "D", "E"}));
    // A multi-letter item, a reversed range or a range with a multi-letter end is refused with 6.
    EXPECT_EQ(Parse_Index_List("ABC", items), 6);
    EXPECT_EQ(Parse_Index_List("E-C", items), 6);
    EXPECT_EQ(Parse_Index_List("AB-C", items), 6);
    EXPECT_EQ(Parse_Index_List("01", items), 0);
}

TEST(FlasherStepTest, ALostChannelEndsTheScanOrDownload) {
    // A channel that a failed reopen left closed never comes back by itself;
    // the mode must end instead of stepping on nothing for ever.
    for (int16_t mode : {int16_t{1}, int16_t{5}}) {
        Test_Env env;
        // After the reset no channel is open, so each mode stops at once with job result 21.
        CAN_Layer_Reset();
        ::Flasher_Writable().FlasherMode = mode;
        FlasherStep();
        EXPECT_EQ(::Flasher().FlasherMode, 0) << mode;
        EXPECT_EQ(Flasher_Job_Result(), 21) << mode;
    }
}

TEST(CanListenTo, IdentifierBlocksAndCanReadIdsAreAddedOnce) {
    Test_Env env;
    CAN_Layer_Reset();
    std::string detail;
    // The second call with the same base must not register the block again.
    ASSERT_EQ(SetBootloaderId(0x7F0, 0, 0, detail), 0);
    ASSERT_EQ(SetBootloaderId(0x7F0, 0, 0, detail), 0);
    CAN_Interface_Listen_To({{0x456, false}});
    const std::vector<CAN_Receive_Id>& ids = CAN_Layer().Receive_Ids;
    // The eight block identifiers 0x7F0 to 0x7F7 come first, followed by the one extra identifier.
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids[0], (CAN_Receive_Id{0x7F0, false}));
    EXPECT_EQ(ids[7], (CAN_Receive_Id{0x7F7, false}));
    EXPECT_EQ(ids[8], (CAN_Receive_Id{0x456, false}));
    // The layer is reset again so its receive list does not carry into other tests.
    CAN_Layer_Reset();
}
