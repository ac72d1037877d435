// Loading the Sontheim and light-driver libraries: every entry point is
// resolved at once, and a library without them is refused by name.

#include <gtest/gtest.h>

#include "can/driver_library.h"
#include "can/pcan_light.h"
#include "can/sontheim.h"
#include "support/english_texts.h"

namespace {

// Tables made the way every family makes its own, over the C library's
// mathematics: cos and sin are there, the others are not.
using Math_Fn = double (*)(double);
#define QOR_TEST_OPTIONAL_ENTRY_POINTS(REQUIRED, OPTIONAL) \
    REQUIRED(cos, Math_Fn)                                \
    OPTIONAL(qor_no_such_entry_point, Math_Fn)            \
    OPTIONAL(sin, Math_Fn)
QOR_DRIVER_API(Optional_Api, QOR_TEST_OPTIONAL_ENTRY_POINTS);
#define QOR_TEST_REQUIRED_ENTRY_POINTS(REQUIRED, OPTIONAL) \
    OPTIONAL(qor_no_such_entry_point, Math_Fn)            \
    REQUIRED(cos, Math_Fn)                                \
    REQUIRED(qor_missing_required, Math_Fn)               \
    OPTIONAL(sin, Math_Fn)
QOR_DRIVER_API(Required_Api, QOR_TEST_REQUIRED_ENTRY_POINTS);

using Family_Load = English_Texts;

TEST_F(Family_Load, LibrariesWithoutTheEntryPointsAreRefusedByName) {
    // Any loadable library without the entry points will do.
    Sontheim_Api s;
    std::string text;
    EXPECT_FALSE(Sontheim_Load("libm.so.6", s, text));
    EXPECT_EQ(text, "libm.so.6: entry point canOpen not found");
    EXPECT_EQ(s.library, nullptr);
    EXPECT_EQ(s.canRead, nullptr);

    Pcan_Light_Api l;
    EXPECT_FALSE(Pcan_Light_Load("libm.so.6", l, text));
    EXPECT_EQ(text, "libm.so.6: entry point CAN_Init not found");
    EXPECT_EQ(l.library, nullptr);

    EXPECT_FALSE(Sontheim_Load("libdoesnotexist.so", s, text));
    EXPECT_EQ(text.rfind("libdoesnotexist.so: ", 0), 0u) << text;
}

TEST_F(Family_Load, TheStandInsResolveCompletely) {
    // Each stand-in resolves completely for its own family and is refused,
    // by the first name missing, for the other.
    struct Case {
        const char* file;
        bool sontheim;
    };
    for (Case c : {Case{"libsieca132.so", true}, Case{"libpcan_usb.so", false},
                   Case{"libpcan_pci.so", false}}) {
        std::string text;
        Sontheim_Api s;
        Pcan_Light_Api l;
        EXPECT_EQ(Sontheim_Load(c.file, s, text), c.sontheim) << c.file << ": " << text;
        EXPECT_EQ(Pcan_Light_Load(c.file, l, text), !c.sontheim) << c.file << ": " << text;
        if (c.sontheim) {
            EXPECT_NE(s.canSetFilterMode, nullptr);
            EXPECT_EQ(text, std::string(c.file) + ": entry point CAN_Init not found");
        } else {
            EXPECT_NE(l.CAN_ResetClient, nullptr);
            EXPECT_EQ(text, std::string(c.file) + ": entry point canOpen not found");
        }
        Sontheim_Unload(s);
        Pcan_Light_Unload(l);
    }
}

TEST_F(Family_Load, AnOptionalEntryPointTheLibraryLacksIsLeftEmpty) {
    Optional_Api api;
    std::string text;
    ASSERT_TRUE(Driver_Library_Load("libm.so.6", api, text)) << text;
    EXPECT_NE(api.library, nullptr);
    EXPECT_EQ(api.qor_no_such_entry_point, nullptr);
    ASSERT_NE(api.sin, nullptr);
    EXPECT_EQ(api.cos(0.0), 1.0);
    Driver_Library_Unload(api);
    EXPECT_EQ(api.library, nullptr);
    EXPECT_EQ(api.cos, nullptr);
}

TEST_F(Family_Load, ARequiredEntryPointMissingStillRefusesTheLibraryByName) {
    // An optional one missing before it changes neither the refusal nor
    // the name in it.
    Required_Api api;
    std::string text;
    bool entry_point_missing = false;
    EXPECT_FALSE(Driver_Library_Load("libm.so.6", api, text, &entry_point_missing));
    EXPECT_EQ(text, "libm.so.6: entry point qor_missing_required not found");
    EXPECT_TRUE(entry_point_missing);
    EXPECT_EQ(api.library, nullptr);
    EXPECT_EQ(api.cos, nullptr);
    EXPECT_EQ(api.sin, nullptr);
    // The name the texts give may differ from the file loaded.
    EXPECT_FALSE(Driver_Library_Load("libm.so.6", api, text, nullptr, "shown.so"));
    EXPECT_EQ(text, "shown.so: entry point qor_missing_required not found");
}

}  // namespace
