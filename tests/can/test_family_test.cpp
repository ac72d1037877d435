// What the table of driver families decides: the kinds /INTERFACE takes,
// the family keywords and their checks, the help text's interface lines;
// and a family the program does not ship (tests/families), added with its
// file and one line of the test table, running end to end on qorsim.

#include <gtest/gtest.h>

#include <algorithm>

#include "can/can_driver.h"
#include "can/driver_families.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "families/test_families.h"
#include "messages/messages.h"
#include "support/report_json.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"
#include "support/test_env.h"

namespace {

// The test families are there for the length of one test.
class With_Test_Families : public ::testing::Test {
protected:
    void SetUp() override { Add_Test_Families(true); }
    void TearDown() override { Add_Test_Families(false); }
};

std::string Existing_File() {
    static Temp_Dir dir;
    static const std::string path = dir.Write("app.s19", "S9030000FC\r\n");
    return path;
}

int16_t Parse_Interface(const std::string& value) {
    std::string detail;
    return ParseCommandLine({"/S19_FILE", Existing_File(), "/INTERFACE", value}, detail);
}

struct Kind_Case {
    const char* value;
    int16_t shipped;     // the result of the program's own table
    int16_t with_tests;  // with the test family of kind 4 added
    int16_t kind;        // Settings().Interface after a 0
};

}  // namespace

// Each kind of the table is taken, its neighbours are not; numbers with a
// fraction only within the range of the first four kinds. A kind added
// next to that range (4) is taken as a whole number and changes nothing
// else: the range does not grow over it.
TEST(InterfaceKinds, ExactlyTheTablesKinds) {
    Test_Env env;
    const Kind_Case cases[] = {
        {"0", 0, 0, 0},      {"1", 0, 0, 1},      {"2", 0, 0, 2},      {"3", 0, 0, 3},
        {"5", 0, 0, 5},      {"8", 0, 0, 8},      {"9", 0, 0, 9},      {"10", 0, 0, 10},
        {"0.5", 0, 0, 0},    {"1.5", 0, 0, 2},    {"2.5", 0, 0, 2},    {"3.0", 0, 0, 3},
        {"5.0", 0, 0, 5},
        {"4", 80, 0, 4},     {"4.0", 80, 0, 4},
        {"-1", 80, 80, 0},   {"-0.4", 80, 80, 0}, {"3.2", 80, 80, 0},  {"3.6", 80, 80, 0},
        {"4.4", 80, 80, 0},  {"4.5", 80, 80, 0},  {"5.5", 80, 80, 0},  {"6", 80, 80, 0},
        {"7", 80, 80, 0},    {"8.5", 80, 80, 0},  {"11", 80, 80, 0},   {"USB", 80, 80, 0},
    };
    for (const bool added : {false, true}) {
        Add_Test_Families(added);
        for (const Kind_Case& c : cases) {
            SCOPED_TRACE(std::string(added ? "with the test family: " : "shipped: ") + "\"" + c.value + "\"");
            const int16_t expected = added ? c.with_tests : c.shipped;
            ASSERT_EQ(Parse_Interface(c.value), expected);
            if (expected == 0) {
                EXPECT_EQ(Settings().Interface, c.kind);
            }
        }
        EXPECT_EQ(Offered_Interface_Kinds(), added ? "0-3, 4, 5, 8, 9, 10" : "0-3, 5, 8, 9, 10");
    }
    Add_Test_Families(false);
}

// A family's keyword is the family's: the command line knows it through
// the table, refuses a value with the code the family names, and the
// family reads what the check stored, or the keyword's default.
TEST_F(With_Test_Families, FamilyKeywordsAndTheirChecks) {
    Test_Env env;
    struct Case {
        std::vector<std::string> args;
        int16_t result;
        const char* word;
        const char* value;  // CAN_Setting after a 0
    } cases[] = {
        {{"/SH_NETNUMBER", "-1"}, kResultSontheimNet, "", ""},
        {{"/SH_NETNUMBER", "22.5"}, 0, "/SH_NETNUMBER", "22"},
        {{"/NETHANDLE", "99"}, kResultNetHandle, "", ""},
        {{"/NETHANDLE", "0x41"}, 0, "/NETHANDLE", "65"},
        {{"/CHANNELINDEX", "63.5"}, kResultVectorIndex, "", ""},
        {{"/CHANNELINDEX", "62.5"}, 0, "/CHANNELINDEX", "62"},
        // Given twice: the later value.
        {{"/NETNAME", "a", "/NETNAME", "b"}, 0, "/NETNAME", "b"},
        // Empty: the default, as the command line always took it.
        {{"/DEVICENAME", ""}, 0, "/DEVICENAME", "PCAN_USB"},
        {{"/CANDEVICE", ""}, 0, "/CANDEVICE", "can0"},
        // The test family's own keyword, and its default.
        {{"/simbus", "bus7"}, 0, "/SIMBUS", "bus7"},
        {{}, 0, "/SIMBUS", "can0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"/S19_FILE", Existing_File()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string detail;
        ASSERT_EQ(ParseCommandLine(args, detail), c.result);
        if (c.result == 0) {
            EXPECT_EQ(CAN_Setting(Settings().Channel, c.word), c.value);
        }
    }
    // Without the test family its keyword is no keyword at all.
    Add_Test_Families(false);
    std::string detail;
    EXPECT_EQ(ParseCommandLine({"/S19_FILE", Existing_File(), "/SIMBUS", "bus7"}, detail), kResultUnknownCommand);
    EXPECT_EQ(detail, "/SIMBUS");
}

// The interface lines of the help text are the families': the test
// family's two come after the program's own, in their own block before the
// blank line that ends the families' part; the program's own help has
// neither.
TEST(FamilyHelp, TheHelpLinesFollowTheTable) {
    Test_Env env;  // English
    const std::string shipped = Help_Text();
    const std::vector<CAN_Help_Line> shipped_lines = CAN_Family_Help_Lines();
    const std::string kind_line = Right_Align("/interface 4", 20) + GetLngText(1260) + "\r\n";
    const std::string keyword_line = Right_Align("/simbus <name>", 20) + GetLngText(1261) + "\r\n";
    const std::string last_shipped = Right_Align(GetLngText(1023), 20) + GetLngText(1024) + "\r\n";
    EXPECT_EQ(shipped.find(kind_line), std::string::npos);
    EXPECT_EQ(shipped.find("/simbus"), std::string::npos);

    Add_Test_Families(true);
    const std::string with_tests = Help_Text();
    std::vector<CAN_Help_Line> lines = CAN_Family_Help_Lines();
    Add_Test_Families(false);
    ASSERT_EQ(lines.size(), shipped_lines.size() + 2);
    EXPECT_TRUE(std::equal(shipped_lines.begin(), shipped_lines.end(), lines.begin()));
    const size_t at = shipped.find(last_shipped);
    ASSERT_NE(at, std::string::npos);
    std::string expected = shipped;
    expected.insert(at + last_shipped.size(), kind_line + keyword_line);
    EXPECT_EQ(with_tests, expected);
    // Two families that share a keyword (/CANDEVICE) or a kind line show it once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), CAN_Help_Line{.left_text = 1021, .text = 1022}), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), CAN_Help_Line{.left_text = 458, .text = 459}), 1);
}

// The test family from its one file and one line of the test table: the
// program built with the test table downloads through it into qorsim's
// module, and the module's flash equals the file. The program as shipped
// does not know the kind.
TEST(TestFamily, DownloadsIntoQorsimEndToEnd) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n", {"--dump", dir.File("dump")});
    ASSERT_TRUE(sim.ok());
    std::string s19 = "S00600004844521B\r\n";
    for (uint32_t i = 0; i < 40; ++i)
        s19 += Srec_Fill("S1", 0x1900 + 16 * i, 16, static_cast<uint8_t>(i * 3)) + "\r\n";
    s19 += "S9030000FC\r\n";
    const std::string file = dir.Write("app.s19", s19);
    const std::vector<std::string> args = {"/S19_FILE", file,     "/BAUDRATE", "250k", "/INTERFACE", "4",
                                           "/SIMBUS",   "can0",   "/LNGID",    "2",    "/REPORT",
                                           dir.File("report.json")};

    const Process_Result shipped = Run_Process(Bin_Path("qorflash"), Flasher_Options(sim, args));
    EXPECT_EQ(shipped.exit_code, 80) << shipped.out;
    EXPECT_NE(shipped.out.find("Specified interface invalid (valid 0-3, 5, 8, 9, 10)"), std::string::npos)
        << shipped.out;

    const Process_Result r = Run_Process(Bin_Path("qorflash_test_families"), Flasher_Options(sim, args));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("CAN interface started with 250k ...\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(Report_Query(dir.File("report.json"),
                           "(d['interface']['kind'], d['interface']['name'], d['interface']['channel'])"),
              "(4, 'qorsimtest', 'can0')");
    ASSERT_TRUE(sim.Stop());
    Process_Options o;
    o.args = {dir.File("dump/4242.flash.s19"), file, "-crop", "0x1900", "0xBE00"};
    EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << Read_File(dir.File("dump/4242.flash.s19"));
}
