// The whole program over the Sontheim and PCAN light stand-ins: downloads
// end to end and the start phase's failures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/candump_log.h"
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

bool Flash_Equals_File(const std::string& dump, const std::string& file) {
    Process_Options o;
    o.args = {dump, file, "-crop", "0x1900", "0xBE00"};
    return Run_Process("/usr/bin/srec_cmp", o).exit_code == 0;
}

// A Sontheim library that answers a read of an empty queue with success and
// a count of 0: that is no frame, with canReadNoWait as with canRead alone.
// Taken for a frame, every such read was a phantom frame 000 in the trace,
// and the run loop spun on them.
TEST(Family_Empty_Read, SuccessWithCountZeroIsNoFrame) {
    for (const char* folder : {"", "no-receive-event"}) {
        SCOPED_TRACE(*folder ? "canRead only" : "with canReadNoWait");
        double cpu_s[2] = {};
        for (const bool empty_is_success : {false, true}) {
            SCOPED_TRACE(empty_is_success ? "empty read: 0, count 0" : "empty read: -1, count 0");
            Temp_Dir dir;
            Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n",
                       {"--dump", dir.File("dump"), "--log", dir.File("bus.log")});
            ASSERT_TRUE(sim.ok());
            const std::string file = dir.Write("app.s19", Hcs08_File(48));
            Process_Options o = Flasher_Options(sim, {"/S19_FILE", file, "/BAUDRATE", "250k", "/INTERFACE", "2",
                                                      "/LNGID", "2", "/TRACE", dir.File("run.log")});
            if (*folder) o.env["LD_LIBRARY_PATH"] = Lib_Dir() + "/" + folder;
            if (empty_is_success) o.env["QORSIM_SIECA_EMPTY_READ"] = "0";
            const Process_Result r = Run_Process(Bin_Path("qorflash"), o);
            cpu_s[empty_is_success] = r.cpu_s;
            EXPECT_EQ(r.exit_code, 0) << r.out;
            ASSERT_TRUE(sim.Stop());
            EXPECT_TRUE(Flash_Equals_File(dir.File("dump/4242.flash.s19"), file));
            EXPECT_TRUE(Trace_Matches_Bus(Read_File(dir.File("run.log")), Read_File(dir.File("bus.log")),
                                          kProgramIds));
        }
        // Behaviour, not speed: the phantom frames kept a core busy for the
        // whole run; without them the run costs what the other one does. The
        // margin covers the noise of a loaded machine in small CPU times.
        EXPECT_LE(cpu_s[1], 2 * cpu_s[0] + 0.3) << "CPU seconds: " << cpu_s[1] << " against " << cpu_s[0];
    }
}

// A library that takes the receive event and never signals it: the first
// wait that runs out with a frame in the queue shows it, and the channel is
// polled in 1 ms steps from then on. Before, every wait slept its whole
// time-out while the answers lay in the queue, and the SCAN ended 17.
TEST(Family_Receive_Event, AnEventThatNeverFiresStillDownloads) {
    Temp_Dir registry_dir;
    const std::string registry = registry_dir.Write(
        "registry.txt",
        "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\PCAN_USB\\Net1=MyNet,1,0x011C,10,0\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"kind 0", {"/INTERFACE", "0"}},
        {"kind 1", {"/INTERFACE", "1", "/DEVICENAME", "PCAN_USB", "/NETNAME", "MyNet"}},
        {"kind 5", {"/INTERFACE", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long long wall_ms[2] = {};
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(silent ? "event never signalled" : "sound event");
            Temp_Dir dir;
            Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n", {"--dump", dir.File("dump")});
            ASSERT_TRUE(sim.ok());
            const std::string file = dir.Write("app.s19", Hcs08_File(48));
            std::vector<std::string> args = {"/S19_FILE", file, "/BAUDRATE", "250k", "/LNGID", "2"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            Process_Options o = Flasher_Options(sim, args);
            o.env["QOR_REGISTRY_FILE"] = registry;
            if (silent) o.env["QORSIM_RECEIVE_EVENT_SILENT"] = "1";
            const auto started = std::chrono::steady_clock::now();
            const Process_Result r = Run_Process(Bin_Path("qorflash"), o);
            wall_ms[silent] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
            ASSERT_TRUE(sim.Stop());
            EXPECT_TRUE(Flash_Equals_File(dir.File("dump/4242.flash.s19"), file));
        }
        // Noticing costs one wait that runs out (at most an exchange's
        // 500 ms) and 1 ms of latency per frame afterwards. Not noticing
        // costs a whole time-out per frame (over 10 s here, and a failed
        // SCAN). Three times the sound run plus 2 s leaves room for a
        // loaded machine; the exit code above is the main proof.
        EXPECT_LE(wall_ms[1], 3 * wall_ms[0] + 2000) << wall_ms[1] << " ms against " << wall_ms[0] << " ms";
    }
}

// PCAN-Basic, the default kind, reports an unplugged adapter by answering
// "illegal hardware" on the channel: the bus process killed amid the second
// module's records ends the /MODULE ALL run at once with the lost channel
// (21), as socketcand does, instead of every remaining module waiting out
// its 20 s stage.
TEST(Family_Lost, AnUnpluggedPcanBasicAdapterEndsModuleAllWith21AtOnce) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 250k\n[module a]\nserial = 0x01000011\n"
               "[module b]\nserial = 0x01000012\nfault_phase = records\nfault_in_phase = kill\n"
               "[module c]\nserial = 0x01000013\n");
    ASSERT_TRUE(sim.ok());
    const std::string file = dir.Write("app.s19", Hcs08_File(8));
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", file, "/BAUDRATE", "250k", "/MODULE", "ALL", "/LNGID", "2"});
    o.env["QOR_STANDIN_TRACE"] = dir.File("channel.trace");
    const auto started = std::chrono::steady_clock::now();
    const Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exit_code, 21) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x15 (21): Connection to the CAN interface lost\r\n"
                         "Hardware handle is invalid"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("TIMEOUT"), std::string::npos) << r.out;
    // One stage time-out is 20 s; the loss is seen at the next read.
    EXPECT_LT(elapsed_ms, 10000) << r.out;
    // The channel it opened is closed all the same.
    const std::string trace = Read_File(dir.File("channel.trace"));
    const std::string closed = "CAN_Uninitialize 51\n";
    ASSERT_GE(trace.size(), closed.size()) << trace;
    EXPECT_EQ(trace.substr(trace.size() - closed.size()), closed) << trace;
}

// A second node floods the bus with the lowest-priority identifier,
// 1FFFFFFF, as fast as the bus takes it. Every frame of the download and
// every answer has a lower identifier and wins arbitration, as on a real
// bus: the download goes through, only the bus's idle time is taken.
TEST(Bus_Flood, ADownloadWinsArbitrationOverAFloodOfLowPriorityFrames) {
#if defined(__SANITIZE_ADDRESS__)
    // Every flood frame reaches the program (the adapter filters nothing);
    // a sanitized build on a busy machine cannot read a full bus's frames
    // as fast as they come, which says nothing of the arbitration shown here.
    GTEST_SKIP() << "a full bus outpaces a sanitized build";
#endif
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n",
               {"--dump", dir.File("dump"), "--log", dir.File("bus.log")});
    ASSERT_TRUE(sim.ok());
    Bus_Client flood(sim.port());
    ASSERT_TRUE(flood.ok());
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += "< send 1FFFFFFF 8 FF FF FF FF FF FF FF FF >";
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        // Sends block while qorsim holds the client back: the bus is full.
        while (!stop && flood.Send_Text(batch)) {
        }
    });
    // The flood is on the bus before the program starts.
    Bus_Client watcher(sim.port());
    Bus_Message seen;
    const bool flooding = watcher.Next_Frame(seen, 5000) && seen.id == "1FFFFFFF";
    const std::string file = dir.Write("app.s19", Hcs08_File(48));
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", file, "/BAUDRATE", "250k", "/LNGID", "2"});
    o.timeout_ms = 60000;
    const Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    stop = true;
    flood.Stop_Sending();
    flooder.join();
    ASSERT_TRUE(flooding);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
    ASSERT_TRUE(sim.Stop());
    EXPECT_TRUE(Flash_Equals_File(dir.File("dump/4242.flash.s19"), file));
    // The flood went on during the download: frames of it lie between the
    // program's first and last frame on the bus.
    const std::string log = Read_File(dir.File("bus.log"));
    const size_t first = log.find("1FFFFFF1#"), last = log.rfind("1FFFFFF3#");
    ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(log.find("1FFFFFFF#", first), std::string::npos);
    EXPECT_LT(log.find("1FFFFFFF#", first), last);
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
