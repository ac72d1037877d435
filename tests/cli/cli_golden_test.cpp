// The real program, run as a subprocess, compared byte for byte (CR LF
// included) with the golden files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/build_info.h"

#include "support/process.h"

namespace {

Process_Options Clean_Options(std::vector<std::string> args) {
    Process_Options o;
    o.args = std::move(args);
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "QORSIM"};
    return o;
}

struct Golden_Case {
    std::vector<std::string> args;
    std::string golden;
    int exit_code;
    // The locale's language, where no /LNGID names one.
    const char* lang = nullptr;
};

}  // namespace

TEST(CliGolden, OutputsAndExitCodes) {
    const Golden_Case cases[] = {
        {{}, "no_args_de.txt", 48, "de_DE.UTF-8"},
        {{"/LNGID", "2"}, "no_args_en.txt", 48},
        {{"/?"}, "help_de.txt", 144, "de_DE.UTF-8"},
        {{"/?", "/LNGID", "2"}, "help_en.txt", 144},
        {{"/INTERFACE", "4", "/LNGID", "2"}, "interface_80_en.txt", 80},
    };
    for (const Golden_Case& c : cases) {
        Process_Options o = Clean_Options(c.args);
        if (c.lang) o.env["LANG"] = c.lang;
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.golden;
        EXPECT_EQ(r.out, Read_File(Golden_Path(c.golden))) << c.golden;
    }
}

TEST(CliGolden, InterfaceErrorsPrintOnlyTheText) {
    const std::string banner = Read_File(Golden_Path("interface_80_en.txt"));
    for (const char* value : {"4", "-1", "USB", "11"}) {
        Process_Result r =
            Run_Process(Bin_Path("qorflash"), Clean_Options({"/LNGID", "2", "/INTERFACE", value}));
        EXPECT_EQ(r.exit_code, 80) << value;
        EXPECT_EQ(r.out, banner) << value;
    }
}

TEST(CliGolden, ResultLinesOfCommandLineErrors) {
    const std::string kValidNames =
        "Valid names: 10k, 20k, 33k, 50k, 83k, 100k, 125k, 250k, 500k, 800k, 1000k, user-def";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string tail;
    } cases[] = {
        {{"/S19_FILE", "/BAUDRATE", "250k", "/LNGID", "2"}, 32,
         "Programm finshed: 0x20 (32): s19 file not found: /BAUDRATE\r\n\r\nEnter /? for further help\r\n"},
        {{"xyz", "/LNGID", "2"}, 52,
         "Programm finshed: 0x34 (52): Command unknown: xyz => Did you possibly only miss the '/' "
         "prefix sign?\r\n\r\nEnter /? for further help\r\n"},
        {{"/LNGID", "2", "/NETHANDLE", "0x63"}, 82,
         "Programm finshed: 0x52 (82): PCAN-Basic net handle invalid (0x00-0x62)\r\n\r\n"
         "Enter /? for further help\r\n"},
        // The valid names follow on a line of their own.
        {{"/LNGID", "2", "/BAUDRATE", "300k"}, 36,
         "Programm finshed: 0x24 (36): /BAUDRATE 300K invalid\r\n" + kValidNames + "\r\n\r\nEnter /? for further help\r\n"},
        {{"/LNGID", "2", "/BAUDRATE", "250"}, 36,
         "Programm finshed: 0x24 (36): /BAUDRATE 250 invalid\r\n" + kValidNames + "\r\n\r\nEnter /? for further help\r\n"},
        // A number far beyond any integer is just another unknown rate.
        {{"/LNGID", "2", "/BAUDRATE", "99999999999999999999999k"}, 36,
         "Programm finshed: 0x24 (36): /BAUDRATE 99999999999999999999999K invalid\r\n" + kValidNames +
             "\r\n\r\nEnter /? for further help\r\n"},
    };
    for (const Case& c : cases) {
        Process_Result r = Run_Process(Bin_Path("qorflash"), Clean_Options(c.args));
        EXPECT_EQ(r.exit_code, c.exit_code);
        ASSERT_GE(r.out.size(), c.tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
    }
}

TEST(CliGolden, QuotedPathWithBlankStaysOneArgument) {
    Temp_Dir dir;
    std::string path = dir.Write("my app.s19", "S00600004844521B\r\nS9030000FC\r\n");
    // The file exists, so parsing passes and the run reaches the CAN start,
    // which fails: the default interface's stand-in is pointed at a socket
    // that nobody serves, not at the default port, where a qorsim of some
    // other run on this machine might answer.
    Process_Options o = Clean_Options({"/S19_FILE", path, "/LNGID", "2"});
    o.env["QORSIM"] = "unix:" + dir.File("nobody.sock");
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.out.find("s19 file not found"), std::string::npos);
    EXPECT_NE(r.out.find("(21): Error while initializing CAN interface"), std::string::npos);
}

// The settings file beside the executable: a copy of the program in a
// folder of its own, with its INI file.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string Copy_Program(const std::string& ini_name, const std::string& ini) {
        std::string exe = dir.File("flash");
        std::filesystem::copy_file(Bin_Path("qorflash"), exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        if (!ini_name.empty()) dir.Write(ini_name, ini);
        return exe;
    }
    Temp_Dir dir;
};

TEST_F(SettingsFileTest, LngId2MakesTheRunEnglish) {
    std::string exe = Copy_Program("flash.INI", "[LngPtnr]\r\nLngId=2\r\n");
    Process_Result r = Run_Process(exe, Clean_Options({}));
    EXPECT_EQ(r.exit_code, 48);
    // Named as it was started, without a ".exe" it does not have.
    EXPECT_NE(r.out.find("Syntax: flash <parameter>"), std::string::npos);
    EXPECT_NE(r.out.find("Programm finshed: 0x30 (48): /S19_FILE not specified"), std::string::npos);
}

TEST_F(SettingsFileTest, LowerCaseIniIsAccepted) {
    std::string exe = Copy_Program("flash.ini", "[LngPtnr]\nLngId=2\n");
    Process_Result r = Run_Process(exe, Clean_Options({}));
    EXPECT_NE(r.out.find("Enter /? for further help"), std::string::npos);
}

TEST_F(SettingsFileTest, CommandLineWinsOverTheFile) {
    std::string exe = Copy_Program("flash.INI", "[LngPtnr]\r\nLngId=2\r\n");
    Process_Result r = Run_Process(exe, Clean_Options({"/LNGID", "1"}));
    EXPECT_NE(r.out.find("Geben Sie /? fuer weitere Hilfe ein"), std::string::npos);
}

TEST_F(SettingsFileTest, InvalidLanguageEndsWithProgramAborted) {
    std::string exe = Copy_Program("flash.INI", "[LngPtnr]\r\nLngId=5\r\n");
    Process_Result r = Run_Process(exe, Clean_Options({}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Wrong LngId !?!"), std::string::npos);

    r = Run_Process(exe, Clean_Options({"/LNGID", "-1"}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Wrong LngId !?!"), std::string::npos);
}

TEST(CliGolden, GermanUmlautsFollowTheLocale) {
    Process_Options o = Clean_Options({"/?"});
    o.env["LC_ALL"] = "de_DE.ISO-8859-1";
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_NE(r.out.find("\xDC" "bergabeparameter:"), std::string::npos);
    o.env["LC_ALL"] = "de_DE.UTF-8";
    r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_NE(r.out.find("Übergabeparameter:"), std::string::npos);
}

// The options every GNU program answers: the help text and 0, the name,
// version and licence and 0; "/?" keeps its own 144.
TEST(CliGolden, GnuHelpAndVersionEndWithZero) {
    const std::string help = Read_File(Golden_Path("help_en.txt"));
    for (const char* option : {"--help", "-h"}) {
        Process_Options o = Clean_Options({option});
        o.env["LANG"] = "en_US.UTF-8";
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 0) << option;
        EXPECT_EQ(r.out, help) << option;
    }
    Process_Result r = Run_Process(Bin_Path("qorflash"), Clean_Options({"--version"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), std::string("qorflash (QOR CAN Flasher) ") + kVersionNumber);
    EXPECT_NE(r.out.find("Copyright"), std::string::npos);
    EXPECT_NE(r.out.find("All rights reserved"), std::string::npos);
    // Only as the first argument; elsewhere an unknown argument, as before.
    r = Run_Process(Bin_Path("qorflash"), Clean_Options({"/LNGID", "2", "--help"}));
    EXPECT_EQ(r.exit_code, 52);
}

// Without /LNGID and a settings file the locale decides: the first set of
// LC_ALL, LC_MESSAGES and LANG, German when it starts with "de".
TEST(CliGolden, LanguageFollowsTheLocale) {
    struct Case {
        std::map<std::string, std::string> env;
        bool german;
    } cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}}, true},
        {{{"LANG", "de_AT"}}, true},
        {{}, false},
        {{{"LANG", "C.UTF-8"}}, false},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, false},
        {{{"LC_MESSAGES", "de_CH.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}}, true},  // empty counts as not set
    };
    for (const Case& c : cases) {
        Process_Options o = Clean_Options({"/S19_FILE", "missing.s19"});
        o.unset_env.push_back("LC_MESSAGES");
        o.env = c.env;
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 32);
        const std::string expected = c.german ? "s19-Datei nicht gefunden: missing.s19" : "s19 file not found: missing.s19";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
}

TEST(CliGolden, SettingsFileInTheUsersConfigFolderIsRead) {
    Temp_Dir config;
    config.Write("qorflash/qorflash.ini", "[LngPtnr]\nLngId=2\n");
    Process_Options o = Clean_Options({"/S19_FILE", "missing.s19"});
    o.env["LANG"] = "de_DE.UTF-8";
    o.env["XDG_CONFIG_HOME"] = config.path();
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_NE(r.out.find("s19 file not found: missing.s19"), std::string::npos) << r.out;
    // HOME/.config when XDG_CONFIG_HOME is not set.
    Temp_Dir home;
    home.Write(".config/qorflash/qorflash.ini", "[LngPtnr]\nLngId=2\n");
    o.env.erase("XDG_CONFIG_HOME");
    o.unset_env.push_back("XDG_CONFIG_HOME");
    o.env["HOME"] = home.path();
    r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_NE(r.out.find("s19 file not found: missing.s19"), std::string::npos) << r.out;
}

// What to do next, on a line of its own after the text the program always
// gave.
TEST(CliGolden, FailuresSayWhatToDoNext) {
    // No PCAN-Basic library anywhere on the search path: where it comes
    // from, and that the kernel's own driver needs none.
    Temp_Dir dir;
    Process_Options o = Clean_Options({"/S19_FILE", dir.Write("a.s19", "S9030000FC\r\n"), "/LNGID", "2"});
    o.unset_env.push_back("LD_LIBRARY_PATH");
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_NE(r.out.find("is currently in use or not available. If the process  is still acctive close it.\r\n"
                         "libpcanbasic.so is installed with PEAK-System's PCAN-Basic (www.peak-system.com).\r\n"
                         "On Linux, adapters with a kernel driver need no vendor library: /INTERFACE 9 /CANDEVICE "
                         "can0 (SocketCAN).\r\n"),
              std::string::npos)
        << r.out;
    // A socketcand server nobody listens at: the address tried.
    o = Clean_Options({"/S19_FILE", dir.File("a.s19"), "/LNGID", "2", "/INTERFACE", "10", "/CANSERVER",
                       "127.0.0.1:1"});
    r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_NE(r.out.find("\r\nTried 127.0.0.1:1: start socketcand (or qorsim) there, or name the right server "
                         "with /CANSERVER host:port.\r\n"),
              std::string::npos)
        << r.out;
}
