#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "console/console.h"
#include "support/test_env.h"
#include "support/writable_state.h"

TEST(PrintLineTest, LineBreakFlag) {
    Test_Env env;
    PrintLine("", true);
    EXPECT_EQ(env.out, "\r\n");
    env.out.clear();
    PrintLine("", false);
    EXPECT_EQ(env.out, "");
    EXPECT_EQ(WriteText("ab", true), 4);
    EXPECT_EQ(env.out, "ab\r\n");
}

TEST(PrintWarningTest, BlockOrNothing) {
    Test_Env env;
    PrintWarning("Address in s19 file ignored: 100-17F", 0);
    EXPECT_EQ(env.out, "");
    PrintWarning("Address in s19 file ignored: 100-17F", 1);
    EXPECT_EQ(env.out, "\r\nWARNING: Address in s19 file ignored: 100-17F\r\n\r\n\r\n");
}

TEST(ShowProgressTest, HeaderThenRedrawsEveryTwoPercent) {
    Test_Env env;
    ShowProgress(0);
    EXPECT_EQ(env.out, "");
    ShowProgress(1);
    const std::string header = "Download started...\r\n\r\n[" + std::string(50, ' ') + "] 1%";
    EXPECT_EQ(env.out, header);
    ShowProgress(2);
    ShowProgress(3);
    ShowProgress(4);
    EXPECT_EQ(env.out, header + "\r[#" + std::string(49, ' ') + "] 2%" + "\r[##" +
                           std::string(48, ' ') + "] 4%");
    env.out.clear();
    ShowProgress(100);
    EXPECT_EQ(env.out, "\r[" + std::string(50, '#') + "] 100%");
}

TEST(ShowProgressTest, OnATerminalAShorterBarBlanksWhatTheLastOneLeft) {
    // An odd percentage draws one character less than the bar before it.
    for (const bool terminal : {false, true}) {
        Test_Env env;
        Console_Writable().clear_bar_rest = terminal;
        ShowProgress(1);
        ShowProgress(32);
        env.out.clear();
        ShowProgress(35);
        const std::string bar = "\r[" + std::string(17, '#') + std::string(32, ' ') + "] 35%";
        // Piped output keeps its bytes; the terminal gets one blank over the
        // "%" the 32 % bar left behind.
        EXPECT_EQ(env.out, terminal ? bar + " " : bar) << terminal;
    }
}

TEST(ShowProgressTest, NoBarAfterAnAbort) {
    Test_Env env;
    ShowProgress(10);
    ConsoleCtrlHandler(6);
    CheckInterrupted();
    env.out.clear();
    ShowProgress(40);
    EXPECT_EQ(env.out, "");
}

TEST(ShowProgressTest, GermanHeaderKeepsItsBlank) {
    Test_Env env(1);
    ShowProgress(1);
    EXPECT_EQ(env.out.substr(0, 30), "Download wird gestartet... \r\n\r");
}

TEST(CheckInterruptedTest, ReportsEveryKind) {
    struct Case {
        int32_t kind;
        std::string text;
    } cases[] = {
        {0, "Ctrl-C pressed.\r\n"},
        {1, "Ctrl-Break pressed.\r\n"},
        {2, "User pressed the Big X to close window.\r\n"},
        {5, "User shutting down or logging off!\r\n"},
        {6, "User shutting down or logging off!\r\n"},
        {3, ""},
    };
    for (const Case& c : cases) {
        Test_Env env;
        EXPECT_EQ(CheckInterrupted(), 0);
        EXPECT_EQ(env.out, "");
        EXPECT_TRUE(ConsoleCtrlHandler(c.kind));
        EXPECT_EQ(CheckInterrupted(), 6);
        EXPECT_EQ(env.out, "\r\n\r\n" + c.text);
        EXPECT_EQ(::Run().ResultCode, 128);
        EXPECT_NE(::Run().AbortRequested, 0);
        EXPECT_EQ(CheckInterrupted(), 6);  // never cleared
    }
}

namespace {
std::vector<int32_t> g_sounds;
void Record_Sound(int32_t index) { g_sounds.push_back(index); }
}  // namespace

TEST(PlaySystemSoundTest, OnlyIndexesZeroToFifteen) {
    Test_Env env;
    g_sounds.clear();
    Console_Writable().sound_hook = Record_Sound;
    for (int32_t i : {-1, 0, 1, 2, 15, 16}) PlaySystemSound(i);
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{0, 1, 2, 15}));
}

// On Windows the code page comes from the console or the OEM code page
// instead (platform_test.cpp).
#ifndef _WIN32
TEST(ToOemTest, FollowsTheLocaleCharset) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    EXPECT_EQ(ToOem("Übergabe ß"), "\xDC" "bergabe \xDF");
    setenv("LC_ALL", "de_DE.CP850", 1);
    EXPECT_EQ(ToOem("Prüfen gelöscht"), "Pr\x81" "fen gel\x94scht");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(ToOem("Prüfen"), "Prüfen");
    if (saved) setenv("LC_ALL", keep.c_str(), 1);
    else unsetenv("LC_ALL");
}
#endif
