#include <gtest/gtest.h>

#include "support/test_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bootloader/flasher.h"
#include "bootloader/program_image.h"
#include "common/run_result.h"
#include "console/console.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"
#include "program_files/text_lines.h"
#include "support/process.h"
#include "support/srec_text.h"
#include "support/writable_state.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kS9 = "S9030000FC";

int16_t Read_For(int16_t mcu, const std::string& path, std::string& error) {
    switch (mcu) {
        case kMcuHcs08: return Read_S19_File_HCS08(path, error);
        case kMcuHcs08Dz128: return Read_S19_File_HCS08DZ128(path, error);
        case kMcuHcs12: return Read_S19_File_HCS12x(path, error);
        default: return -1;
    }
}

size_t Count_Of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

std::string Replace_Path(std::string text, const std::string& path) {
    const size_t p = text.find("{path}");
    if (p != std::string::npos) text.replace(p, 6, path);
    return text;
}

// Points standard input at /dev/null (so a message box never waits for a
// key) and collects standard error into a file while it lives.
class Stderr_Capture {
public:
    explicit Stderr_Capture(const Temp_Dir& tmp) : path_(tmp.File("stderr.txt")) {
        saved_in_ = dup(0);
        saved_err_ = dup(2);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~Stderr_Capture() { Restore(); }
    std::string Text() {
        Restore();
        return Read_File(path_);
    }

private:
    void Restore() {
        if (saved_err_ < 0) return;
        dup2(saved_in_, 0);
        dup2(saved_err_, 2);
        close(saved_in_);
        close(saved_err_);
        saved_in_ = saved_err_ = -1;
    }
    std::string path_;
    int saved_in_ = -1;
    int saved_err_ = -1;
};

class S19Reader : public ::testing::Test {
protected:
    // Every module state fresh, English texts, console output in out_.
    void SetUp() override { env_.Reset(); }
    Test_Env env_;
    std::string& out_ = env_.out;

    // A file of the given lines, each ended by eol.
    std::string Write(const Lines& lines, const std::string& eol = "\n",
                      const std::string& name = "f.s19") {
        std::string text;
        for (const std::string& l : lines) text += l + eol;
        return tmp_.Write(name, text);
    }

    const std::vector<S19_Record>& Image() { return S19_Reader().S19_Image; }

    Temp_Dir tmp_;
};

// --- Address windows -------------------------------------------------------

struct Window_Case {
    int16_t mcu;
    const char* type;
    uint32_t address;
    size_t bytes;
    bool kept;
};

TEST_F(S19Reader, RecordsAreKeptOnlyInsideTheWindows) {
    const std::vector<Window_Case> cases = {
        {kMcuHcs08, "S1", 0x18F0, 16, false},  // ends at 18FFh
        {kMcuHcs08, "S1", 0x1900, 16, true},
        {kMcuHcs08, "S1", 0x13F8, 16, false},  // 13F8h-1407h crosses the window end
        {kMcuHcs08, "S1", 0x1080, 16, true},
        {kMcuHcs08, "S1", 0x13F0, 16, true},
        {kMcuHcs08, "S1", 0x107F, 1, false},
        {kMcuHcs08, "S1", 0x1400, 1, false},
        {kMcuHcs08, "S1", 0xBDF0, 16, true},
        {kMcuHcs08, "S1", 0xBDF1, 16, false},
        {kMcuHcs08Dz128, "S1", 0x3BF0, 32, true},  // only the first address counts
        {kMcuHcs08Dz128, "S1", 0x3C00, 16, false},
        {kMcuHcs08Dz128, "S1", 0x2180, 16, true},
        {kMcuHcs08Dz128, "S1", 0x2170, 16, false},
        {kMcuHcs08Dz128, "S1", 0xA170, 16, true},
        {kMcuHcs08Dz128, "S1", 0xA180, 16, false},
        {kMcuHcs08Dz128, "S1", 0xBC00, 16, true},
        {kMcuHcs08Dz128, "S1", 0xC000, 16, false},
        {kMcuHcs08Dz128, "S2", 0x008000, 16, true},
        {kMcuHcs08Dz128, "S2", 0x048000, 16, true},
        {kMcuHcs08Dz128, "S2", 0x07BFF0, 16, true},
        {kMcuHcs08Dz128, "S2", 0x028000, 16, false},  // pages 1-3 are not the program's
        {kMcuHcs08Dz128, "S2", 0x038000, 16, false},
        {kMcuHcs08Dz128, "S2", 0x088000, 16, false},
        {kMcuHcs08Dz128, "S2", 0x04C000, 16, false},
        {kMcuHcs08Dz128, "S2", 0x047FFF, 1, false},
        {kMcuHcs12, "S1", 0x4020, 16, true},
        {kMcuHcs12, "S1", 0x4010, 16, false},  // the count record's place
        {kMcuHcs12, "S1", 0x7FF0, 16, true},
        {kMcuHcs12, "S1", 0x7FF1, 16, false},
        {kMcuHcs12, "S2", 0xE08000, 16, true},
        {kMcuHcs12, "S2", 0xE07FF0, 16, false},
        {kMcuHcs12, "S2", 0xFCBFF0, 16, true},
        {kMcuHcs12, "S2", 0xFCBFF1, 16, false},
        {kMcuHcs12, "S2", 0xFE8000, 16, false},
        {kMcuHcs12, "S3", 0x00E08000, 16, true},
        {kMcuHcs12, "S3", 0x01E08000, 16, false},
        // A record without data bytes is judged by its first address, as
        // the module judges it: just past a window end it is ignored.
        {kMcuHcs08, "S1", 0xBE00, 0, false},
        {kMcuHcs08, "S1", 0x1400, 0, false},
        {kMcuHcs08, "S1", 0xBDFF, 0, true},
        {kMcuHcs08, "S1", 0x1080, 0, true},  // writes nothing there: no range flag
        {kMcuHcs08Dz128, "S1", 0x3C00, 0, false},
        {kMcuHcs12, "S1", 0x8000, 0, false},
        {kMcuHcs12, "S2", 0xFCC000, 0, false},
        {kMcuHcs12, "S2", 0xE08000, 0, true},
    };
    for (const Window_Case& c : cases) {
        SetUp();
        out_.clear();
        // A record the reader keeps, so that every image is complete.
        const std::string anchor = c.mcu == kMcuHcs08       ? Srec_Fill("S1", 0x2000, 4)
                                   : c.mcu == kMcuHcs08Dz128 ? Srec_Fill("S2", 0x058000, 4)
                                                             : Srec_Fill("S2", 0xF00000, 4);
        const std::string line = Srec_Fill(c.type, c.address, c.bytes);
        const std::string path = Write({S0_Line("hdr"), anchor, line, kS9});
        std::string error;
        const std::string label = line;
        ASSERT_EQ(Read_For(c.mcu, path, error), 0) << label << ": " << error;
        const size_t tail = c.mcu == kMcuHcs12 ? 2 : 1;
        ASSERT_EQ(Image().size(), (c.kept ? 2u : 1u) + tail) << label;
        EXPECT_EQ(Image()[0], Srec_Bytes(anchor)) << label;
        if (c.kept) {
            EXPECT_EQ(Image()[1], Srec_Bytes(line)) << label;
        }
        EXPECT_EQ(Count_Of(out_, "WARNING: "), c.kept ? 0u : 1u) << label;
        const bool low_window = c.mcu == kMcuHcs08 && c.kept && c.bytes > 0 && c.address < 0x1400;
        EXPECT_EQ(S19_Reader().S19_Uses_1080_13FF, low_window ? 1 : 0) << label;
    }
}


// --- Ignored runs ----------------------------------------------------------

struct Run_Case {
    const char* name;
    Lines records;  // between the S0 line and the end record
    std::vector<std::string> warnings;
};

TEST_F(S19Reader, ContiguousIgnoredRecordsGiveOneWarning) {
    const std::string allowed = " [Allowed: 1080 - 13FF, 1900 - BDFF]";
    const std::string kept = Srec_Fill("S1", 0x1900, 8);
    const std::vector<Run_Case> cases = {
        {"five contiguous, pending at the end record",
         {kept, Srec_Fill("S1", 0x100, 16), Srec_Fill("S1", 0x110, 16), Srec_Fill("S1", 0x120, 16),
          Srec_Fill("S1", 0x130, 16), Srec_Fill("S1", 0x140, 16)},
         {"100-14F"}},
        {"a gap starts a new run",
         {kept, Srec_Fill("S1", 0x100, 16), Srec_Fill("S1", 0x120, 16)},
         {"100-10F", "120-12F"}},
        {"a kept record ends the run",
         {Srec_Fill("S1", 0x100, 16), kept, Srec_Fill("S1", 0x110, 16)},
         {"100-10F", "110-11F"}},
        {"records out of order do not continue a run",
         {kept, Srec_Fill("S1", 0x110, 16), Srec_Fill("S1", 0x100, 16)},
         {"110-11F", "100-10F"}},
        {"a record without data just past the window is named by its address",
         {kept, Srec_Fill("S1", 0xBE00, 0), Srec_Fill("S1", 0xBE01, 4)},
         {"BE00-BE04"}},
    };
    for (const Run_Case& c : cases) {
        out_.clear();
        Lines lines = {S0_Line("hdr")};
        lines.insert(lines.end(), c.records.begin(), c.records.end());
        lines.push_back(kS9);
        std::string error;
        ASSERT_EQ(Read_S19_File_HCS08(Write(lines), error), 0) << c.name << ": " << error;
        EXPECT_EQ(Count_Of(out_, "WARNING: "), c.warnings.size()) << c.name << "\n" << out_;
        size_t from = 0;
        for (const std::string& range : c.warnings) {
            const std::string line = "WARNING: Address in s19 file ignored: " + range + allowed + "\r\n";
            const size_t at = out_.find(line, from);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << out_;
            from = at + 1;
        }
    }
}

TEST_F(S19Reader, EachReaderNamesItsWindowsInTheWarning) {
    struct Case {
        int16_t mcu;
        Lines lines;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {kMcuHcs08Dz128,
         {Srec_Fill("S2", 0x048000, 4), Srec_Fill("S1", 0x3C00, 16)},
         "WARNING: Address in s19 file ignored: 3C00-3C0F [Allowed: PAGE 0,4,5,6,7 addresses 8000-BFFF]"},
        {kMcuHcs12,
         {Srec_Fill("S2", 0xE08000, 4), Srec_Fill("S2", 0xFE8000, 16)},
         "WARNING: Address in s19 file ignored: FE8000-FE800F [Allowed: 4020 - 7FFF, E08000 - FCBFFF]"},
    };
    for (const Case& c : cases) {
        out_.clear();
        Lines lines = c.lines;
        lines.push_back(kS9);
        std::string error;
        ASSERT_EQ(Read_For(c.mcu, Write(lines), error), 0) << error;
        EXPECT_NE(out_.find(c.warning), std::string::npos) << out_;
    }
    out_.clear();
    Messages_Writable().LngId = 1;
    std::string error;
    ASSERT_EQ(Read_S19_File_HCS08(Write({Srec_Fill("S1", 0x100, 16), Srec_Fill("S1", 0x1900, 4), kS9}),
                                  error),
              0);
    EXPECT_NE(out_.find("ACHTUNG: Adresse in S19-Datei ignoriert: 100-10F [Erlaubt: 1080 - 13FF, 1900 - BDFF]"),
              std::string::npos)
        << out_;
}

TEST_F(S19Reader, IgnoredRangeText) {
    EXPECT_EQ(Ignored_Range_Text(0x100, 0x7F, "[x]"), "Address in s19 file ignored: 100-17F [x]");
    EXPECT_EQ(Ignored_Range_Text(0xFE8000, 0xF, ""), "Address in s19 file ignored: FE8000-FE800F ");
}

// --- Image content ----------------------------------------------------------

TEST_F(S19Reader, Hcs12ImageEndsWithCountRecordAndTheEndRecordAsRead) {
    Lines lines = {S0_Line("hdr")};
    for (uint32_t i = 0; i < 100; ++i) lines.push_back(Srec_Fill("S2", 0xE08000 + 16 * i, 16));
    lines.push_back(kS9);
    std::string error;
    ASSERT_EQ(Read_S19_File_HCS12x(Write(lines), error), 0) << error;
    ASSERT_EQ(Image().size(), 102u);
    EXPECT_EQ(S19_Reader().S19_Image_Last, 101);
    EXPECT_EQ(Image()[0], Srec_Bytes(lines[1]));
    EXPECT_EQ(Image()[99], Srec_Bytes(lines[100]));
    EXPECT_EQ(Image()[100],
              (S19_Record{'S', '1', 0x09, 0x40, 0x00, 0x00, 0x66, 0x00, 0x00, 0x00, 0x00, 0x50}));
    EXPECT_EQ(Image()[101], Srec_Bytes(kS9));

    // An S8 end record is kept too, as the file writes it.
    const std::string s8 = Srec("S8", 0xE08000);
    ASSERT_EQ(Read_S19_File_HCS12x(Write({Srec_Fill("S2", 0xE08000, 4), s8}), error), 0) << error;
    ASSERT_EQ(Image().size(), 3u);
    EXPECT_EQ(Image()[1],
              (S19_Record{'S', '1', 0x09, 0x40, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB3}));
    EXPECT_EQ(Image()[2], Srec_Bytes(s8));

    // The end record's address is not used: a 2-byte S8 is taken as well.
    ASSERT_EQ(Read_S19_File_HCS12x(Write({Srec_Fill("S2", 0xE08000, 4), "S8030000FC"}), error), 0)
        << error;
    EXPECT_EQ(Image()[2], Srec_Bytes("S8030000FC"));
}

TEST_F(S19Reader, Hcs08ReadersStoreS900ForAnyEndRecord) {
    for (int16_t mcu : {kMcuHcs08, kMcuHcs08Dz128}) {
        for (const std::string& end : {std::string("S9031900E3"), Srec("S8", 0x048000)}) {
            const std::string data = Srec_Fill("S1", 0x2200, 8);
            const std::string s2 = Srec_Fill("S2", 0x048000, 8);
            const Lines lines = mcu == kMcuHcs08 ? Lines{data, end} : Lines{s2, data, end};
            std::string error;
            ASSERT_EQ(Read_For(mcu, Write(lines), error), 0) << end << ": " << error;
            EXPECT_EQ(Image().back(), (S19_Record{'S', '9', '0', '0'})) << end;
            EXPECT_EQ(S19_Reader().S19_Image_Last, static_cast<int16_t>(Image().size() - 1));
        }
    }
}

TEST_F(S19Reader, LineEndsAndTrailingBlanksDoNotChangeTheImage) {
    const Lines lines = {S0_Line("hdr"), Srec_Fill("S1", 0x1900, 16), Srec_Fill("S1", 0x1910, 3),
                         "S1051920ab0c0a", kS9};
    std::string error;
    ASSERT_EQ(Read_S19_File_HCS08(Write(lines, "\r\n"), error), 0) << error;
    const std::vector<S19_Record> expected = Image();
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[2], (S19_Record{'S', '1', 0x05, 0x19, 0x20, 0xAB, 0x0C, 0x0A}));
    for (const std::string eol : {"\n", "\r", "  \n", " \r\n"}) {
        ASSERT_EQ(Read_S19_File_HCS08(Write(lines, eol), error), 0) << error;
        EXPECT_EQ(Image(), expected);
    }
}

TEST_F(S19Reader, ASecondReadReplacesTheFirst) {
    std::string error;
    ASSERT_EQ(Read_S19_File_HCS08(Write({Srec_Fill("S1", 0x1900, 4), kS9}), error), 0);
    ASSERT_EQ(S19_Reader().S19_Image_Last, 1);
    EXPECT_EQ(Read_S19_File_HCS08(Write({Srec_Fill("S1", 0x1900, 4)}), error), 4);
    EXPECT_EQ(S19_Reader().S19_Image_Last, 0);
    EXPECT_EQ(error, "In s19 file " + tmp_.File("f.s19") + " the last line S8 or S9 is missing!");
}

// --- Outcomes ----------------------------------------------------------------

struct Outcome_Case {
    const char* name;
    int16_t mcu;
    Lines lines;
    int16_t result;
    std::string message;  // "{path}" stands for the file
    size_t image_size;    // checked on success
};

TEST_F(S19Reader, WhatEachReaderRefusesAndAccepts) {
    const std::string s1 = Srec_Fill("S1", 0x2200, 8);
    const std::string s2 = Srec_Fill("S2", 0x048000, 8);
    const std::string s2_e0 = Srec_Fill("S2", 0xE08000, 8);
    const std::string hdr = S0_Line("hdr");
    const std::string s5 = Srec("S5", 1);  // one data record before it
    const std::string hcs08_incompatible = "The s19-file {path} is not compatible with HCS08 microcontroller!";
    const std::string dz_incompatible = "The s19 file {path} is not compatible with HCS08DZ128 microcontroller!";
    const std::string hcs12_incompatible = "The s19-file {path} is not compatible with the HCSq12 microcontroller";
    const std::string missing = "In s19 file {path} the last line S8 or S9 is missing!";
    const std::string no_s2 =
        "The s19 file is probably not suitable to HCS08DZ128 because no S2 lines are available.";
    const std::vector<Outcome_Case> cases = {
        {"no data: HCS08", kMcuHcs08, {hdr, kS9}, 4, missing, 0},
        {"no data: DZ128", kMcuHcs08Dz128, {hdr, kS9}, 4, missing, 0},
        {"no data: HCS12", kMcuHcs12, {hdr, kS9}, 4, hcs12_incompatible, 0},
        {"HCS08 with one S2 line", kMcuHcs08, {hdr, s1, s2, kS9}, 4, hcs08_incompatible, 0},
        {"HCS08 with one S3 line", kMcuHcs08, {hdr, s1, Srec_Fill("S3", 0x2200, 4), kS9}, 4,
         hcs08_incompatible, 0},
        {"HCS08 skips blank lines and takes a matching S5", kMcuHcs08, {hdr, s1, "", " \t", s5, kS9}, 0, "", 2},
        {"HCS08 with only ignored data", kMcuHcs08, {hdr, Srec_Fill("S1", 0x100, 4), kS9}, 4, missing, 0},
        {"HCS08 takes blank lines, S0 and S5 after the end", kMcuHcs08, {hdr, s1, kS9, "", hdr, s5, ""}, 0, "", 2},
        {"DZ128 skips a blank line", kMcuHcs08Dz128, {hdr, s2, "", s1, kS9}, 0, "", 3},
        {"DZ128 takes a matching S5", kMcuHcs08Dz128, {hdr, s2, s5, kS9}, 0, "", 2},
        {"DZ128 with an S3 line", kMcuHcs08Dz128, {hdr, s2, Srec_Fill("S3", 0x048000, 4), kS9}, 4,
         dz_incompatible, 0},
        {"DZ128 with an S7 line", kMcuHcs08Dz128, {hdr, s2, Srec("S7", 0), kS9}, 4, dz_incompatible, 0},
        {"DZ128 without S2", kMcuHcs08Dz128, {hdr, s1, kS9}, 4, no_s2, 0},
        {"DZ128 ignored S2 still counts", kMcuHcs08Dz128, {hdr, Srec_Fill("S2", 0x028000, 4), s1, kS9}, 0, "", 2},
        {"DZ128 takes blank lines and an end-of-file mark after the end", kMcuHcs08Dz128,
         {hdr, s2, kS9, "", "\x1A"}, 0, "", 2},
        {"HCS12 without end", kMcuHcs12, {hdr, s2_e0}, 4, missing, 0},
        {"HCS12 skips blank lines, takes a matching S5 and an S7 without data", kMcuHcs12,
         {hdr, "", s2_e0, s5, Srec("S7", 0), kS9}, 0, "", 3},
        // Count and end record alone would erase the module and write none
        // of the file.
        {"HCS12 with only ignored data", kMcuHcs12,
         {hdr, Srec_Fill("S2", 0xFE8000, 4), Srec_Fill("S1", 0x2200, 4), kS9}, 4, hcs12_incompatible, 0},
        {"HCS12 with one kept record among ignored ones", kMcuHcs12,
         {hdr, Srec_Fill("S2", 0xFE8000, 4), Srec_Fill("S1", 0x4020, 4), kS9}, 0, "", 3},
        // Records inside the windows that carry no data byte would have the
        // module erased for nothing: judged as a file with nothing in the
        // windows.
        {"HCS08 with only empty records in the windows", kMcuHcs08,
         {hdr, "S1031900E3", "S10310806C", kS9}, 4, missing, 0},
        {"DZ128 with only empty records in the windows", kMcuHcs08Dz128,
         {hdr, Srec_Fill("S2", 0x048000, 0), "S1034000BC", kS9}, 4, missing, 0},
        {"HCS12 with only empty records in the windows", kMcuHcs12,
         {hdr, "S10340209C", Srec_Fill("S2", 0xE08000, 0), kS9}, 4, hcs12_incompatible, 0},
        {"HCS08 empty record just past the window and nothing else", kMcuHcs08,
         {hdr, "S103BE003E", kS9}, 4, missing, 0},
        {"HCS08 keeps an empty record among data", kMcuHcs08, {hdr, s1, "S1031900E3", kS9}, 0, "", 3},
        {"HCS12 keeps an empty record among data", kMcuHcs12, {hdr, s2_e0, "S10340209C", kS9}, 0, "", 4},
    };
    for (const Outcome_Case& c : cases) {
        const std::string path = Write(c.lines);
        std::string error;
        EXPECT_EQ(Read_For(c.mcu, path, error), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(error, Replace_Path(c.message, path)) << c.name;
        } else {
            EXPECT_EQ(Image().size(), c.image_size) << c.name;
            EXPECT_EQ(S19_Reader().S19_Image_Last, static_cast<int16_t>(c.image_size - 1)) << c.name;
        }
    }
}

TEST_F(S19Reader, DamagedRecordsAreRefusedWithTheirLineNumber) {
    struct Case {
        const char* name;
        std::string bad;
        std::string reason;  // "" for the reader's checksum message
    };
    const std::vector<Case> cases = {
        {"checksum off by one", "S1051900AABB7D", ""},
        {"count byte does not match the digits, sum right", "S1041900AABB7D", "Length wrong. Should=4, Ist=5"},
        {"odd number of digits", "S1051900AABB7", "s19 line invalid because of odd count of signs."},
        {"digit that is not hex", "S1051900AXBB7C", "One ASCII value is invalid: &HAX"},
        {"shorter than its address", "S10219E4", "S19 length is too short!"},
        {"damaged record outside the windows", "S1050100AABB95", ""},
        {"damaged end record", "S9030000FD", ""},
    };
    const std::vector<std::pair<int16_t, std::string>> readers = {
        {kMcuHcs08, "Incorrect checksum in s19 file in line 4."},
        {kMcuHcs08Dz128, "In s19 file  checksum is wrong in line 4!"},
        {kMcuHcs12, "Incorrect checksum in s19 file in line 4."},
    };
    for (const auto& [mcu, checksum_message] : readers) {
        const std::string s2 = Srec_Fill("S2", mcu == kMcuHcs12 ? 0xE08000 : 0x048000, 4);
        const Lines head = mcu == kMcuHcs08 ? Lines{S0_Line("h"), Srec_Fill("S1", 0x2200, 4), ""}
                                            : Lines{S0_Line("h"), s2, Srec_Fill("S1", 0x4020, 4)};
        for (const Case& c : cases) {
            Lines lines = head;
            lines.push_back(c.bad);
            lines.push_back(kS9);
            const std::string path = Write(lines);
            std::string error;
            EXPECT_EQ(Read_For(mcu, path, error), 4) << mcu << " " << c.name;
            const std::string expected =
                c.reason.empty() ? checksum_message : "In s19 file " + path + ", line 4: " + c.reason;
            EXPECT_EQ(error, expected) << mcu << " " << c.name;
        }
    }
    // The good records of the case table, for contrast: all kept.
    std::string error;
    ASSERT_EQ(Read_S19_File_HCS08(Write({"S1051900AABB7C", "S9030000FC"}), error), 0) << error;
}

TEST_F(S19Reader, CorruptedRealFileIsRefusedBeforeAnyDownload) {
    QOR_SKIP_WITHOUT_CORPUS();
    std::istringstream in(Read_File(Corpus_Path("hcs08_dz60_linngo_m35gprs.s19")));
    Lines lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 200u);
    // Line 100 (index 99): one data digit changed, the checksum left as it was.
    std::string& line = lines[99];
    ASSERT_EQ(line.substr(0, 2), "S1");
    line[12] = line[12] == '0' ? '1' : '0';
    const std::string path = Write(lines);
    Flasher_Writable().Mcu_Type = kMcuHcs08;
    std::string error;
    EXPECT_EQ(Load_S19_File(path, Flasher().Mcu_Type, error), 4);
    EXPECT_EQ(error, "Incorrect checksum in s19 file in line 100.");
    EXPECT_EQ(::Flasher().FlasherMode, 0);
    EXPECT_EQ(S19_Reader().S19_Current_File, "");
}

// --- Loading -----------------------------------------------------------------

TEST_F(S19Reader, LoadSetsTheDownloadStartState) {
    const std::string path =
        Write({S0_Line("QOR-ProgData>>>250"), Srec_Fill("S1", 0x1080, 8), Srec_Fill("S1", 0x1900, 8), kS9});
    Flasher_Writable().Mcu_Type = kMcuHcs08;
    Flasher_Writable().FlasherStepNo = 7;
    Console_Writable().ProgressStarted = -1;
    std::string error;
    ASSERT_EQ(Load_S19_File(path, Flasher().Mcu_Type, error), 0) << error;
    EXPECT_EQ(::Flasher().FlasherMode, 5);
    EXPECT_EQ(Flasher().FlasherStepNo, 0);
    EXPECT_EQ(Console().ProgressStarted, 0);
    EXPECT_EQ(S19_Reader().S19_Current_File, path);
    EXPECT_EQ(S19_Reader().S19_Uses_1080_13FF, 1);
    EXPECT_EQ(S19_Reader().S19_Image_Last, 2);
    EXPECT_EQ(S0_Sections().Program_Baud, 0x011C);

    // The range flag belongs to one read: the next load clears it first.
    Flasher_Writable().FlasherMode = kFlasherIdle;
    const std::string hcs12 = Write({S0_Line("h"), Srec_Fill("S2", 0xE08000, 8), kS9}, "\n", "b.s19");
    Flasher_Writable().Mcu_Type = kMcuHcs12;
    ASSERT_EQ(Load_S19_File(hcs12, Flasher().Mcu_Type, error), 0) << error;
    EXPECT_EQ(S19_Reader().S19_Uses_1080_13FF, 0);
    EXPECT_EQ(S19_Reader().S19_Current_File, hcs12);
}

TEST_F(S19Reader, LoadFailuresLeaveTheDownloadIdle) {
    Flasher_Writable().Mcu_Type = kMcuHcs08;
    std::string error = "keep";
    EXPECT_EQ(Load_S19_File("", Flasher().Mcu_Type, error), 4);
    EXPECT_EQ(error, "keep");

    const std::string missing = tmp_.File("missing.s19");
    EXPECT_EQ(Load_S19_File(missing, Flasher().Mcu_Type, error), 4);
    EXPECT_EQ(error, "File does not exist: " + missing);

    // A good load first, so that a refused file shows it changes nothing.
    const std::string good = Write({S0_Line("h"), Srec_Fill("S1", 0x1900, 8), kS9}, "\n", "good.s19");
    ASSERT_EQ(Load_S19_File(good, Flasher().Mcu_Type, error), 0);
    Flasher_Writable().FlasherMode = kFlasherIdle;

    // No S0 line: the S0 part fails and no reader runs.
    const std::string no_s0 = Write({Srec_Fill("S1", 0x1900, 8), Srec_Fill("S1", 0x1908, 8), kS9}, "\n", "n.s19");
    EXPECT_EQ(Load_S19_File(no_s0, Flasher().Mcu_Type, error), 6);
    EXPECT_EQ(error, "Error: No S0-line found: " + no_s0);
    EXPECT_EQ(S19_Reader().S19_Image_Last, 1);

    const std::string bad_s0 = Write({"S0030000fc", Srec_Fill("S1", 0x1900, 8), kS9}, "\n", "s.s19");
    EXPECT_EQ(Load_S19_File(bad_s0, Flasher().Mcu_Type, error), 6);
    EXPECT_EQ(error, "Error: Wrong check sum. Should=FC, Ist=fc");

    const std::string no_end = Write({S0_Line("h"), Srec_Fill("S1", 0x1900, 8)}, "\n", "e.s19");
    EXPECT_EQ(Load_S19_File(no_end, Flasher().Mcu_Type, error), 4);
    EXPECT_EQ(error, "In s19 file " + no_end + " the last line S8 or S9 is missing!");

    Flasher_Writable().Mcu_Type = kMcuNone;
    EXPECT_EQ(Load_S19_File(good, Flasher().Mcu_Type, error), 4);
    EXPECT_EQ(error, "Mcu_Type 0 is missing or invalid");

    EXPECT_EQ(::Flasher().FlasherMode, 0);
    EXPECT_EQ(S19_Reader().S19_Current_File, good);
}

TEST_F(S19Reader, UnreadableFileFailsWithAClearText) {
    const std::string path = "/proc/self/mem";  // opens, but reading it fails
    // The run's result line puts "Error while reading s19 file: " before it.
    const std::string text = "In s19 file " + path + ": the file cannot be read";
    std::string error;
    EXPECT_EQ(Read_S19_File_HCS08(path, error), 4);
    EXPECT_EQ(error, text);
    EXPECT_EQ(Read_S19_File_HCS08DZ128(path, error), 4);
    EXPECT_EQ(error, text);
    {
        Stderr_Capture box(tmp_);
        error.clear();
        EXPECT_EQ(Read_S19_File_HCS12x(path, error), 4);
        EXPECT_EQ(error, text);
        EXPECT_NE(box.Text().find("[Read_S19_File_HCS12x] ERROR: \"" + text + "\""), std::string::npos);
    }
    Flasher_Writable().Mcu_Type = kMcuHcs08;
    EXPECT_EQ(Load_S19_File(path, Flasher().Mcu_Type, error), 6);
    EXPECT_EQ(error, "Error: " + text);
}

// With the process's limit of open files reached the file exists but does
// not open: the text says so once, with the system's reason.
TEST_F(S19Reader, FileLimitReachedSaysWhyOnce) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe of its own to check each virtual
    // call, which the reached limit refuses too; the normal build runs this.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    const std::string path = Write({S0_Line("h"), Srec_Fill("S1", 0x1900, 8), kS9});
    Open_Files_Exhausted limit;
    ASSERT_TRUE(limit.ok());
    Flasher_Writable().Mcu_Type = kMcuHcs08;
    std::string load_error, records_error;
    const int16_t load = Load_S19_File(path, Flasher().Mcu_Type, load_error);
    const int16_t records = Read_S19_File_HCS08(path, records_error);
    ASSERT_TRUE(limit.Restore());
    const std::string why = "In s19 file " + path + ": the file cannot be opened (" + std::strerror(EMFILE) + ")";
    EXPECT_EQ(load, 6);
    EXPECT_EQ(load_error, "Error: " + why);
    EXPECT_EQ(records, 4);
    EXPECT_EQ(records_error, why);
    EXPECT_EQ(::Flasher().FlasherMode, 0);
}

// Lines are counted past 2^31 (a file of that many blank lines is 2 GB; the
// count is started near the bound instead), and their numbers reach the
// refusal text whole.
TEST_F(S19Reader, LineNumbersCountPastTwoToThe31) {
    Text_Lines lines;
    Text_Lines_Open_Bytes(lines, "a\n\nb\r\n");
    lines.line_number = INT32_MAX - 1;
    std::string line;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Text_Lines_Next(lines, line));
    EXPECT_FALSE(Text_Lines_Next(lines, line));
    EXPECT_EQ(lines.line_number, int64_t{INT32_MAX} + 2);
    EXPECT_EQ(S19_Line_Text("f.s19", lines.line_number, "x"), "In s19 file f.s19, line 2147483649: x");
}

TEST_F(S19Reader, ImageIndexLimit) {
    struct Case {
        int16_t mcu;
        uint32_t first;
        const char* type;
        int count;
        int16_t result;
    };
    // HCS08: 32767 data records and the end record fill indexes 0..32767.
    // HCS12: 32766 data records, the count record and the end record.
    const std::vector<Case> cases = {
        {kMcuHcs08, 0x1900, "S1", 32767, 0},
        {kMcuHcs08, 0x1900, "S1", 32768, 4},
        {kMcuHcs12, 0xE08000, "S2", 32766, 0},
        {kMcuHcs12, 0xE08000, "S2", 32767, 4},
    };
    for (const Case& c : cases) {
        Lines lines = {S0_Line("h")};
        for (int i = 0; i < c.count; ++i) lines.push_back(Srec_Fill(c.type, c.first + i, 1));
        lines.push_back(kS9);
        const std::string path = Write(lines);
        std::string error;
        Stderr_Capture box(tmp_);
        EXPECT_EQ(Read_For(c.mcu, path, error), c.result) << c.count;
        const std::string box_text = box.Text();
        if (c.result == 0) {
            EXPECT_EQ(S19_Reader().S19_Image_Last, 32767);
            if (c.mcu == kMcuHcs12) {
                EXPECT_EQ(Image()[32766][5], 0x80);  // total 32768, high byte first
                EXPECT_EQ(Image()[32766][6], 0x00);
            }
        } else {
            // The line that no longer fits; the run's result line puts "Error
            // while reading s19 file: " before the text, so it is not in it.
            EXPECT_EQ(error, "In s19 file " + path + ", line " + std::to_string(c.count + 2 - (c.mcu == kMcuHcs08)) +
                                 ": more records than the image can hold (S19_Image > 32767)");
            EXPECT_EQ(box_text.find("[Read_S19_File_HCS12x]") != std::string::npos, c.mcu == kMcuHcs12);
        }
    }
}

}  // namespace
