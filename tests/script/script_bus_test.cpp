// Scripts read from files and stepped in-process over a real qorsim bus,
// for cases that would take minutes end to end.

#include "common/text.h"
#include "platform/platform.h"
#include "script/script_executor.h"
#include "script/script_reader.h"
#include "support/bus_fixture.h"
#include "support/writable_state.h"

TEST_F(Bus_Test, EveryLineOfALongScriptRuns) {
    // Past the 32767 lines a 16-bit index holds: the last line must run,
    // and a CAN_READ nobody answers fails the script.
    Start("[bus]\ntiming = off\n");
    Temp_Dir dir;
    std::string text;
    for (int i = 0; i < 32768; ++i) text += "# filler\r\n";
    text += "CAN_READ 50,456h,0,2,1,2\r\n";
    std::string log;
    int16_t from_s19 = 0;
    ASSERT_EQ(Read_Script_File(dir.Write("long.txt", text), log, from_s19), kScriptReadOk);
    ASSERT_EQ(Scripts().Table.size(), 32769u);
    Settings_Writable().LogFile = "NO";
    Script_Startup();
    for (int n = 0; n < 100000 && ::Scripts().ScriptActive != kScriptIdle; ++n) {
        Script_Step();
        if (::Scripts().ScriptActive == kScriptAwaitingFrame) Platform_Sleep_Ms(1);
    }
    EXPECT_EQ(::Scripts().ScriptActive, kScriptIdle);
    EXPECT_EQ(::Scripts().Script_Result, 71);
    EXPECT_NE(env_->out.find("Timeout at CAN_READ - index 32768\r\n"), std::string::npos);
}

TEST_F(Bus_Test, OverlongScriptLinesAreRefusedWithTheirNumber) {
    Temp_Dir dir;
    std::string log, reason;
    int16_t from_s19 = 0;
    const std::string path =
        dir.Write("wide.txt", "SCAN_ALL\r\nSHOW_MESSAGE " + std::string(kMaxScriptLineLength, 'x') + "\r\n");
    EXPECT_EQ(Read_Script_File(path, log, from_s19, reason), kScriptReadFailed);
    EXPECT_EQ(reason, "Line too long in script file (more than 4096 characters): line 2");
    // A line of exactly the limit is fine.
    const std::string fits = dir.Write("fits.txt", "SHOW_MESSAGE " + std::string(kMaxScriptLineLength - 13, 'x') + "\r\n");
    EXPECT_EQ(Read_Script_File(fits, log, from_s19, reason), kScriptReadOk) << reason;
}

TEST_F(Bus_Test, TheLineLimitCountsCharactersInEitherEncoding) {
    // "ä" is one byte in Latin-1 and two in UTF-8: the same line must read
    // the same way in both.
    Temp_Dir dir;
    auto line_of = [](size_t umlauts, const std::string& umlaut) {
        std::string text = "SHOW_MESSAGE ";
        for (size_t i = 13; i < umlauts + 13; ++i) text += umlaut;
        return text + "\r\n";
    };
    const size_t fits = kMaxScriptLineLength - 13;
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"latin1_fits.txt", line_of(fits, "\xE4"), true},
        {"utf8_fits.txt", line_of(fits, "\xC3\xA4"), true},
        {"latin1_over.txt", "SCAN_ALL\r\n" + line_of(fits + 1, "\xE4"), false},
        {"utf8_over.txt", "SCAN_ALL\r\n" + line_of(fits + 1, "\xC3\xA4"), false},
    };
    std::string utf8_text;
    for (const Case& c : cases) {
        std::string log, reason;
        int16_t from_s19 = 0;
        const int16_t r = Read_Script_File(dir.Write(c.name, c.bytes), log, from_s19, reason);
        if (!c.ok) {
            EXPECT_EQ(r, kScriptReadFailed) << c.name;
            EXPECT_EQ(reason, "Line too long in script file (more than 4096 characters): line 2") << c.name;
            continue;
        }
        ASSERT_EQ(r, kScriptReadOk) << c.name << ": " << reason;
        ASSERT_EQ(Scripts().Table.size(), 1u) << c.name;
        if (utf8_text.empty()) utf8_text = Scripts().Table[0].Text;
        EXPECT_EQ(Scripts().Table[0].Text, utf8_text) << c.name;
    }
    EXPECT_EQ(Utf8_Length(utf8_text), kMaxScriptLineLength);
}
