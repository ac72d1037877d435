// The s19 readers called directly on a file's bytes and an MCU type: every
// line that is not an intact record refuses the file with its line number and
// the reason, and what surrounds a good record never changes the image.

#include <gtest/gtest.h>

#include "support/test_env.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/utf8_path.h"
#include "program_files/s19_records.h"
#include "support/process.h"
#include "support/srec_text.h"
#include "support/writable_state.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kS9 = "S9030000FC";
const std::string kName = "app.s19";

std::string Text_Of(const Lines& lines, const std::string& eol = "\r\n") {
    std::string text;
    for (const std::string& l : lines) text += l + eol;
    return text;
}

std::vector<uint8_t> Sixteen(uint8_t first) {
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(first + i);
    return data;
}

class S19Records : public ::testing::Test {
protected:
    void SetUp() override { env_.Reset(); }
    Test_Env env_;
};

struct Refusal {
    const char* name;
    int16_t mcu;
    Lines lines;
    int32_t line;        // 0: the refusal is about the whole file
    std::string reason;  // the text after "In s19 file app.s19, line N: ", or the whole text
};

TEST_F(S19Records, EveryDamagedLineRefusesTheFileWithItsLineAndReason) {
    const std::string hdr = S0_Line("hdr");
    const std::string a = Srec("S1", 0x1900, Sixteen(0x00));
    const std::string b = Srec("S1", 0x1910, Sixteen(0x10));
    const std::string s2 = Srec("S2", 0xE08000, Sixteen(0x20));
    const std::string dz_s2 = Srec("S2", 0x048000, Sixteen(0x30));
    std::string nul = b;
    nul[8] = '\0';  // inside the first data pair
    std::string digit = b;
    digit[10] = digit[10] == '0' ? '1' : '0';  // the checksum no longer fits
    const std::string over_long = "S1" + std::string(600, '0');
    const std::vector<Refusal> cases = {
        {"S became s", kS19McuHcs08, {hdr, a, "s" + b.substr(1), kS9}, 3, "Record_Type s1 is missing or invalid"},
        {"S became R", kS19McuHcs08, {hdr, a, "R" + b.substr(1), kS9}, 3, "Record_Type R1 is missing or invalid"},
        {"S1 became S4", kS19McuHcs12, {hdr, s2, "S4" + b.substr(2), kS9}, 3, "Record_Type S4 is missing or invalid"},
        {"S1 became S9 in the middle", kS19McuHcs08, {hdr, a, "S9" + b.substr(2), kS9}, 3,
         "Record_Type S9 carries data bytes"},
        {"S1 became S8 in the middle", kS19McuHcs08Dz128, {hdr, dz_s2, "S8" + b.substr(2), kS9}, 3,
         "Record_Type S8 carries data bytes"},
        {"S2 became S7 in the middle", kS19McuHcs12, {hdr, s2, "S7" + s2.substr(2), kS9}, 3,
         "Record_Type S7 carries data bytes"},
        {"S1 became S5", kS19McuHcs08, {hdr, a, "S5" + b.substr(2), kS9}, 3, "Record_Type S5 carries data bytes"},
        {"end record with data", kS19McuHcs08, {hdr, a, b, Srec("S9", 0, {0x00})}, 4,
         "Record_Type S9 carries data bytes"},
        {"data record after the end record", kS19McuHcs08, {hdr, a, kS9, b}, 4, "data record after the end record"},
        {"data record after the end and a blank line", kS19McuHcs12, {hdr, s2, kS9, "", s2}, 5,
         "data record after the end record"},
        {"text after the end record", kS19McuHcs08Dz128, {hdr, dz_s2, kS9, "junk"}, 4,
         "Record_Type ju is missing or invalid"},
        {"truncated record", kS19McuHcs08, {hdr, a, b.substr(0, 20), kS9}, 3, "Length wrong. Should=19, Ist=8"},
        {"NUL inside a record", kS19McuHcs08, {hdr, a, nul, kS9}, 3, "One ASCII value is invalid: &H<00>0"},
        {"count byte one too small", kS19McuHcs08, {hdr, a, "S112" + b.substr(4), kS9}, 3,
         "Length wrong. Should=18, Ist=19"},
        {"S5 count differs", kS19McuHcs08, {hdr, a, b, Srec("S5", 1), kS9}, 4,
         "Number of data records wrong. Should=1, Ist=2"},
        {"S6 count differs", kS19McuHcs12, {hdr, s2, Srec("S6", 3), kS9}, 3,
         "Number of data records wrong. Should=3, Ist=1"},
        {"over-long line", kS19McuHcs08, {hdr, a, over_long, kS9}, 3, "the line is longer than 514 characters"},
        {"checksum: HCS08", kS19McuHcs08, {hdr, a, digit, kS9}, 3, "Incorrect checksum in s19 file in line 3."},
        {"checksum: HCS08DZ128", kS19McuHcs08Dz128, {hdr, dz_s2, digit, kS9}, 3,
         "In s19 file  checksum is wrong in line 3!"},
        {"checksum: HCS12", kS19McuHcs12, {hdr, s2, digit, kS9}, 3, "Incorrect checksum in s19 file in line 3."},
        {"end-of-file character before the end record", kS19McuHcs08, {hdr, a, "\x1A", b, kS9}, 0,
         "In s19 file app.s19 the last line S8 or S9 is missing!"},
    };
    for (const Refusal& c : cases) {
        const S19_Read_Result r = Read_S19_Records_From_Bytes(c.mcu, Text_Of(c.lines), kName);
        EXPECT_EQ(r.result, 4) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
        const bool line_text = c.line != 0 && c.reason.find("checksum") == std::string::npos;
        const std::string expected =
            line_text ? "In s19 file app.s19, line " + std::to_string(c.line) + ": " + c.reason : c.reason;
        EXPECT_EQ(r.error_text, expected) << c.name;
    }
}

TEST_F(S19Records, RefusalsInGerman) {
    Messages_Writable().LngId = 1;
    const std::string a = Srec("S1", 0x1900, Sixteen(0x00));
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{a, "S1" + std::string(520, 'A'), kS9}, "In der s19-Datei app.s19, Zeile 2: die Zeile ist länger als 514 Zeichen"},
        {{a, kS9, a}, "In der s19-Datei app.s19, Zeile 3: Datensatz nach dem Endesatz"},
        {{a, "S9" + a.substr(2)}, "In der s19-Datei app.s19, Zeile 2: Record_Type S9 enthält Datenbytes"},
        {{a, Srec("S5", 2), kS9},
         "In der s19-Datei app.s19, Zeile 2: Anzahl der Datensätze stimmt nicht. Soll=2, Ist=1"},
    };
    for (const auto& [lines, text] : cases) {
        const S19_Read_Result r = Read_S19_Records_From_Bytes(kS19McuHcs08, Text_Of(lines), kName);
        EXPECT_EQ(r.result, 4) << text;
        EXPECT_EQ(r.error_text, text);
    }
}

struct Acceptance {
    const char* name;
    int16_t mcu;
    std::string text;
    std::string clean;  // the same records without anything around them
};

TEST_F(S19Records, WhatSurroundsAGoodRecordDoesNotChangeTheImage) {
    const std::string hdr = S0_Line("hdr");
    const std::string a = Srec("S1", 0x1900, Sixteen(0x00));
    const std::string b = Srec("S1", 0x1910, Sixteen(0x10));
    // The longest record there is: count FFh, 514 characters.
    const std::string longest = Srec("S3", 0xE08100, std::vector<uint8_t>(250, 0x5A));
    const std::string s2 = Srec("S2", 0xE08000, Sixteen(0x20));
    ASSERT_EQ(longest.size(), kS19MaxLineLength);
    const std::string clean = Text_Of({hdr, a, b, kS9});
    const std::vector<Acceptance> cases = {
        {"a blank before a record", kS19McuHcs08, Text_Of({hdr, a, " " + b, kS9}), clean},
        {"a tab before a record", kS19McuHcs08, Text_Of({hdr, "\t" + a, b, kS9}), clean},
        {"blanks and tabs after records", kS19McuHcs08, Text_Of({hdr, a + " \t ", b + "\t", kS9 + " "}), clean},
        {"blank lines anywhere", kS19McuHcs08, Text_Of({"", hdr, "", a, " \t", b, kS9, "", "   "}), clean},
        {"LF line ends", kS19McuHcs08, Text_Of({hdr, a, b, kS9}, "\n"), clean},
        {"end-of-file character on its own line", kS19McuHcs08, clean + "\x1A", clean},
        {"end-of-file character right after the end record", kS19McuHcs08,
         Text_Of({hdr, a, b}) + kS9 + "\x1A", clean},
        {"S5 with the number of data records", kS19McuHcs08, Text_Of({hdr, a, b, Srec("S5", 2), kS9}), clean},
        {"S5 and S0 after the end record", kS19McuHcs08, Text_Of({hdr, a, b, kS9, Srec("S5", 2), hdr}), clean},
        {"headers without their address", kS19McuHcs08, Text_Of({hdr, "S001FE", a, "S00241BC", b, kS9}), clean},
        {"a record of 514 characters", kS19McuHcs12, Text_Of({hdr, s2, " " + longest + " ", kS9}),
         Text_Of({hdr, s2, longest, kS9})},
    };
    for (const Acceptance& c : cases) {
        const S19_Read_Result want = Read_S19_Records_From_Bytes(c.mcu, c.clean, kName);
        ASSERT_EQ(want.result, 0) << c.name << ": " << want.error_text;
        const S19_Read_Result r = Read_S19_Records_From_Bytes(c.mcu, c.text, kName);
        ASSERT_EQ(r.result, 0) << c.name << ": " << r.error_text;
        EXPECT_EQ(r.image, want.image) << c.name;
        EXPECT_EQ(r.image_last, want.image_last) << c.name;
        EXPECT_EQ(r.line, 0) << c.name;
    }
    // The image holds the records themselves, blanks and tabs removed.
    const S19_Read_Result r = Read_S19_Records_From_Bytes(kS19McuHcs08, Text_Of({"\t " + a + " \t", kS9}), kName);
    ASSERT_EQ(r.result, 0) << r.error_text;
    EXPECT_EQ(r.image.front(), Srec_Bytes(a));
}

TEST_F(S19Records, ALineOfAGigabyteIsRefusedWithoutBeingKept) {
    // A sparse file: "S1" and then 1 GiB of zero bytes without a line break.
    Temp_Dir tmp;
    const std::string path = tmp.Write("big.s19", S0_Line("hdr") + "\nS1");
    std::filesystem::resize_file(Utf8_Path(path), (1ULL << 30) + 16);
    const std::string reason = "In s19 file " + path + ", line 2: the line is longer than 514 characters";
    const S19_Read_Result r = Read_S19_Records(kS19McuHcs08, path);
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.error_text, reason);
    // The S0 sections are read first on a load and stop at the same line.
    const S0_Sections_Result s0 = Read_S0_Sections_Of(path);
    EXPECT_EQ(s0.result, 6);
    EXPECT_EQ(s0.error_text, "Error: " + reason);
}

TEST_F(S19Records, ProgramFileFromBytesGivesSectionsAndImage) {
    const std::string a = Srec("S1", 0x1900, Sixteen(0x00));
    const std::string text = Text_Of({S0_Line("QOR-Check>>>4711-001,4711-002"), a, Srec("S1", 0x0100, {1}), kS9});
    const S19_Program p = Read_S19_Program_From_Bytes(kS19McuHcs08, text, kName);
    ASSERT_EQ(p.result, 0) << p.error_text;
    EXPECT_EQ(p.s0.sections.Allowed_Part_Numbers, (std::vector<std::string>{"4711-001", "4711-002"}));
    EXPECT_EQ(p.records.image, (std::vector<S19_Record>{Srec_Bytes(a), {'S', '9', '0', '0'}}));
    EXPECT_EQ(p.records.warnings,
              (std::vector<std::string>{"Address in s19 file ignored: 100-100 [Allowed: 1080 - 13FF, 1900 - BDFF]"}));

    // No S0 line: the sections fail and the records are not read.
    const S19_Program no_s0 = Read_S19_Program_From_Bytes(kS19McuHcs08, Text_Of({a, kS9}), kName);
    EXPECT_EQ(no_s0.result, 6);
    EXPECT_EQ(no_s0.error_text, "Error: No S0-line found: app.s19");
    EXPECT_TRUE(no_s0.records.image.empty());

    // A type without a reader.
    const S19_Program none = Read_S19_Program_From_Bytes(0, text, kName);
    EXPECT_EQ(none.result, 4);
    EXPECT_EQ(none.error_text, "Mcu_Type 0 is missing or invalid");
}

}  // namespace
