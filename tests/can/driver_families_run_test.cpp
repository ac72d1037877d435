// The whole program over the Sontheim and PCAN light stand-ins: downloads
// end to end and the start phase's failures.

#include <gtest/gtest.h>

#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

// An HCS08 file of n data records of 16 bytes from 1900h.
std::string Hcs08_File(int n) {
    std::string s = "S00600004844521B\r\n";
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> data(16);
        for (int k = 0; k < 16; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 7 + k);
        s += Srec("S1", 0x1900 + 16 * static_cast<uint32_t>(i), data) + "\r\n";
    }
    return s + "S9030000FC\r\n";
}

struct Kind_Case {
    const char* kind;
    const char* extra_name;  // one more argument pair, or nullptr
    const char* extra_value;
    // The stand-ins' folder under the library folder, or nullptr: the
    // versions without a receive-event entry point.
    const char* library_folder = nullptr;
};

class Family_Download : public ::testing::TestWithParam<Kind_Case> {};

TEST_P(Family_Download, ModuleFlashEqualsTheFile) {
    const Kind_Case& c = GetParam();
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n",
               {"--dump", dir.File("dump")});
    ASSERT_TRUE(sim.ok());
    const std::string file = dir.Write("app.s19", Hcs08_File(48));
    std::vector<std::string> args = {"/S19_FILE", file, "/BAUDRATE", "250k",
                                     "/INTERFACE", c.kind, "/LNGID", "2"};
    if (c.extra_name) {
        args.push_back(c.extra_name);
        args.push_back(c.extra_value);
    }
    Process_Options options = Flasher_Options(sim, args);
    if (c.library_folder) options.env["LD_LIBRARY_PATH"] = Lib_Dir() + "/" + c.library_folder;
    Process_Result r = Run_Process(Bin_Path("qorflash"), options);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("CAN interface started with 250k ...\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ATTENTION"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
    ASSERT_TRUE(sim.Stop());
    Process_Options o;
    o.args = {dir.File("dump/4242.flash.s19"), file, "-crop", "0x1900", "0xBE00"};
    EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << Read_File(dir.File("dump/4242.flash.s19"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Family_Download,
                         ::testing::Values(Kind_Case{"0", nullptr, nullptr},
                                           Kind_Case{"2", nullptr, nullptr},
                                           Kind_Case{"2", "/SH_NETNUMBER", "22"},
                                           Kind_Case{"3", nullptr, nullptr},
                                           Kind_Case{"0", nullptr, nullptr, "no-receive-event"},
                                           Kind_Case{"2", nullptr, nullptr, "no-receive-event"}),
                         [](const auto& info) {
                             return std::string("Kind") + info.param.kind +
                                    (info.param.extra_name ? "Net22" : "") +
                                    (info.param.library_folder ? "WithoutReceiveEvent" : "");
                         });

// A CAN_READ of one second on a silent bus: on the driver's receive event
// the program sleeps through it; without one it wakes every millisecond.
TEST(Family_Receive_Event, AWaitSleepsOnTheEventWhereTheLibraryHasOne) {
    struct Case {
        const char* kind;
        const char* library_folder;  // nullptr: the stand-ins with the event
        bool event;
    };
    const Case cases[] = {{"0", nullptr, true},
                          {"3", nullptr, true},
                          {"2", nullptr, true},
                          {"0", "no-receive-event", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind + (c.library_folder ? " without event" : ""));
        Temp_Dir dir;
        Qorsim sim("[bus]\nbitrate = 250k\n");
        ASSERT_TRUE(sim.ok());
        // Polling in 1 ms steps wakes about 5000 times in 5 s on an idle
        // machine; it must still wake more than 300 times when a busy machine
        // stretches each step to 15 ms.
        const std::string script =
            dir.Write("read.txt", std::string("CAN_READ ") + (c.event ? "1000" : "5000") + ",456h,0,1,0xAA\r\n");
        Process_Options options = Flasher_Options(
            sim, {"/SCRIPT", script, "/BAUDRATE", "250k", "/INTERFACE", c.kind, "/LNGID", "2"});
        if (c.library_folder) options.env["LD_LIBRARY_PATH"] = Lib_Dir() + "/" + c.library_folder;
        const Process_Result r = Run_Process(Bin_Path("qorflash"), options);
        EXPECT_NE(r.out.find("Timeout at CAN_READ"), std::string::npos) << r.out;
        // On the event a handful of wake-ups, plus the program's own start
        // and end.
        if (c.event)
            EXPECT_LT(r.voluntary_switches, 150) << r.out << r.voluntary_switches;
        else
            EXPECT_GT(r.voluntary_switches, 300) << r.out << r.voluntary_switches;
    }
}

struct Start_Failure {
    const char* name;
    std::vector<std::string> args;
    const char* variable;  // a stand-in setting, or nullptr
    const char* value;
    const char* text;
};

TEST(Family_Start, FailuresEndWith21AndTheirText) {
    const Start_Failure cases[] = {
        {"Sontheim83k", {"/BAUDRATE", "83k", "/INTERFACE", "2"}, nullptr, nullptr,
         "Sontheim-Adapter Error Init: -107 (Currently not used / reserved.)"},
        {"SontheimNetMissing", {"/INTERFACE", "2", "/SH_NETNUMBER", "105"}, nullptr, nullptr,
         "Sontheim-Adapter Error Init: -17 (Net is not available. Maybe hardware is unplugged.)"},
        {"UsbMissing", {"/INTERFACE", "0"}, "QORSIM_PCAN_USB_PRESENT", "0",
         "The CAN interface is busy or not connected! Check whether the status LED is active and "
         "whether the interface is installed correctly in the device manager."},
        {"PciBusy", {"/INTERFACE", "3"}, "QORSIM_PCAN_PCI_STATUS", "0x10000",
         "The CAN interface is busy or not connected!"},
    };
    Qorsim sim("[bus]\nbitrate = 125k\n");
    ASSERT_TRUE(sim.ok());
    for (const Start_Failure& c : cases) {
        Temp_Dir dir;
        std::vector<std::string> args = {"/S19_FILE", dir.Write("app.s19", Small_Hcs08_S19()),
                                         "/LNGID", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process_Options o = Flasher_Options(sim, args);
        if (c.variable) o.env[c.variable] = c.value;
        o.timeout_ms = 30000;
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 21) << c.name << r.out;
        EXPECT_NE(r.out.find(std::string("Error while initializing CAN interface\r\n") + c.text),
                  std::string::npos)
            << c.name << r.out;
        EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << c.name;
    }
}

}  // namespace
