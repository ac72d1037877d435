// The textual forms of a frame: every example of the module's contract,
// written and read back where a form is read as well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "can/frame_text.h"

namespace {

CAN_Frame Frame(uint32_t id, uint8_t type, uint8_t len, std::vector<uint8_t> data = {}) {
    CAN_Frame f{};
    f.ID = id;
    f.MSGTYPE = type;
    f.LEN = len;
    for (size_t i = 0; i < data.size() && i < 8; ++i) f.DATA[i] = data[i];
    return f;
}

constexpr uint8_t kStd = 0;
constexpr uint8_t kRtr = 1;
constexpr uint8_t kExt = 2;

const std::vector<uint8_t> kEight = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(Frame_Text, Written_Forms) {
    struct Case {
        CAN_Frame frame;
        std::string id, data, data_spaced, candump, socketcand, report;
    };
    const Case cases[] = {
        {Frame(0x123, kStd, 2, {0xDE, 0xAD}), "123", "DEAD", " DE AD", "123#DEAD", "< send 123 2 DE AD >",
         "123h L:2   DE AD"},
        {Frame(0x923, kStd, 0), "123", "", "", "123#", "< send 123 0 >", "923h L:0  "},
        {Frame(0x5, kExt, 1, {0x05}), "00000005", "05", " 05", "00000005#05", "< send 00000005 1 05 >",
         "00000005h L:1   05"},
        {Frame(0x3FFFFFF1, kExt, 0), "1FFFFFF1", "", "", "1FFFFFF1#", "< send 1FFFFFF1 0 >", "3FFFFFF1h L:0  "},
        {Frame(0x1234, kStd, 0), "234", "", "", "234#", "< send 234 0 >", "234h L:0  "},
        {Frame(0x7FF, kRtr, 0), "7FF", "", "", "7FF#R", "< send 7FF 0 >", "7FFh L:0  "},
        {Frame(0x7FF, kRtr, 2), "7FF", "0000", " 00 00", "7FF#R2", "< send 7FF 2 00 00 >", "7FFh L:2   00 00"},
        {Frame(0x7FF, kRtr, 12, kEight), "7FF", "0102030405060708", " 01 02 03 04 05 06 07 08", "7FF#R8",
         "< send 7FF 8 01 02 03 04 05 06 07 08 >", "7FFh L:8   01 02 03 04 05 06 07 08"},
        {Frame(0x7F1, kStd, 12, kEight), "7F1", "0102030405060708", " 01 02 03 04 05 06 07 08",
         "7F1#0102030405060708", "< send 7F1 8 01 02 03 04 05 06 07 08 >", "7F1h L:8   01 02 03 04 05 06 07 08"},
        // The report form pads by MSGTYPE 2 exactly; the others test the bit.
        {Frame(0x1FFFFFF1, kExt | kRtr, 0), "1FFFFFF1", "", "", "1FFFFFF1#R", "< send 1FFFFFF1 0 >", "FF1h L:0  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candump);
        EXPECT_EQ(Frame_Id_Text(c.frame), c.id);
        EXPECT_EQ(Frame_Data_Hex(c.frame), c.data);
        EXPECT_EQ(Frame_Data_Hex(c.frame, " "), c.data_spaced);
        EXPECT_EQ(Frame_Candump_Text(c.frame), c.candump);
        EXPECT_EQ(Frame_Socketcand_Send_Text(c.frame), c.socketcand);
        EXPECT_EQ(Frame_Report_Text(c.frame), c.report);
    }
}

TEST(Frame_Text, Identifier_Read_From_Hex) {
    struct Case {
        std::string text;
        bool ok;
        uint32_t id;
        uint8_t type;
    };
    const Case cases[] = {
        {"7F2", true, 0x7F2, kStd},        {"0000007F", true, 0x7F, kExt}, {"800", true, 0x800, kExt},
        {"1fffffff", true, 0x1FFFFFFF, kExt}, {"20000000", false, 0, 0},     {"12G", false, 0, 0},
        {"", false, 0, 0},                 {"000000001", false, 0, 0},      {" 12", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAN_Frame f = Frame(0xAAA, 7, 3, {9});
        ASSERT_EQ(Frame_Id_From_Hex(c.text, f), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(f.ID, c.id);
        EXPECT_EQ(f.MSGTYPE, c.type);
        // The rest of the frame is not the identifier's business.
        EXPECT_EQ(f.LEN, 3);
        EXPECT_EQ(f.DATA[0], 9);
        // What is read is written back the same way.
        if (c.text.size() == (c.type == kExt ? 8u : 3u)) {
            EXPECT_EQ(Frame_Id_Text(f), c.text == "1fffffff" ? "1FFFFFFF" : c.text);
        }
    }
}

TEST(Frame_Text, Data_Read_From_Hex_Word) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"2100", true, {0x21, 0x00}},
        {"", true, {}},
        {"0102030405060708", true, kEight},
        {"abCD", true, {0xAB, 0xCD}},
        {"210", false, {}},
        {"2G", false, {}},
        {"010203040506070809", false, {}},
        {"21 0", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAN_Frame f = Frame(0x123, kStd, 5, {7, 7, 7, 7, 7});
        ASSERT_EQ(Frame_Data_From_Hex(c.text, f), c.ok);
        if (!c.ok) {
            EXPECT_EQ(f.LEN, 5);
            continue;
        }
        ASSERT_EQ(f.LEN, c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(f.DATA[i], c.data[i]) << i;
        EXPECT_EQ(f.ID, 0x123u);
    }
}

TEST(Frame_Text, Data_Read_From_Pairs) {
    struct Case {
        std::string text;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"0102AB", {0x01, 0x02, 0xAB}},
        {"ABC", {0xAB, 0x0C}},
        {"1GG1", {0x01, 0x00}},
        {"", {}},
        {"010203040506070809", kEight},
        {"ff", {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAN_Frame f = Frame(0x123, kStd, 5, {7, 7, 7, 7, 7});
        Frame_Data_From_Pairs(c.text, f);
        ASSERT_EQ(f.LEN, c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(f.DATA[i], c.data[i]) << i;
    }
}

TEST(Frame_Text, Script_Number_Fields) {
    struct Case {
        std::string text;
        bool ok;
        int64_t value;
        bool was_hex;
    };
    const Case cases[] = {
        {"0X1F", true, 31, true},    {"1FH", true, 31, true},        {" 12 ", true, 12, false},
        {"2.5", true, 2, false},     {"3.5", true, 4, false},        {"-7", true, -7, false},
        {"1E", false, 0, false},     {"0XZZ", false, 0, true},       {"10000000000000000", false, 0, false},
        {"", false, 0, false},       {"0X0X10", true, 16, true},     {"0XFFFFFFFF", true, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = -99;
        bool was_hex = !c.was_hex;
        ASSERT_EQ(Script_Number_Field(c.text, value, was_hex), c.ok);
        EXPECT_EQ(was_hex, c.was_hex);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Frame_Text, Script_Frames) {
    struct Case {
        std::string text;
        Script_Frame_Fault fault;
        CAN_Frame frame;
    };
    const Case cases[] = {
        {"0X123, 0, 2, 1, 0XFF", Script_Frame_Fault::None, Frame(0x123, kStd, 2, {0x01, 0xFF})},
        {"1FFFFFF1H,1,0", Script_Frame_Fault::None, Frame(0x1FFFFFF1, kExt, 0)},
        {"0X123,0,1,1,2,3,4,5,6,7,8,999", Script_Frame_Fault::None, Frame(0x123, kStd, 1, kEight)},
        {"", Script_Frame_Fault::Empty, {}},
        {"0X123, 0", Script_Frame_Fault::Few_Fields, {}},
        {"0X123, 0, 2, 256", Script_Frame_Fault::Not_Number, {}},
        {"X, 0, 0", Script_Frame_Fault::Not_Number, {}},
        {"0X123, 2, 0", Script_Frame_Fault::Bad_Type, {}},
        {"0X123, 2, ZZ", Script_Frame_Fault::Bad_Type, {}},
        {"0X123, 0, 9", Script_Frame_Fault::Bad_Length, {}},
        {"0X800, 0, 0", Script_Frame_Fault::Id_Too_Wide, Frame(0x800, kStd, 0)},
        {"0X20000000, 1, 0", Script_Frame_Fault::Id_Too_Wide, Frame(0x20000000, kExt, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAN_Frame f{};
        ASSERT_EQ(Frame_From_Script_Text(c.text, f), c.fault);
        if (c.fault != Script_Frame_Fault::None && c.fault != Script_Frame_Fault::Id_Too_Wide) continue;
        EXPECT_EQ(f.ID, c.frame.ID);
        EXPECT_EQ(f.MSGTYPE, c.frame.MSGTYPE);
        EXPECT_EQ(f.LEN, c.frame.LEN);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(f.DATA[i], c.frame.DATA[i]) << i;
    }
}

}  // namespace
