#include <gtest/gtest.h>

#include <algorithm>

#include "can/can_driver.h"
#include "can/driver_families.h"
#include "cli/cmdline.h"
#include "common/text.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

struct Parse_Case {
    std::vector<std::string> args;
    int16_t result;
    std::string detail;  // compared when the result is not 0 or 144
};

void PrintTo(const Parse_Case& c, std::ostream* os) {
    for (const auto& a : c.args) *os << "[" << a << "]";
}

class ParseCommandLineTest : public ::testing::TestWithParam<Parse_Case> {};

std::string Existing_File() {
    static Temp_Dir dir;
    static std::string path = dir.Write("app with blank.s19", "S9030000FC\r\n");
    return path;
}

// A driver family's keyword as the last command line left it.
std::string Family_Setting(const char* word) { return CAN_Setting(Settings().Channel, word); }

}  // namespace

TEST_P(ParseCommandLineTest, ResultAndDetail) {
    Test_Env env;
    const Parse_Case& c = GetParam();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "<file>" ? Existing_File() : a);
    std::string detail;
    EXPECT_EQ(ParseCommandLine(args, detail), c.result);
    // The result is returned; the run's register is left to the lower
    // layers' failures.
    EXPECT_EQ(::Run().ResultCode, 0);
    EXPECT_EQ(::Run().Failure_Count, 0u);
    if (c.result != 0 && c.result != 144) {
        EXPECT_EQ(detail, c.detail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        Parse_Case{{""}, 48, ""},
        Parse_Case{{"/S19_FILE", "/BAUDRATE", "250k"}, 32, "/BAUDRATE"},
        Parse_Case{{"/s19_file", "missing.s19"}, 32, "missing.s19"},
        Parse_Case{{"/SCRIPT", "nope.txt"}, 64, "nope.txt"},
        Parse_Case{{"/S19_FILE", "<file>", "/MODULE", "3"}, 38, "3"},
        Parse_Case{{"/S19_FILE", "<file>", "/BL_ID", "1FFFFFFF"}, 33, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/BL_ID", "XX"}, 33, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/BL_ID", "1GX"}, 34, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/BAUDRATE", "300k"}, 36, "300K"},
        Parse_Case{{"/S19_FILE", "<file>", "/LOG", "x.csv"}, 69, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "4"}, 80, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "-1"}, 80, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "USB"}, 80, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "4.6"}, 80, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "11"}, 80, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "9.5"}, 80, ""},
#if defined(_WIN32)
        Parse_Case{{"/S19_FILE", "<file>", "/INTERFACE", "9"}, 80, ""},  // SocketCAN needs Linux
#endif
        Parse_Case{{"/S19_FILE", "<file>", "/NETHANDLE", "0x63"}, 82, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/NETHANDLE", "0X51"}, 82, ""},
        // The "0x" is removed once; what the removal joins is no number.
        Parse_Case{{"/S19_FILE", "<file>", "/NETHANDLE", "00xx52"}, 82, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/BL_ID", "1FFFFFFF0X"}, 34, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/SH_NETNUMBER", "1001"}, 85, ""},
        Parse_Case{{"/S19_FILE", "<file>", "/CHANNELINDEX", "64"}, 88, ""},
        Parse_Case{{"xyz"}, 52, "xyz => Did you possibly only miss the '/' prefix sign?"},
        Parse_Case{{"/LNGID=2"}, 52, "/LNGID=2"},
        Parse_Case{{"/?", "xyz"}, 144, ""},
        Parse_Case{{"/MODULE", "3", "/?"}, 38, "3"},
        Parse_Case{{"/LNGID", "2"}, 48, ""},
        Parse_Case{{"/SCRIPT"}, 48, ""},
        Parse_Case{{"/S19_FILE", "<file>", "", "/FLASH_CMD"}, 0, ""}));

TEST(ParseCommandLine, DefaultsAfterAValidLine) {
    Test_Env env;
    std::string detail;
    ASSERT_EQ(ParseCommandLine({"/S19_FILE", Existing_File()}, detail), 0);
    const CmdLineSettings& s = Settings();
    EXPECT_EQ(s.S19File, Existing_File());
    EXPECT_EQ(s.BootloaderID, 0x1FFFFFF0);
    EXPECT_EQ(s.BootloaderIDExt, 1);
    EXPECT_EQ(s.BootloaderIDNibble, 0);
    EXPECT_EQ(s.BaudRate, 0x031C);
    EXPECT_EQ(s.Interface, 5);
    EXPECT_EQ(Family_Setting("/DEVICENAME"), "PCAN_USB");
    EXPECT_EQ(Family_Setting("/NETNAME"), "ANALYZER");
    EXPECT_EQ(Family_Setting("/SH_NETNUMBER"), "21");
    EXPECT_EQ(Family_Setting("/NETHANDLE"), "0");
    EXPECT_EQ(s.ModuleSelect, "");
    EXPECT_EQ(Family_Setting("/CANDEVICE"), "can0");
    EXPECT_EQ(Family_Setting("/CANSERVER"), "");
    EXPECT_EQ(::Run().ResultCode, 0);
}

TEST(ParseCommandLine, LinuxInterfaceKindsAndTheirSettings) {
    Test_Env env;
    struct Case {
        std::vector<std::string> extra;
        int16_t kind;
        const char* device;
        const char* server;
    } cases[] = {
#if !defined(_WIN32)
        {{"/INTERFACE", "9"}, 9, "can0", ""},
        {{"/interface", "9", "/candevice", "vcan1"}, 9, "vcan1", ""},
#endif
        {{"/INTERFACE", "10", "/CANSERVER", "10.0.0.2:29536"}, 10, "can0", "10.0.0.2:29536"},
        {{"/CANDEVICE", "bus2", "/INTERFACE", "10", "/CANSERVER", "stand"}, 10, "bus2", "stand"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/S19_FILE", Existing_File()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string detail;
        ASSERT_EQ(ParseCommandLine(args, detail), 0) << c.extra[1];
        EXPECT_EQ(Settings().Interface, c.kind);
        EXPECT_EQ(Family_Setting("/CANDEVICE"), c.device);
        EXPECT_EQ(Family_Setting("/CANSERVER"), c.server);
    }
}

TEST(ParseCommandLine, ValuesAreStored) {
    Test_Env env;
    std::string detail;
    ASSERT_EQ(ParseCommandLine({"/s19_file", Existing_File(), "/module", "all", "/baudrate", " 500K ",
                                "/interface", "8", "/nethandle", "0x51", "/sh_netnumber", "105",
                                "/channelindex", "2.5", "/log", "run.TXT", "/ignore_module_check",
                                "/devicename", "PCAN_PCI", "/netname", "/odd"},
                               detail),
              0);
    const CmdLineSettings& s = Settings();
    EXPECT_EQ(s.ModuleSelect, "ALL");
    EXPECT_EQ(s.BaudRate, 0x001C);
    EXPECT_EQ(s.Interface, 8);
    EXPECT_EQ(Family_Setting("/NETHANDLE"), "81");
    EXPECT_EQ(Family_Setting("/SH_NETNUMBER"), "105");
    EXPECT_EQ(Family_Setting("/CHANNELINDEX"), "2");  // a half goes to the even neighbour
    EXPECT_EQ(s.LogFile, "run.TXT");
    EXPECT_NE(s.IgnoreModuleCheck, 0);
    EXPECT_EQ(Family_Setting("/DEVICENAME"), "PCAN_PCI");
    EXPECT_EQ(Family_Setting("/NETNAME"), "/odd");  // a value is taken verbatim even with "/"
}

TEST(ParseCommandLine, BootloaderIdForms) {
    struct Case {
        std::vector<std::string> extra;
        int32_t id, ext, nibble;
    } cases[] = {
        {{"/BL_ID", "7fx"}, 0x7F0, 0, 0},
        {{"/BL_ID", "7FX", "/BL_ID_EXT"}, 0x7F0, 1, 0},
        {{"/BL_ID_EXT", "/BL_ID", "7FX"}, 0x7F0, 1, 0},
        {{"/BL_ID", "1XFF"}, 0x10FF, 1, 2},
        {{"/BL_ID", "1FFFFFXF"}, 0x1FFFFF0F, 1, 1},
        {{"/BL_ID", "7FFX"}, 0x7FF0, 1, 0},
        // Leading zeros carry no value, however many.
        {{"/BL_ID", "0000007FX"}, 0x7F0, 0, 0},
        {{"/BL_ID", "00000001FFFFFFX"}, 0x1FFFFFF0, 1, 0},
    };
    for (const Case& c : cases) {
        Test_Env env;
        std::vector<std::string> args = {"/S19_FILE", Existing_File()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string detail;
        ASSERT_EQ(ParseCommandLine(args, detail), 0) << c.extra[1];
        EXPECT_EQ(Settings().BootloaderID, c.id) << c.extra[1];
        EXPECT_EQ(Settings().BootloaderIDExt, c.ext) << c.extra[1];
        EXPECT_EQ(Settings().BootloaderIDNibble, c.nibble) << c.extra[1];
    }
}

TEST(ParseCommandLine, HelpTextIsTheDetail) {
    Test_Env env;
    std::string detail;
    ASSERT_EQ(ParseCommandLine({"/?"}, detail), 144);
    EXPECT_EQ(detail, Help_Text());
    EXPECT_EQ(detail.substr(0, 16), "Parameters: \r\n\r\n");
}

TEST(ParseCommandLine, MoreThan51ArgumentsIsAnError) {
    Test_Env env;
    std::vector<std::string> args(51, "/FLASH_CMD");
    args.push_back("/S19_FILE");
    std::string detail;
    EXPECT_EQ(ParseCommandLine(args, detail), 52);
    EXPECT_EQ(detail, "/S19_FILE => more than 51 arguments");
    // In the run's language.
    env.Reset(1);
    EXPECT_EQ(ParseCommandLine(args, detail), 52);
    EXPECT_EQ(detail, "/S19_FILE => mehr als 51 Argumente");
    args.pop_back();
    EXPECT_EQ(ParseCommandLine(args, detail), 48);  // 51 arguments are read
}

TEST(SplitCommandLine, Rules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitCommandLine(""), V{""});
    EXPECT_EQ(SplitCommandLine("   \t "), V{""});
    EXPECT_EQ(SplitCommandLine("/S19_FILE  a.s19"), (V{"/S19_FILE", "a.s19"}));
    EXPECT_EQ(SplitCommandLine("/S19_FILE \"C:\\my dir\\a.s19\" /LNGID\t2"),
              (V{"/S19_FILE", "C:\\my dir\\a.s19", "/LNGID", "2"}));
    EXPECT_EQ(SplitCommandLine("\"\""), V{""});
    EXPECT_EQ(SplitCommandLine("\"a b\"\"c\""), (V{"a b", "c"}));
    EXPECT_EQ(SplitCommandLine("ab\"c d\"e"), (V{"ab", "c d", "e"}));
    EXPECT_EQ(SplitCommandLine("\"open end"), V{"open end"});
}

// Windows hands the program one text; the program drops its own name and
// splits the rest by the rules above, never by the C runtime's (which takes
// \" as an escaped quote and joins quoted parts with what touches them).
// The Windows unit suite runs this table too, so both systems agree.
TEST(SplitCommandLine, WindowsCommandLineAfterTheProgramName) {
    using V = std::vector<std::string>;
    const struct {
        const char* line;
        V args;
    } kCases[] = {
        {"qorflash.exe /SCRIPT \"ok.txt\"/LNGID 2 /NOLOG", {"/SCRIPT", "ok.txt", "/LNGID", "2", "/NOLOG"}},
        {"\"C:\\Program Files\\qor\\qorflash.exe\" /SCRIPT \"sub\\\" /LNGID 2",
         {"/SCRIPT", "sub\\", "/LNGID", "2"}},
        {"qorflash /S19_FILE a\"b c\".s19", {"/S19_FILE", "a", "b c", ".s19"}},
        {"qorflash.exe", {""}},
        {"\"qor flash.exe\"", {""}},
        {"\"qor flash.exe\"/?", {"/?"}},
        {"qorflash\t/S19_FILE \"\\\\srv\\share\\a b.s19\"", {"/S19_FILE", "\\\\srv\\share\\a b.s19"}},
        {"\"unterminated name /? ", {""}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(SplitCommandLine(std::string(After_Program_Name(c.line))), c.args) << c.line;
    }
}

TEST(BootloaderIdText, ParseAndFormat) {
    std::string text = "1ffffffx", hex;
    int32_t ext = -1, nibble = -1;
    EXPECT_EQ(ParseBootloaderId(text, hex, ext, nibble), 0);
    EXPECT_EQ(text, "1FFFFFFX");  // the caller sees the upper-cased text
    EXPECT_EQ(hex, "1FFFFFF0");
    EXPECT_EQ(ext, 1);
    EXPECT_EQ(nibble, 0);

    EXPECT_EQ(FormatBootloaderId("1FFFFFF0", 1, 0), "1FFFFFFX");
    EXPECT_EQ(FormatBootloaderId("7F0", 0, 0), "7FX");
    EXPECT_EQ(FormatBootloaderId("00007F0", 0, 0), "7FX");
    EXPECT_EQ(FormatBootloaderId("10FF", 1, 2), "00001XFF");
    EXPECT_EQ(FormatBootloaderId("1FFFFF0F", 1, 1), "1FFFFFXF");
    EXPECT_EQ(FormatBootloaderId("12345", 0, 0), "34X");  // beyond the highest position: not shown
}

TEST(RightAlignTest, PadsToWidthCountingCharacters) {
    EXPECT_EQ(Right_Align("/nolog", 10), "    /nolog");
    EXPECT_EQ(Right_Align("/ignore_module_check", 20), "/ignore_module_check");
    EXPECT_EQ(Right_Align("/ignore_module_check_long", 20), "/ignore_module_check_long");
    EXPECT_EQ(Right_Align("/s19_file <Datei>*", 20), "  /s19_file <Datei>*");
    EXPECT_EQ(Right_Align("Ü", 3), "  Ü");
}

// The valid kinds are the kinds of the table of driver families that this
// build offers, no more and no fewer, and the exit-80 text lists them.
TEST(ParseCommandLine, TheValidInterfaceKindsAreTheTablesKinds) {
    std::vector<int16_t> kinds;
    for (const CAN_Offered_Kind& k : CAN_Offered_Kinds()) kinds.push_back(k.kind);
#if defined(_WIN32)
    EXPECT_EQ(kinds, (std::vector<int16_t>{0, 1, 2, 3, 5, 8, 10}));
    EXPECT_EQ(Offered_Interface_Kinds(), "0-3, 5, 8, 10");
#else
    EXPECT_EQ(kinds, (std::vector<int16_t>{0, 1, 2, 3, 5, 8, 9, 10}));
    EXPECT_EQ(Offered_Interface_Kinds(), "0-3, 5, 8, 9, 10");
#endif
    for (int16_t kind = -2; kind <= 12; ++kind) {
        const bool offered = std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
        EXPECT_EQ(Interface_Kind_Offered(kind), offered) << kind;
        const CAN_Driver* d = CAN_Driver_For_Kind(kind);
        // Every offered kind has its family, and that family says so.
        if (offered) {
            ASSERT_NE(d, nullptr) << kind;
            EXPECT_EQ(d->kind, kind);
            EXPECT_TRUE(d->offered) << kind;
        }
    }
    // Numbers between the first four kinds are taken (and rounded) as they
    // always were; between the others they are not.
    EXPECT_TRUE(Interface_Kind_Offered(2.5));
    EXPECT_FALSE(Interface_Kind_Offered(3.2));
    EXPECT_FALSE(Interface_Kind_Offered(8.5));
}
