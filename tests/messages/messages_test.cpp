#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "messages/catalogue.h"
#include "messages/messages.h"
#include "support/process.h"
#include "support/writable_state.h"

namespace {

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Messages_Reset();
        Messages_Writable().settings_path = dir.File("qorflash.INI");
        Messages_Writable().on_fatal = [this] { ++fatal_calls; };
    }
    void TearDown() override { Messages_Reset(); }
    int16_t Language_For(const std::string& raw, const std::string& ini,
                         std::optional<std::string> locale = "de_DE.UTF-8") {
        Messages_Reset();
        Messages_Writable().settings_path = dir.File("qorflash.INI");
        Messages_Writable().locale = locale;
        Messages_Writable().on_fatal = [this] { ++fatal_calls; };
        if (ini.empty()) std::remove(dir.File("qorflash.INI").c_str());
        else dir.Write("qorflash.INI", ini);
        Messages_Writable().raw_arguments = raw;
        GetLngText(17);
        return Messages().LngId;
    }
    Temp_Dir dir;
    int fatal_calls = 0;
};

}  // namespace

TEST_F(LanguageTest, CommandLineThenSettingsFileThenGerman) {
    struct Case {
        std::string raw, ini;
        int16_t lng;
    } cases[] = {
        {"", "", 1},
        {"/LNGID 2", "", 2},
        {"/lngid 2", "", 2},
        {"/S19_FILE x /LNGID  2 /BAUDRATE 250k", "", 2},  // blanks before the number are skipped
        {"/LNGID 2", "[LngPtnr]\r\nLngId=1\r\n", 2},
        {"/LNGID 0", "[LngPtnr]\r\nLngId=2\r\n", 2},
        {"/LNGID 3", "", 1},
        {"/LNGID x", "[LngPtnr]\nLngId=2\n", 2},
        {"/LNGID=2", "", 1},
        {"", "[Other]\nLngId=2\n[LngPtnr]\nLngId=1\n", 1},
        {"", "[lngptnr]\nlngid = 2\n", 2},
        {"/LNGID 2.5", "", 2},
        {"/LNGID 99999", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Language_For(c.raw, c.ini), c.lng) << c.raw << " | " << c.ini;
    }
    EXPECT_EQ(fatal_calls, 0);
}

// Where nothing else names the language, the locale does (on a system that
// chooses a program's language by its locale), and only then.
TEST_F(LanguageTest, LocaleDecidesWhereNothingElseDoes) {
    struct Case {
        std::string raw, ini, locale;
        int16_t lng;
    } cases[] = {
        {"", "", "en_US.UTF-8", 2},
        {"", "", "de_DE.UTF-8", 1},
        {"", "", "de", 1},
        {"", "", "", 2},
        {"", "", "C", 2},
        {"", "", "POSIX", 2},
        {"", "", "dk_DK", 2},
        {"/LNGID 1", "", "en_US.UTF-8", 1},
        {"", "[LngPtnr]\nLngId=1\n", "en_US.UTF-8", 1},
        {"", "[LngPtnr]\nLngId=2\n", "de_DE.UTF-8", 2},
        {"", "[LngPtnr]\nLngId=0\n", "en_US.UTF-8", 2},  // 0 sets nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(Language_For(c.raw, c.ini, c.locale), c.lng) << c.raw << " | " << c.ini << " | " << c.locale;
}

TEST_F(LanguageTest, WithoutALocaleOfTheSystemTheDefaultIsGerman) {
    std::string locale;
    if (Platform_Message_Locale(locale)) GTEST_SKIP() << "this system names the language by its locale";
    EXPECT_EQ(Language_For("", "", std::nullopt), 1);
}

TEST(SettingsFileTest, PlacesInTheOrderTheyAreTried) {
    struct Case {
        Platform_Settings_Roots roots;
        std::vector<std::string> places;
    } cases[] = {
        {{"/x/cfg", "/home/u", "/etc", "/usr/bin/qorflash"},
         {"/x/cfg/qorflash/qorflash.ini", "/etc/qorflash/qorflash.ini", "/usr/bin/qorflash.INI",
          "/usr/bin/qorflash.ini"}},
        // XDG_CONFIG_HOME unset or relative: HOME/.config.
        {{"", "/home/u", "/etc", "/opt/q/flash"},
         {"/home/u/.config/qorflash/qorflash.ini", "/etc/qorflash/qorflash.ini", "/opt/q/flash.INI",
          "/opt/q/flash.ini"}},
        {{"cfg", "/home/u", "/etc", ""},
         {"/home/u/.config/qorflash/qorflash.ini", "/etc/qorflash/qorflash.ini"}},
        {{"", "", "/etc", ""}, {"/etc/qorflash/qorflash.ini"}},
        // Windows: beside the executable only.
        {{"", "", "", "C:\\Tools\\FLASH.EXE"}, {"C:\\Tools\\FLASH.INI", "C:\\Tools\\FLASH.ini"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Settings_File_Candidates(c.roots), c.places) << c.roots.executable;
}

TEST(SettingsFileTest, TheFirstThatExistsIsRead) {
#ifdef _WIN32
    GTEST_SKIP() << "the user's and the machine's folders are POSIX roots";
#endif
    Temp_Dir user, system, program;
    const Platform_Settings_Roots roots{user.path(), "", system.path(), program.File("qorflash")};
    auto exists = [](const std::string& path) { return Platform_File_Exists(path); };
    EXPECT_EQ(Find_Settings_File(roots, exists), "");
    const std::string beside = program.Write("qorflash.ini", "[LngPtnr]\nLngId=2\n");
    EXPECT_EQ(Find_Settings_File(roots, exists), beside);
    const std::string machine = system.Write("qorflash/qorflash.ini", "[LngPtnr]\nLngId=2\n");
    EXPECT_EQ(Find_Settings_File(roots, exists), machine);
    const std::string own = user.Write("qorflash/qorflash.ini", "[LngPtnr]\nLngId=1\n");
    EXPECT_EQ(Find_Settings_File(roots, exists), own);
}

TEST_F(LanguageTest, InvalidLanguageIsFatal) {
    EXPECT_EQ(Language_For("/LNGID -1", ""), -1);
    EXPECT_EQ(fatal_calls, 1);
    EXPECT_EQ(Language_For("", "[LngPtnr]\nLngId=5\n"), 5);
    EXPECT_EQ(fatal_calls, 2);
}

TEST_F(LanguageTest, Texts) {
    Language_For("/LNGID 2", "");
    EXPECT_EQ(GetLngText(259), " ...");
    EXPECT_EQ(GetLngText(264), "Programm finshed: 0x");
    EXPECT_NE(GetLngText(538).find("/MODULE _ALL."), std::string::npos);
    EXPECT_EQ(GetLngText(16), "");
    EXPECT_EQ(GetLngText(756), "");
    EXPECT_EQ(GetLngText(1), "");
    Language_For("", "");
    EXPECT_EQ(GetLngText(259), " gestartet...");
    EXPECT_EQ(GetLngText(415), "Übergabeparameter:");
    EXPECT_NE(GetLngText(538).find("/MODULE ALL alle"), std::string::npos);
    EXPECT_EQ(GetLngText(16), "");
}

TEST(Catalogue, ProjectTextsStayApartAndSpeakBothLanguages) {
    int16_t last = kProjectTextsFirst - 1;
    for (size_t i = 0; i < Project_Texts_Size(); ++i) {
        const Catalogue_Entry& e = Project_Text_At(i);
        EXPECT_GT(e.number, last);
        last = e.number;
        EXPECT_EQ(Catalogue_Find(e.number), &e) << e.number;
        EXPECT_NE(std::string(e.english), "") << e.number;
        EXPECT_NE(std::string(e.german), "") << e.number;
        // The alike range holds the words shown the same in both languages;
        // every other project text is translated.
        if (e.number >= kAlikeTextsFirst && e.number <= kAlikeTextsLast) {
            EXPECT_EQ(std::string(e.english), std::string(e.german)) << e.number;
        } else {
            EXPECT_NE(std::string(e.english), std::string(e.german)) << e.number;
        }
    }
    Messages_Reset();
    Messages_Writable().LngId = 1;
    EXPECT_EQ(GetLngText(1034), "Datensatz nach dem Endesatz");
    EXPECT_EQ(GetLngText(1000), "Zeile zu lang in der Scriptdatei (mehr als ");
    Messages_Writable().LngId = 2;
    EXPECT_EQ(GetLngText(1034), "data record after the end record");
    EXPECT_EQ(GetLngText(1005), " arguments");
    EXPECT_EQ(GetLngText(1020).substr(0, 10), " : Linux: ");
    Messages_Reset();
    static_assert(kProjectTextsFirst > kLastCatalogueMessage);
}

TEST(Catalogue, SortedUniqueAndComplete) {
    std::set<int16_t> seen;
    int16_t last = 0;
    for (size_t i = 0; i < Catalogue_Size(); ++i) {
        const Catalogue_Entry& e = Catalogue_At(i);
        EXPECT_GT(e.number, last);
        EXPECT_GE(e.number, 17);
        EXPECT_LE(e.number, kLastCatalogueMessage);
        last = e.number;
        seen.insert(e.number);
        EXPECT_NE(std::string(e.english), "") << e.number;
        EXPECT_NE(std::string(e.german), "") << e.number;
    }
    // A sample across the subsystems that the program asks for.
    for (int16_t n : {27, 29, 72, 257, 376, 415, 468, 494, 538, 570, 575, 643, 755, 169})
        EXPECT_TRUE(seen.count(n)) << n;
}
