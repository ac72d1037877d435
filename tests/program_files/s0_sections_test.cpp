#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootloader/program_image.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"
#include "support/process.h"
#include "support/srec_text.h"
#include "support/writable_state.h"

namespace {

class S0Sections : public ::testing::Test {
protected:
    void SetUp() override {
        Messages_Reset();
        Messages_Writable().LngId = 2;
        S0_Sections_Reset();
    }

    // Reads a file made of the given lines (CR LF ends) and returns the result.
    int16_t Read(const std::vector<std::string>& lines, std::string& error_text) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        path_ = tmp_.Write("f.s19", text);
        return Read_S0_Sections(path_, error_text);
    }

    Temp_Dir tmp_;
    std::string path_;
};

struct Decode_Case {
    const char* name;
    std::string line;
    int16_t result;
    std::string text;
};

TEST_F(S0Sections, DecodeChecksEachRuleInOrder) {
    const std::vector<Decode_Case> cases = {
        {"empty text", "S0030000FC", 0, ""},
        {"text", S0_Line("ABC"), 0, "ABC"},
        {"zero bytes left out", S0_Line(std::string("A\0B", 3)), 0, "AB"},
        {"lower-case digits", "S00600004a4b4c18", 0, "JKL"},
        {"address bytes are text too", "S0050041424334", 0, "ABC"},
        // A header's address is never used, so none is needed.
        {"no address", "S001FE", 0, ""},
        {"one address byte, which is text", "S00241BC", 0, "A"},
        {"latin-1 byte becomes UTF-8", S0_Line("Z\xE4hler"), 0, "Z\xC3\xA4hler"},
        {"too short", "S003F", 6, "S19 length is too short!"},
        {"wrong type", "S1030000FC", 6, "Record_Type S1 is missing or invalid"},
        {"lower-case type", "s0030000FC", 6, "Record_Type s0 is missing or invalid"},
        {"one trailing blank", "S0030000FC ", 6, "s19 line invalid because of odd count of signs."},
        {"two trailing blanks", "S0030000FC  ", 6, "Length wrong. Should=3, Ist=4"},
        {"count not hex", "S0G30000FC", 6, "Length value wrong:&HG3"},
        {"count too big", "S0040000FC", 6, "Length wrong. Should=4, Ist=3"},
        {"checksum wrong", "S0030000FD", 6, "Wrong check sum. Should=FC, Ist=FD"},
        {"lower-case checksum, right sum", "S00400000Af1", 6, "Wrong check sum. Should=F1, Ist=f1"},
        {"byte not hex", "S0040000ZZFB", 6, "One ASCII value is invalid: &HZZ, i=2"},
    };
    for (const Decode_Case& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(Decode_S0_Line(c.line, text, "S0"), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST_F(S0Sections, DecodeMessagesFollowTheLanguage) {
    Messages_Writable().LngId = 1;
    std::string text;
    EXPECT_EQ(Decode_S0_Line("S003F", text, "S0"), 6);
    EXPECT_EQ(text, "Die s19-L\xC3\xA4nge ist zu kurz!");
    EXPECT_EQ(Decode_S0_Line("S0030000FD", text, "S0"), 6);
    EXPECT_EQ(text, "Checksumme stimmt nicht. Soll=FC, Ist=FD");
}

TEST_F(S0Sections, ChecksumIsOnesComplementOfLowByte) {
    EXPECT_EQ(Record_Checksum("030000"), "FC");
    // The sum passes 255: only its low byte counts, and the result keeps two digits.
    EXPECT_EQ(Record_Checksum("FFFF"), "01");
    EXPECT_EQ(Record_Checksum("13F0"), "FC");
    EXPECT_EQ(Record_Checksum("ff01"), "FF");
}

TEST_F(S0Sections, S0LinesAreCollectedTrimmedWhateverTheLineEnds) {
    const std::string a = S0_Line("first");
    const std::string b = S0_Line("second");
    const std::string c = S0_Line("third");
    const std::string d = S0_Line("fourth");
    // LF alone, CR alone and CR LF mixed; lower-case "s0" is no S0 line; the
    // last line has no line end at all. Blanks and tabs around a line are
    // not part of it, as for the record readers: a line they take as an S0
    // record is never missed here.
    const std::string text = a + "\n" + Srec_Fill("S1", 0x1900, 4) + "\r" + "s0030000FC\r\n" +
                             b + " \r\n" + "\n" + " \t" + d + "\t\r\n" + c;
    Temp_Dir tmp;
    std::vector<std::string> lines;
    EXPECT_EQ(Read_S0_Lines(tmp.Write("x.s19", text), lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{a, b, d, c}));
}

TEST_F(S0Sections, CheckSectionWithBlanksBeforeItIsRead) {
    // A check section must not be lost to a blank: the download would then
    // skip the module check the file asks for.
    std::string error;
    ASSERT_EQ(Read({"  " + S0_Line("QOR-Check>>>4711-001"), "\t" + S0_Line("QOR-ProgData>>>250;x")}, error), 0)
        << error;
    EXPECT_EQ(S0_Sections().Allowed_Part_Numbers, (std::vector<std::string>{"4711-001"}));
    EXPECT_EQ(S0_Sections().Program_Baud, 0x011C);
}

TEST_F(S0Sections, S0LinesFailuresNameTheFile) {
    Temp_Dir tmp;
    std::vector<std::string> lines = {"old"};
    const std::string missing = tmp.File("missing.s19");
    EXPECT_EQ(Read_S0_Lines(missing, lines), 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"s19 file not found: " + missing}));

    const std::string no_s0 = tmp.Write("no_s0.s19", Srec_Fill("S1", 0x1900, 4) + "\nS9030000FC\n");
    EXPECT_EQ(Read_S0_Lines(no_s0, lines), 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"No S0-line found: " + no_s0}));
}

struct Check_Case {
    std::vector<std::string> texts;  // one S0 line each
    std::vector<std::string> parts;
    std::vector<std::string> drawings;
    std::vector<std::string> indexes;
};

TEST_F(S0Sections, CheckSectionParsing) {
    const std::vector<Check_Case> cases = {
        {{"QOR-Check>>>4711-001,4711-002"}, {"4711-001", "4711-002"}, {}, {}},
        {{"QOR-Check>>>4711-001;4711-002"}, {}, {"4711-001"}, {}},
        {{"QOR-Check>>>4711-001<<<A,B//first series"}, {"4711-001"}, {}, {"A", "B"}},
        // Items keep their blanks, and empty items stay.
        {{"QOR-Check>>>4711-001, 4711-002"}, {"4711-001", " 4711-002"}, {}, {}},
        {{"QOR-Check>>>A,,B"}, {"A", "", "B"}, {}, {}},
        // One section spans several records, joined without separator.
        {{"QOR-Check>>>4711-", "QOR-Check>>>001"}, {"4711-001"}, {}, {}},
        // The part before "<<<" is trimmed; items inside keep their blanks.
        {{"QOR-Check>>> D1,D2 ;ignored<<<1"}, {}, {"D1", "D2 "}, {"1"}},
        // A comment alone leaves nothing; trimming happens only with "//".
        {{"QOR-Check>>>  //note"}, {}, {}, {}},
        // Other S0 texts and a marker in another case are no sections.
        {{"Project.abs", "qor-check>>>4711"}, {}, {}, {}},
        // Latin-1 text keeps the markers and arrives as UTF-8.
        {{"QOR-Check>>>Z\xE4hler-1"}, {"Z\xC3\xA4hler-1"}, {}, {}},
    };
    for (const Check_Case& c : cases) {
        std::vector<std::string> lines;
        for (const std::string& t : c.texts) lines.push_back(S0_Line(t));
        std::string error;
        ASSERT_EQ(Read(lines, error), 0) << c.texts[0] << ": " << error;
        EXPECT_EQ(S0_Sections().Allowed_Part_Numbers, c.parts) << c.texts[0];
        EXPECT_EQ(S0_Sections().Allowed_Drawing_Numbers, c.drawings) << c.texts[0];
        EXPECT_EQ(S0_Sections().Allowed_Indexes, c.indexes) << c.texts[0];
        EXPECT_EQ(S0_Sections().Program_Baud, -1) << c.texts[0];
    }
}

TEST_F(S0Sections, ProgramBaudFromTheFirstField) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"500;anything", 0x001C}, {"500k", 0x001C},  {"1000", 0x0014}, {" 250 ;x", 0x011C},
        {"83", 0x4B14},           {";500", 0x031C},  {"300", 0x031C},  {"83.5", 0x031C},
        {"abc", 0x031C},          {"-500", 0x031C},
    };
    for (const auto& [field, word] : cases) {
        std::string error;
        ASSERT_EQ(Read({S0_Line("QOR-ProgData>>>" + field)}, error), 0) << field;
        EXPECT_EQ(S0_Sections().Program_Baud, word) << field;
    }
    // Two records of one section join before the number is read.
    std::string error;
    ASSERT_EQ(Read({S0_Line("QOR-ProgData>>>5"), S0_Line("QOR-ProgData>>>00")}, error), 0);
    EXPECT_EQ(S0_Sections().Program_Baud, 0x001C);
}

TEST_F(S0Sections, EveryReadStartsFromEmptyLists) {
    std::string error;
    ASSERT_EQ(Read({S0_Line("QOR-Check>>>4711<<<A"), S0_Line("QOR-ProgData>>>500")}, error), 0);
    ASSERT_EQ(S0_Sections().Allowed_Part_Numbers.size(), 1u);
    ASSERT_EQ(S0_Sections().Program_Baud, 0x001C);

    ASSERT_EQ(Read({"S0030000FC"}, error), 0);
    EXPECT_TRUE(S0_Sections().Allowed_Part_Numbers.empty());
    EXPECT_TRUE(S0_Sections().Allowed_Indexes.empty());
    EXPECT_EQ(S0_Sections().Program_Baud, -1);

    ASSERT_EQ(Read({S0_Line("QOR-Check>>>1;2")}, error), 0);
    ASSERT_EQ(Read({S0_Line("QOR-Check>>>1"), "S0030000FD"}, error), 6);
    EXPECT_TRUE(S0_Sections().Allowed_Drawing_Numbers.empty());
}

TEST_F(S0Sections, FailuresGiveResult6AndTheReason) {
    std::string error;
    const std::string missing = tmp_.File("missing.s19");
    EXPECT_EQ(Read_S0_Sections(missing, error), 6);
    EXPECT_EQ(error, "File not found: " + missing);

    EXPECT_EQ(Read({Srec_Fill("S1", 0x1900, 2), "S9030000FC"}, error), 6);
    EXPECT_EQ(error, "Error: No S0-line found: " + path_);

    // The first invalid S0 line ends the reading, wherever it stands (a
    // blank after it is not part of it, a digit is).
    EXPECT_EQ(Read({S0_Line("QOR-Check>>>1"), Srec_Fill("S1", 0x1900, 2), "S0030000FC0 "}, error),
              6);
    EXPECT_EQ(error, "Error: s19 line invalid because of odd count of signs.");
}

// The lines are judged as they are read, with the order of failures of a
// whole-file reading: a line too long anywhere outranks an invalid S0 line
// before it.
TEST_F(S0Sections, ALineTooLongOutranksAnEarlierInvalidS0Line) {
    std::string error;
    EXPECT_EQ(Read({"S0030000FD", S0_Line("hdr"), std::string(1100, 'S')}, error), 6);
    EXPECT_EQ(error, "Error: In s19 file " + path_ + ", line 3: the line is longer than 514 characters");
}

// A section is read as far as it can change what is taken from it; up to
// there it may hold 65536 characters, so that a file of endless section lines
// never grows the memory it takes.
TEST_F(S0Sections, SectionsAreBounded) {
    // Lines as long as an S0 line can be: 252 characters of text.
    const auto lines_of = [](const std::string& marker, const std::string& first, size_t total, char fill) {
        std::vector<std::string> lines;
        std::string text = first;
        while (text.size() < total) text.push_back(fill);
        const size_t step = 252 - marker.size();
        for (size_t at = 0; at < text.size(); at += step) lines.push_back(S0_Line(marker + text.substr(at, step)));
        return lines;
    };
    const std::string too_long = "Error: the section is longer than 65536 characters: ";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int16_t result;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"check section of 65536 characters", lines_of("QOR-Check>>>", "A,", 65536, 'B'), 0, ""},
        {"check section of 65537 characters", lines_of("QOR-Check>>>", "A,", 65537, 'B'), 6, too_long + "QOR-Check>>>"},
        {"a comment ends what is read", lines_of("QOR-Check>>>", "A,B//", 1000000, 'c'), 0, ""},
        {"program data of 65537 characters before its first field ends",
         lines_of("QOR-ProgData>>>", "500", 65537, '0'), 6, too_long + "QOR-ProgData>>>"},
        {"program data after its first field", lines_of("QOR-ProgData>>>", "500;", 1000000, 'x'), 0, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_EQ(Read(c.lines, error), c.result) << c.name << ": " << error;
        EXPECT_EQ(error, c.error) << c.name;
    }
    std::string error;
    ASSERT_EQ(Read(lines_of("QOR-Check>>>", "A,B//", 1000000, 'c'), error), 0);
    EXPECT_EQ(S0_Sections().Allowed_Part_Numbers, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(Read(lines_of("QOR-ProgData>>>", "500;", 1000000, 'x'), error), 0);
    EXPECT_EQ(S0_Sections().Program_Baud, 0x001C);
}

TEST_F(S0Sections, UnreadableFileFailsWithItsName) {
    // A regular file that opens but whose reading fails in the system.
    const std::string path = "/proc/self/mem";
    std::vector<std::string> lines;
    EXPECT_EQ(Read_S0_Lines(path, lines), 4);
    // The run's result line says "Error while reading s19 file: " before
    // the text, so the text says why.
    EXPECT_EQ(lines, (std::vector<std::string>{"In s19 file " + path + ": the file cannot be read"}));
    std::string error;
    EXPECT_EQ(Read_S0_Sections(path, error), 6);
    EXPECT_EQ(error, "Error: In s19 file " + path + ": the file cannot be read");
}

TEST_F(S0Sections, RealFileWithGbkBytesInItsHeader) {
    QOR_SKIP_WITHOUT_CORPUS();
    std::string error;
    ASSERT_EQ(Read_S0_Sections(Corpus_Path("hcs08_dz60_greyzhang_gbk_s0.s19"), error), 0) << error;
    std::vector<std::string> lines;
    ASSERT_EQ(Read_S0_Lines(Corpus_Path("hcs08_dz60_greyzhang_gbk_s0.s19"), lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    std::string text;
    ASSERT_EQ(Decode_S0_Line(lines[0], text, "S0"), 0);
    // The GBK bytes C7 B6 arrive as the Latin-1 characters of those codes.
    EXPECT_NE(text.find("Workspace\\\xC3\x87\xC2\xB6"), std::string::npos) << text;
    EXPECT_EQ(S0_Sections().Program_Baud, -1);
}

}  // namespace
