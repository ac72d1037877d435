#include <gtest/gtest.h>

#include "app/app.h"
#include "support/test_env.h"
#include "support/writable_state.h"

TEST(VersionTextTest, DropsATrailingZeroPart) {
    EXPECT_EQ(VersionText("V1.37.11"), "V1.37.11");
    EXPECT_EQ(VersionText("V1.37.0"), "V1.37");
    EXPECT_EQ(VersionText("V1.0"), "V1.0");
    EXPECT_EQ(VersionText("V2"), "V2");
}

TEST(ExitCodeTextTest, EveryCodeOfTheTable) {
    Test_Env env;
    struct Case {
        int16_t code;
        std::string text;
    } cases[] = {
        {0, "Flash process successfully finished"},
        {1, "Error while programming / aborted"},
        {2, "Program aborted\r\nD"},  // the reason of an unexpected failure
        {16, "No module found after SCAN\r\nCheck /BAUDRATE (now 250k) and /BL_ID (now 7FX) against the "
             "modules' settings, the bus's termination (120 ohm at each end) and the modules' power supply."},
        {17, "Timeout on SCAN\r\nD"},  // the memory read that failed
        {18, "During SCAN more than one module was found. Either connect only one module or "
             "program all found modules with parameter /MODULE _ALL."},
        {21, "Error while initializing CAN interface\r\nD"},
        {22, "Error while sending CAN message"},
        {26, "Error while reading s19 file: D"},
        {32, "s19 file not found: D"},
        {33, "/BL_ID has no 'X' or more than one 'X'"},
        {34, "/BL_ID has wrong format"},
        {36, "/BAUDRATE D invalid\r\nValid names: 10k, 20k, 33k, 50k, 83k, 100k, 125k, 250k, 500k, 800k, "
             "1000k, user-def"},
        {38, "/MODULE has an invalid parameter: D"},
        {48, "/S19_FILE not specified"},
        {49, "/BL_ID not specified"},
        {50, "/BL_ID_NIBBLE not specified"},
        {51, "/BAUDRATE not specified"},
        {52, "Command unknown: D"},
        {53, "Command NEXT unknown: D"},
        {64, "Script file not found: D"},
        {65, "Error while reading script file: D"},
        {69, "Script log invalid (no folder or no txt file)"},
        {70, "Error while writing log file"},
        {71, "During script process an error occured (see logfile log.txt)"},
#if defined(_WIN32)
        {80, "Specified interface invalid (valid 0-3, 5, 8, 10)"},
#else
        {80, "Specified interface invalid (valid 0-3, 5, 8, 9, 10)"},
#endif
        {81, "Netname not found: D"},
        {82, "PCAN-Basic net handle invalid (0x00-0x62)"},
        {85, "Sontheim netnumber invalid (0-1000)"},
        {88, "Specified Vector channel index invalid (0-63)"},
        {89, "Error during reading Vector interface configuration:\r\nD"},
        {90, "No Vector interfaces found"},
        {91, "The specified Vector channel index D couldn't be found. Possible are index numbers 0,1."},
        {92, "At specified Vector channel index D no CAN CAP is connected. Possible are the index "
             "numbers 0,1."},
        {112, "IO-DEF - database not found: D"},
        {117, "/IO_DEF_NAME not specified"},
        {118, "/LIB_VERSION not specified"},
        {119, "LIB_VERSION not numeric: D"},
        {122, "Error while writing S0 lines to s19 file"},
        {128, "User abort"},
        {144, "D"},
        {3, "Error text not found!"},
        {145, "Error text not found!"},
        {-1, "Error text not found!"},
    };
    // The settings of the run the 16 names.
    Settings_Writable().BaudRate = 0x011C;
    Settings_Writable().BootloaderID = 0x7F0;
    Settings_Writable().BootloaderIDExt = 0;
    Settings_Writable().BootloaderIDNibble = 0;
    for (const Case& c : cases) {
        std::string detail = c.code == 0 ? "Flash process" : "D";
        EXPECT_EQ(ExitCodeText(c.code, detail, "0,1"), c.text) << c.code;
    }
}

TEST(FinishTest, NegativeResultShowsFFFF) {
    Test_Env env;
    EXPECT_EQ(Finish(-1, "x", ""), -1);
    EXPECT_EQ(env.out, "\r\nProgramm finshed: 0xFFFF (-1): Error text not found!\r\n"
                       "\r\nEnter /? for further help\r\n");
}

TEST(FinishTest, SuccessNamesTheJob) {
    Test_Env env(1);
    EXPECT_EQ(Finish(0, "", ""), 0);
    EXPECT_EQ(env.out, "\r\nProgramm beendet: 0x0 (0): Flashvorgang erfolgreich beendet\r\n");
    env.out.clear();
    Settings_Writable().ScriptFile = "line.txt";
    Finish(0, "", "");
    EXPECT_EQ(env.out, "\r\nProgramm beendet: 0x0 (0): Script erfolgreich beendet\r\n");
}
