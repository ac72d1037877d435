// Loading the Sontheim and light-driver libraries: every entry point is
// resolved at once, and a library without them is refused by name.

#include <gtest/gtest.h>

#include "can/pcan_light.h"
#include "can/sontheim.h"
#include "support/english_texts.h"

namespace {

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

}  // namespace
