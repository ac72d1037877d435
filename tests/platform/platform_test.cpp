// The operating-system layer, run on each platform it is built for (the
// Windows build runs these under wine).

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/export_names.h"
#include "platform/platform.h"
#include "support/process.h"

namespace {

struct Export_Case {
    const char* export_name;
    const char* name;
    bool matches;
};

}  // namespace

TEST(ExportNameTest, PlainAndStdcallDecoratedNames) {
    const Export_Case cases[] = {
        {"CAN_Read", "CAN_Read", true},
        {"CAN_Read@12", "CAN_Read", true},      // mingw
        {"_CAN_Read@12", "CAN_Read", true},     // other compilers
        {"_CAN_Read@0", "CAN_Read", true},
        {"CAN_ReadFD@12", "CAN_Read", false},   // another function
        {"CAN_Read@", "CAN_Read", false},       // no argument size
        {"CAN_Read@1x", "CAN_Read", false},
        {"_CAN_Read", "CAN_Read", false},       // an underscore alone is another name
        {"__CAN_Read@12", "CAN_Read", false},
        {"CAN_Rea", "CAN_Read", false},
        {"CAN_Read", "", false},
    };
    for (const Export_Case& c : cases)
        EXPECT_EQ(Export_Name_Matches(c.export_name, c.name), c.matches)
            << c.export_name << " as " << c.name;
}

TEST(PlatformIniTest, SectionsKeysBlanksAndDefaults) {
    Temp_Dir dir;
    // A folder with an umlaut: the settings file beside an executable in
    // "C:\Prüfstand" must still be read.
    const std::string path = dir.Write("Prüfstand/qorflash.INI",
                                       "; comment\r\n[Other]\r\nLngId=7\r\n"
                                       "[LngPtnr]\r\n  lngid =  2  \r\nName = Net ä \r\n"
                                       "Word=abc\r\nTail=12abc\r\nEmpty=\r\n");
    ASSERT_TRUE(Platform_File_Exists(path));
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LNGPTNR", "LngId", 0), 2);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "Other", "LngId", 0), 7);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "Word", 5), 0);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "Tail", 5), 12);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "Empty", 5), 0);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "Absent", 5), 5);
    EXPECT_EQ(Platform_Ini_Read_Int(path, "Absent", "LngId", -3), -3);
    EXPECT_EQ(Platform_Ini_Read_Int(dir.File("none.INI"), "LngPtnr", "LngId", 4), 4);
    EXPECT_EQ(Platform_Ini_Read_String(path, "lngptnr", "NAME", "-"), "Net ä");
    EXPECT_EQ(Platform_Ini_Read_String(path, "LngPtnr", "Absent", "def"), "def");
    EXPECT_FALSE(Platform_File_Exists(dir.File("Prüfstand")));  // a folder is no file
    EXPECT_FALSE(Platform_File_Exists(""));
}

// Settings files as editors and batch files leave them. The Windows unit
// suite runs this table against the system's own profile functions, so the
// expected values are what Windows reads.
// ASCII text as UTF-16 behind its byte-order mark, as Notepad saves
// "Unicode" (little endian) and "Unicode big endian".
std::string Utf16_With_Mark(const std::string& ascii, bool big_endian) {
    std::string bytes = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return bytes;
}

TEST(PlatformIniTest, FilesAsWindowsReadsThem) {
    const struct {
        const char* what;
        std::string text;
        int64_t lng_id;
    } kCases[] = {
        {"plain", "[LngPtnr]\r\nLngId=2\r\n", 2},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[LngPtnr]\r\nLngId=2\r\n", 2},
        {"tabs around key and '='", "[LngPtnr]\r\n\tLngId\t=\t2\r\n", 2},
        {"blanks in the section name", "[ LngPtnr ]\r\nLngId=2\r\n", 2},
        {"CR-only line ends", "[LngPtnr]\rLngId=2\r", 2},
        {"LF-only line ends", "[LngPtnr]\nLngId=2\n", 2},
        {"quoted value", "[LngPtnr]\nLngId = \"2\"\n", 2},
        {"text after the number", "[LngPtnr]\r\nLngId=2 ; English\r\n", 2},
        {"key in a second section of the name", "[LngPtnr]\r\nX=1\r\n[LngPtnr]\r\nLngId=2\r\n", 0},
        {"first section wins", "[LngPtnr]\r\nLngId=2\r\n[LngPtnr]\r\nLngId=1\r\n", 2},
        {"commented out", "[LngPtnr]\r\n;LngId=2\r\n", 0},
        {"no final line end", "[LngPtnr]\r\nLngId=2", 2},
        {"UTF-16 little endian", Utf16_With_Mark("[LngPtnr]\r\nLngId=2\r\n", false), 2},
        {"UTF-16 big endian", Utf16_With_Mark("[LngPtnr]\r\nLngId=2\r\n", true), 2},
    };
    Temp_Dir dir;
    for (const auto& c : kCases) {
        const std::string path = dir.Write("qorflash.INI", c.text);
        EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "LngId", 0), c.lng_id) << c.what;
    }
}

TEST(PlatformIniTest, SettingsFileBeyondTheOldPathLimit) {
    // Windows' profile functions refuse paths of 260 characters and more.
    Temp_Dir dir;
    std::string folder = "settings";
    while (dir.File(folder).size() < 300) folder += "/abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string path = dir.Write(folder + "/qorflash.INI", "[LngPtnr]\r\nLngId=2\r\n");
    ASSERT_GT(path.size(), 300u);
    EXPECT_TRUE(Platform_File_Exists(path));
    EXPECT_EQ(Platform_Ini_Read_Int(path, "LngPtnr", "LngId", 0), 2);
    // Such a file is read here rather than by the profile functions: the
    // UTF-16 that they read must read the same.
    const std::string unicode = dir.Write(folder + "/unicode.INI", Utf16_With_Mark("[LngPtnr]\r\nLngId=2\r\n", false));
    EXPECT_EQ(Platform_Ini_Read_Int(unicode, "LngPtnr", "LngId", 0), 2);
}

TEST(PlatformLibraryTest, MissingLibraryGivesTheLoadersReason) {
    std::string reason;
    EXPECT_EQ(Platform_Library_Load("qor-no-such-library-4711.dll", &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Platform_Library_Symbol(nullptr, "CAN_Read"), nullptr);
}

TEST(PlatformTimeTest, SubMillisecondSleepIsShortButReal) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (int i = 0; i < 10; ++i) Platform_Sleep_Us(300);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    EXPECT_GE(us, 3000);
    // Ten sleeps of 0.3 ms must not each cost a scheduler tick of 15 ms.
    EXPECT_LT(us, 100000);
    const uint32_t t0 = Platform_Tick_Ms();
    Platform_Sleep_Ms(20);
    const uint32_t waited = Platform_Tick_Ms() - t0;
    EXPECT_GE(waited, 15u);
    EXPECT_LT(waited, 1000u);
}

TEST(PlatformProcessTest, ExecutablePathNamesThisProgram) {
    const std::string exe = Platform_Executable_Path();
    EXPECT_TRUE(Platform_File_Exists(exe)) << exe;
    EXPECT_NE(exe.find("qor_"), std::string::npos) << exe;
    EXPECT_FALSE(Platform_Local_DateTime_Text().empty());
}

#ifdef _WIN32

// A key that the test run seeds with "reg add" before this suite and looks
// at with "reg query" after it (see windows_tests.cmake), so the values
// written here are seen by the system's own tool.
namespace {
const char kRoot[] = "HKEY_CURRENT_USER";
const char kKey[] = "Software\\qorflash-test\\PCAN_USB";
}  // namespace

TEST(RegistryTest, ReadWriteRoundTrip) {
    Registry_Value seeded;
    const int32_t seed_result = Registry_Read(kRoot, kKey, "Net1", seeded);
    if (seed_result == 2) GTEST_SKIP() << "registry key not seeded: run through ctest";
    ASSERT_EQ(seed_result, 0);
    EXPECT_FALSE(seeded.is_number);
    EXPECT_EQ(seeded.text, "MyNet,1,0x001C,10,0");

    Registry_Value text;
    text.text = "Prüfnetz,1,0x031C";
    EXPECT_EQ(Registry_Write(kRoot, kKey, "Net2", text), 0);
    Registry_Value number;
    number.is_number = true;
    number.number = 0xFFFFFFF0u;
    EXPECT_EQ(Registry_Write(kRoot, kKey, "Count", number), 0);

    Registry_Value back;
    EXPECT_EQ(Registry_Read(kRoot, kKey, "Net2", back), 0);
    EXPECT_FALSE(back.is_number);
    EXPECT_EQ(back.text, "Prüfnetz,1,0x031C");
    EXPECT_EQ(Registry_Read("HKCU", kKey, "Count", back), 0);
    EXPECT_TRUE(back.is_number);
    EXPECT_EQ(back.number, 0xFFFFFFF0u);
    EXPECT_TRUE(back.text.empty());
}

TEST(RegistryTest, MissingKeysValuesAndRootsAnswerNotFound) {
    Registry_Value v;
    v.text = "old";
    EXPECT_EQ(Registry_Read(kRoot, "Software\\qorflash-test\\Absent", "Net1", v), 2);
    EXPECT_TRUE(v.text.empty());
    EXPECT_EQ(Registry_Read(kRoot, kKey, "Net32", v), 2);
    EXPECT_EQ(Registry_Read("HKEY_NOWHERE", kKey, "Net1", v), 2);
    Registry_Value w;
    w.text = "x";
    // Writing opens the key; it never creates one.
    EXPECT_EQ(Registry_Write(kRoot, "Software\\qorflash-test\\Absent", "Net1", w), 2);
}

TEST(WindowsConsoleTest, PipedOutputUsesTheOemCodePage) {
    // ctest pipes the output: there is no console, the OEM code page holds.
    ASSERT_FALSE(Platform_Stdout_Is_Terminal());
    const std::string charset = Platform_Terminal_Charset();
    std::string bytes;
    ASSERT_TRUE(Platform_Encode_Console_Text("Prüfen ß Ä €", bytes));
    if (charset == "CP850" || charset == "CP437") {
        EXPECT_EQ(bytes, "Pr\x81" "fen \xE1 \x8E ?");
        EXPECT_EQ(ToOem("gelöscht"), "gel\x94scht");
    } else {
        ADD_FAILURE() << "unexpected OEM code page " << charset;
    }
}

#endif

#ifndef _WIN32
// The channel lock on POSIX: a file under XDG_RUNTIME_DIR that holds only
// the holder's process id, locked with flock, never reached through a link.
class ChannelLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        Platform_Channel_Unlock();
        setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }
    // Whether another open of the file can lock it now.
    bool Free(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
        return free;
    }
    Temp_Dir dir_;
    std::string saved_;
};

TEST_F(ChannelLockTest, HeldWhileTakenAndHoldingOnlyTheId) {
    uint32_t holder = 1;
    std::string reason;
    ASSERT_EQ(Platform_Channel_Lock("socketcan-can0", holder, reason), kChannelLockTaken) << reason;
    const std::string path = dir_.File("qorflash-socketcan-can0.lock");
    EXPECT_EQ(Read_File(path), std::to_string(getpid()) + "\n");
    EXPECT_FALSE(Free(path));
    Platform_Channel_Unlock();
    EXPECT_TRUE(Free(path));
    EXPECT_EQ(Read_File(path), "");
}

TEST_F(ChannelLockTest, AnotherHolderIsNamed) {
    const std::string path = dir_.Write("qorflash-k.lock", "4242\n");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    uint32_t holder = 0;
    std::string reason;
    EXPECT_EQ(Platform_Channel_Lock("k", holder, reason), kChannelLockHeld);
    EXPECT_EQ(holder, 4242u);
    close(fd);
    EXPECT_EQ(Platform_Channel_Lock("k", holder, reason), kChannelLockTaken) << reason;
}

TEST_F(ChannelLockTest, ALinkInItsPlaceIsNotFollowed) {
    const std::string target = dir_.Write("target.txt", "keep\n");
    ASSERT_EQ(symlink(target.c_str(), dir_.File("qorflash-k.lock").c_str()), 0);
    uint32_t holder = 0;
    std::string reason;
    EXPECT_EQ(Platform_Channel_Lock("k", holder, reason), kChannelLockUnavailable);
    EXPECT_NE(reason.find("qorflash-k.lock"), std::string::npos) << reason;
    EXPECT_EQ(Read_File(target), "keep\n");
}
#endif

// The report's write: the new content replaces the old as a whole, the
// temporary file beside it is gone, and a place that cannot take the file
// leaves whatever was there.
TEST(PlatformFileTest, AtomicWriteReplacesAsAWhole) {
    Temp_Dir dir;
    const std::string path = dir.File("r.json");
    std::string error;
    ASSERT_TRUE(Platform_Write_File_Atomic(path, "first, and longer than the second", error)) << error;
    ASSERT_TRUE(Platform_Write_File_Atomic(path, std::string("second\0", 7), error)) << error;
    EXPECT_EQ(Read_File(path), std::string("second\0", 7));
    EXPECT_FALSE(Platform_File_Exists(path + ".tmp"));

    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"missing folder", dir.File("missing/r.json")},
        {"a folder in the file's place", dir.path()},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(Platform_Write_File_Atomic(c.path, "x", error)) << c.name;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(Platform_File_Exists(c.path + ".tmp")) << c.name;
    }
    EXPECT_EQ(Read_File(path), std::string("second\0", 7));
}
