// The CAN start phase of the real program against qorsim and the stand-in.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "support/qorsim_harness.h"

namespace {

Process_Result Run_Flasher(const Qorsim* sim, bool with_library, const Temp_Dir& dir,
                           std::vector<std::string> extra = {}) {
    Process_Options o;
    o.args = {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"), "/BAUDRATE", "250k",
              "/LNGID", "2"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "LD_LIBRARY_PATH", "QORSIM"};
    if (with_library) o.env["LD_LIBRARY_PATH"] = Lib_Dir();
    if (sim) o.env["QORSIM"] = sim->Address();
    o.timeout_ms = 30000;
    return Run_Process(Bin_Path("qorflash"), o);
}

TEST(Can_Start, OpensThePcanBasicChannelAndGoesOnToTheWorkPhase) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 250k\n[pcanbasic]\nchannels = 51\n");
    ASSERT_TRUE(sim.ok());
    Process_Result r = Run_Flasher(&sim, true, dir);
    EXPECT_NE(r.out.find("CAN interface started with 250k ...\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ATTENTION"), std::string::npos) << r.out;
    // The work phase follows: a SCAN of an empty bus.
    EXPECT_NE(r.out.find("SCAN started with 1FFFFFFX, 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 16) << r.out;
}

TEST(Can_Start, WithoutTheLibraryEndsWith21NamingTheFile) {
    Temp_Dir dir;
    Process_Result r = Run_Flasher(nullptr, false, dir);
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_NE(r.out.find("Error while initializing CAN interface\r\nThe libpcanbasic.so is "
                         "currently in use or not available."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos);
}

TEST(Can_Start, FailedOpenEndsWith21AndTheReason) {
    Temp_Dir dir;
    Qorsim sim("[pcanbasic]\noccupied = 41 51\n");
    ASSERT_TRUE(sim.ok());
    Process_Result r = Run_Flasher(&sim, true, dir);
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_NE(r.out.find("All PCAN channels are busy! CAN functionality is deactivated."),
              std::string::npos)
        << r.out;
}

TEST(Can_Start, WithoutItsLibraryEachKindEndsWith21NamingItsFile) {
    const std::pair<const char*, const char*> kinds[] = {
        {"0", "libpcan_usb.so"}, {"2", "libsieca132.so"}, {"3", "libpcan_pci.so"}};
    for (const auto& [kind, file] : kinds) {
        Temp_Dir dir;
        Process_Result r = Run_Flasher(nullptr, false, dir, {"/INTERFACE", kind});
        EXPECT_EQ(r.exit_code, 21) << kind << r.out;
        EXPECT_NE(r.out.find(std::string("Error while initializing CAN interface\r\nThe ") + file +
                             " is currently in use or not available."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
    }
}

}  // namespace

// A server that takes the connection and never greets: the CAN start waits
// out its greeting time and fails. Ctrl-C in that wait is the run's end.
TEST(Can_Start, CtrlCWhileTheChannelOpensEndsWith128) {
    Silent_Listener listener;
    ASSERT_TRUE(listener.ok());
    const std::string server = listener.Address();

    Temp_Dir dir;
    Process_Options o;
    o.args = {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"), "/INTERFACE", "10",
              "/CANSERVER", server, "/LNGID", "2"};
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE"};
    o.timeout_ms = 30000;
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
    // The connection is taken and left silent: Ctrl-C comes once the program
    // has connected, while it waits for the greeting.
    ASSERT_TRUE(listener.Accept(60000)) << "qorflash did not connect";
    c.Signal(SIGINT);
    Process_Result r = c.Wait(30000);
    EXPECT_EQ(r.exit_code, 128) << r.out;
    EXPECT_NE(r.out.find("Ctrl-C pressed."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << r.out;
}
