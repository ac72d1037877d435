// Scripts run end to end on the real program against simulated modules:
// selection, downloads, settings, EEPROM, frames, waits, the log file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/can_frames.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

struct Script_Setup {
    Temp_Dir dir;
    std::unique_ptr<Qorsim> sim;

    explicit Script_Setup(const std::string& config) {
        sim = std::make_unique<Qorsim>(config, std::vector<std::string>{"--dump", dir.File("dump")});
    }
    Process_Result Run(const std::string& script, std::vector<std::string> extra = {}) {
        dir.Write("line.txt", script);
        std::vector<std::string> args = {"/SCRIPT", dir.File("line.txt"), "/LNGID", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        Process_Options o = Flasher_Options(*sim, args);
        o.cwd = dir.path();
        return Run_Process(Bin_Path("qorflash"), o);
    }
    std::string Eeprom(uint32_t serial) {
        sim->Stop();
        return Read_File(dir.File("dump/" + std::to_string(serial) + ".eeprom.bin"));
    }
};

std::string Tail(const std::string& out, size_t n) { return out.size() > n ? out.substr(out.size() - n) : out; }

const std::string kSuccessTail =
    "\r\nScript successfully finished.\r\n\r\nProgramm finshed: 0x0 (0): Script successfully finished\r\n";
const std::string kFailureTail =
    "\r\nProgramm finshed: 0x47 (71): During script process an error occured (see logfile log.txt)\r\n"
    "\r\nEnter /? for further help\r\n";

std::string Hcs08_File() {
    std::string s = S0_Line("app") + "\r\n";
    for (uint32_t i = 0; i < 4; ++i) s += Srec_Fill("S1", 0x1900 + 16 * i, 16, static_cast<uint8_t>(i)) + "\r\n";
    return s + "S9030000FC\r\n";
}

}  // namespace

TEST(ScriptRun, ModuleSelectByDeviceTypePrefersTheFirstValue) {
    const std::string modules = "[bus]\nbitrate = 125k\n[module a]\nserial = 0x22000001\n"
                                "[module b]\nserial = 0x0C900000\n[module c]\nserial = 0x0C000005\n";
    for (bool with_type_12 : {true, false}) {
        Script_Setup s(with_type_12 ? modules
                                    : "[bus]\nbitrate = 125k\n[module a]\nserial = 0x22000001\n"
                                      "[module b]\nserial = 0x05000002\n");
        Process_Result r = s.Run("SCAN_ALL\nMODULE_SELECT GTN=12,34\nWRITE_MODULE_NAME picked\n");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // Among modules of type 12 the last in the list wins.
        const uint32_t chosen = with_type_12 ? 0x0C900000u : 0x22000001u;
        EXPECT_EQ(s.Eeprom(chosen).substr(0x7F, 6), "picked") << r.out;
    }
}

// Scripts that fail at one line: the run ends with 71 and the failure's
// tail, the line's reason is printed, and nothing after the failing line
// runs.
struct Failing_Script {
    const char* name;
    std::string config;
    std::string script;
    std::string reason;
    // Text a run that stopped at the failure never prints ("": no check).
    std::string never;
};

void PrintTo(const Failing_Script& c, std::ostream* os) { *os << c.name; }

class ScriptFails : public ::testing::TestWithParam<Failing_Script> {};

TEST_P(ScriptFails, EndsWith71AndTheReason) {
    const Failing_Script& c = GetParam();
    Script_Setup s(c.config);
    Process_Result r = s.Run(c.script);
    EXPECT_EQ(r.exit_code, 71) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    if (!c.never.empty()) {
        EXPECT_EQ(r.out.find(c.never), std::string::npos) << r.out;
    }
    EXPECT_EQ(Tail(r.out, kFailureTail.size()), kFailureTail);
}

INSTANTIATE_TEST_SUITE_P(
    ScriptRun, ScriptFails,
    ::testing::Values(
        Failing_Script{"ModuleSelectNotFound",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 0x05000002\ndesignation = Door\n"
                       "module_name = left\n",
                       "SCAN_ALL\nMODULE_SELECT BEZEICHNUNG=Seat,\"Rear Seat\"\nWAIT 0\n",
                       "Bezeichnung Seat,Rear Seat not found.\r\nModule has DTN=5, Description=Door, "
                       "Modulename=left\r\n",
                       "WAIT 0"},
        Failing_Script{"ScanWhoseMemoryReadsFail",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_refuse_read = 1\n",
                       "SCAN_ALL\nWAIT 0\n",
                       "Error at index 0 (SCAN_ALL): Timeout while reading from EEPROM "
                       "(1FFFFFF1h L:5   20 03 00 20 08)\r\n",
                       "WAIT 0"},
        // Every answer but the SCAN's 450 ms late: the module is read, but
        // after the SCAN's 2000 ms, as a /S19_FILE run ends it with 17. The
        // script must not go on as if a module had been found and chosen.
        Failing_Script{"ScanWhoseTimeRunsOut",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_answer_delay_ms = 450\n",
                       "SCAN_ALL\nWAIT 0\n", "Error at index 0 (SCAN_ALL): Timeout on SCAN\r\n", "WAIT 0"},
        Failing_Script{"RefusedModuleNameWrite",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_write_error = 22\n",
                       "SCAN_ALL\nWRITE_MODULE_NAME \"rear door\"\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        // A module that answers the access request twice and then refuses
        // the data: the spare answer is not the data's acknowledgement.
        Failing_Script{"WriteBaudRefusedAfterADoubledAccessAnswer",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_double_access_answers = 1\n"
                       "fault_write_error = 22\n",
                       "SCAN_ALL\nWRITE_BAUD 125k\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        Failing_Script{"WriteBlIdRefusedAfterADoubledAccessAnswer",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_double_access_answers = 1\n"
                       "fault_write_error = 22\n",
                       "SCAN_ALL\nWRITE_BL_ID 7FX\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        Failing_Script{"WriteHwBlRefusedAfterADoubledAccessAnswer",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_double_access_answers = 1\n"
                       "fault_write_error = 22\n",
                       "SCAN_ALL\nWRITE_HW_BL 2,5\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        Failing_Script{"WriteModuleNameRefusedAfterADoubledAccessAnswer",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_double_access_answers = 1\n"
                       "fault_write_error = 22\n",
                       "SCAN_ALL\nWRITE_MODULE_NAME \"rear door\"\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        Failing_Script{"EepromWriteRefusedAfterADoubledAccessAnswer",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_double_access_answers = 1\n"
                       "fault_write_error = 22\n",
                       "SCAN_ALL\nEEPROM_WRITE 10,INT16,-1,0x1234\n",
                       "ERR_PROTECT - Protection error is detected.", "Script successfully finished"},
        Failing_Script{"FastBootloaderBaudNeedsVersion20OnHcs08",
                       "[bus]\nbitrate = 125k\n[module a]\nserial = 9\nversion = 19\n",
                       "SCAN_ALL\nWRITE_BAUD 1000k\nWAIT 0\n",
                       "You can set a bootloader baudrate of 800kbit or 1Mbit only since bootloader "
                       "version > 20.19.\r\n",
                       "WAIT 0"},
        // The bus and its module run at 250k; the program starts at 125k:
        // the first SCAN finds the module, the one after the reset does not.
        Failing_Script{"BaudChangesTheChannelAndResetSettingsRestoresIt",
                       "[bus]\nbitrate = 250k\n[module a]\nserial = 9\n",
                       "BAUD 250k\nSCAN_ALL\nRESET_SETTINGS\nSCAN_ALL\n",
                       "SCAN_ALL\r\nRESET_SETTINGS\r\nSCAN_ALL\r\nError at index 3 (SCAN_ALL): No module "
                       "found\r\n",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptRun, DownloadAllFlashesEveryModule) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 300\n[module b]\nserial = 100\n"
                   "[module c]\nserial = 200\n");
    s.dir.Write("app.s19", Hcs08_File());
    Process_Result r = s.Run("SCAN_ALL\nDOWNLOAD app.s19,ALL\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Starting download to module 1 / 3 (S/N 100)\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download successful\r\nStarting download to module 2 / 3 (S/N 200)\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Download successful\r\nStarting download to module 3 / 3 (S/N 300)\r\n"),
              std::string::npos);
    EXPECT_EQ(Tail(r.out, kSuccessTail.size()), kSuccessTail);
    s.sim->Stop();
    for (uint32_t serial : {100u, 200u, 300u}) {
        Process_Options o;
        o.args = {s.dir.File("dump/" + std::to_string(serial) + ".flash.s19"), s.dir.File("app.s19"),
                  "-crop", "0x1900", "0xBE00"};
        EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << serial;
    }
}

// The module with the lowest serial number answers the SCAN late: a script
// finds it by its own designation and programs all three modules.
TEST(ScriptRun, ALateScanAnswerIsSelectedAndProgrammedLikeTheOthers) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module late]\nserial = 100\nscan_delay_ms = 250\ndesignation = Gate\n"
                   "[module b]\nserial = 200\ndesignation = Door\n[module c]\nserial = 300\ndesignation = Seat\n");
    s.dir.Write("app.s19", Hcs08_File());
    Process_Result r =
        s.Run("SCAN_ALL\nMODULE_SELECT BEZEICHNUNG=Gate\nWRITE_MODULE_NAME picked\nDOWNLOAD app.s19,ALL\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Download successful\r\nStarting download to module 3 / 3 (S/N 300)\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(s.Eeprom(100).substr(0x7F, 6), "picked") << r.out;
    for (uint32_t serial : {100u, 200u, 300u}) {
        Process_Options o;
        o.args = {s.dir.File("dump/" + std::to_string(serial) + ".flash.s19"), s.dir.File("app.s19"),
                  "-crop", "0x1900", "0xBE00"};
        EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << serial;
    }
}

TEST(ScriptRun, DownloadPathsTakeEitherSeparator) {
    // A plain script and an s19 file's script section, each with "\" and
    // with "/"; the run's working directory holds "sub dir".
    struct Case {
        bool in_s19;
        std::string line;
    } cases[] = {
        {false, "DOWNLOAD \"sub dir\\app.s19\",ALL"},
        {false, "DOWNLOAD \"sub dir/app.s19\",ALL"},
        {true, "DOWNLOAD sub dir\\app.s19,ALL"},
        {true, "DOWNLOAD sub dir/app.s19,ALL"},
    };
    for (const Case& c : cases) {
        Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 5\n");
        ASSERT_EQ(mkdir(s.dir.File("sub dir").c_str(), 0755), 0);
        s.dir.Write("sub dir/app.s19", Hcs08_File());
        Process_Result r;
        if (c.in_s19) {
            const std::string holder =
                s.dir.Write("holder.s19", S0_Line("QOR-Script>>>SCAN_ALL;" + c.line) + "\r\nS9030000FC\r\n");
            Process_Options o = Flasher_Options(*s.sim, {"/SCRIPT", holder, "/LNGID", "2"});
            o.cwd = s.dir.path();
            r = Run_Process(Bin_Path("qorflash"), o);
        } else {
            r = s.Run("SCAN_ALL\n" + c.line + "\n");
        }
        EXPECT_EQ(r.exit_code, 0) << c.line << "\n" << r.out;
        s.sim->Stop();
        Process_Options o;
        o.args = {s.dir.File("dump/5.flash.s19"), s.dir.File("sub dir/app.s19"), "-crop", "0x1900", "0xBE00"};
        EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << c.line;
    }
}

TEST(ScriptRun, DownloadWithoutSelectionAfterTwoModulesFails) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 1\n[module b]\nserial = 2\n");
    s.dir.Write("app.s19", Hcs08_File());
    Process_Result r = s.Run("SCAN_ALL\nDOWNLOAD app.s19\n");
    EXPECT_EQ(r.exit_code, 71) << r.out;
    EXPECT_NE(r.out.find("Error: Overall found 2 module(s) found. For command DOWNLOAD the module has to "
                         "be selected by MODULE_SELECT or the suffix ',ALL' has to be added to DOWNLOAD "
                         "command\r\n"),
              std::string::npos)
        << r.out;
    // The failure wrote the default log file in the working directory.
    EXPECT_NE(Read_File(s.dir.File("log.txt")).find("Error: Overall found 2"), std::string::npos);
}

TEST(ScriptRun, SettingsWritesLandInTheModule) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 9\n");
    Process_Result r = s.Run("SCAN_ALL\nWRITE_BL_ID 7FX\nWRITE_BAUD 125k\nWRITE_HW_BL 2,5\n"
                             "WRITE_MODULE_NAME \"rear door\"\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string eeprom = s.Eeprom(9);
    ASSERT_EQ(eeprom.size(), 4096u);
    EXPECT_EQ(eeprom.substr(0x5F, 6), std::string("\x00\x00\x00\x07\xF0\x08", 6));
    EXPECT_EQ(eeprom.substr(0x5B, 2), "\xFA\x05");
    EXPECT_EQ(eeprom.substr(0x57, 2), "\xDA\x25");
    EXPECT_EQ(eeprom.substr(0x7F, 30), "rear door" + std::string(21, ' '));
}

TEST(ScriptRun, OutOfMemoryEndsWithItsResultLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address space limit cannot be combined with the address sanitizer's shadow memory";
#endif
    // Within the line count and length a script may have, but more text
    // than the address space limit lets the table hold (it holds the text
    // itself and little more).
    Script_Setup s("[bus]\nbitrate = 125k\n");
    const std::string line = "SHOW_MESSAGE " + std::string(200, 'x') + "\r\n";
    std::string script;
    script.reserve(900000 * line.size());
    for (int i = 0; i < 900000; ++i) script += line;
    const std::string path = s.dir.Write("big.txt", script);
    Process_Options o = Flasher_Options(*s.sim, {"-c", "ulimit -v 150000 && exec \"$0\" \"$@\"", Bin_Path("qorflash"),
                                                 "/SCRIPT", path, "/LNGID", "2"});
    o.cwd = s.dir.path();
    Process_Result r = Run_Process("/bin/bash", o);
    EXPECT_EQ(r.exit_code, 2) << Tail(r.out, 400);
    EXPECT_NE(r.out.find("\r\nProgramm finshed: 0x2 (2): Program aborted\r\nout of memory\r\n"), std::string::npos)
        << Tail(r.out, 400);
}

TEST(ScriptRun, EepromReadAndWrite) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 9\neeprom.000A = 0AFF\n");
    Process_Result r = s.Run("SCAN_ALL\nEEPROM_READ MASTER,10,2\nEEPROM_WRITE 10,INT16,-1,0x1234\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\nAddress 000Ah: 0A FF \r\n"), std::string::npos) << r.out;
    EXPECT_EQ(s.Eeprom(9).substr(522, 4), "\xFF\xFF\x12\x34");
}

TEST(ScriptRun, CanWriteAndCanRead) {
    Script_Setup s("[bus]\nbitrate = 125k\n[responder echo]\nmatch = 123#0102\nreply = 456#010203FF\n"
                   "delay_ms = 20\n");
    Process_Result r = s.Run("CAN_WRITE 0x123,0,2,1,2\nCAN_READ 30000,456h,0,2,1,2\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Tail(r.out, kSuccessTail.size()), kSuccessTail);

    r = s.Run("CAN_WRITE 0x123,0,2,1,2\nCAN_READ 300,456h,0,2,9,9\n");
    EXPECT_EQ(r.exit_code, 71) << r.out;
    EXPECT_NE(r.out.find("Timeout at CAN_READ - index 1\r\n"), std::string::npos) << r.out;
}

TEST(ScriptRun, WaitTakesItsTime) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    auto timed = [&](const std::string& script) {
        const auto t0 = std::chrono::steady_clock::now();
        Process_Result r = s.Run(script);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    const auto base = timed("WAIT 0\n");
    const auto waited = timed("WAIT 300\n");
    // The whole run holds the wait, however fast the rest of it was. The
    // upper bound only tells milliseconds from seconds: two runs on a busy
    // machine may differ by seconds, a WAIT 300 taken as seconds by minutes.
    EXPECT_GE(waited, 300);
    EXPECT_LE(waited - base, 10000);
}

TEST(ScriptRun, LinesThatCompleteAtOnceDoNotWaitForTheNextStep) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    std::string comments;
    for (int i = 0; i < 3000; ++i) comments += "# line " + std::to_string(i) + "\n";
    const auto t0 = std::chrono::steady_clock::now();
    Process_Result r = s.Run(comments + "WAIT 10\n");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.exit_code, 0) << Tail(r.out, 400);
    EXPECT_NE(r.out.find("# line 2999\r\nWAIT 10\r\n"), std::string::npos);
    // A pause between lines would add up to 15 s here; the work itself
    // takes a small fraction of a second, a few seconds on a busy machine.
    EXPECT_LT(ms, 12000);
}

TEST(ScriptRun, LogFileRules) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    // Success with no /LOG: no log file.
    Process_Result r = s.Run("# only a comment\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(Read_File(s.dir.File("log.txt")).size());
    // /LOG names a file: always written, appended, CR LF line ends.
    r = s.Run("# first\n", {"/LOG", s.dir.File("run.txt")});
    r = s.Run("# second\n", {"/LOG", s.dir.File("run.txt")});
    const std::string log = Read_File(s.dir.File("run.txt"));
    EXPECT_NE(log.find("# first\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("# second\r\n\r\nScript successfully finished.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.substr(0, 4), "\r\n\r\n");
    // /NOLOG: never, even after a failure.
    r = s.Run("SCAN_ALL\n", {"/NOLOG"});
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_FALSE(Read_File(s.dir.File("log.txt")).size());
    // A log that cannot be written ends with 70, even after a successful script.
    r = s.Run("# fine\n", {"/LOG", s.dir.File("no/such/folder/run.txt")});
    EXPECT_EQ(r.exit_code, 70) << r.out;
    EXPECT_NE(r.out.find("Script successfully finished."), std::string::npos);
    EXPECT_NE(r.out.find("Programm finshed: 0x46 (70): Error while writing log file"), std::string::npos);
}

TEST(ScriptRun, CtrlCWhileTheScriptWaits) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    s.dir.Write("line.txt", "WAIT 20000\n");
    Process_Options o = Flasher_Options(*s.sim, {"/SCRIPT", s.dir.File("line.txt"), "/LOG",
                                                 s.dir.File("run.txt"), "/LNGID", "2"});
    o.cwd = s.dir.path();
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
    ASSERT_TRUE(c.Wait_For_Output("WAIT 20000", 60000));
    c.Signal(SIGINT);
    Process_Result r = c.Wait(10000);
    EXPECT_EQ(r.exit_code, 128) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << r.out;
    // No end of script: no log written.
    EXPECT_FALSE(Read_File(s.dir.File("run.txt")).size());
}

// A stop while a long script is still being read: not one line of it runs.
TEST(ScriptRun, CtrlCWhileTheScriptIsReadRunsNoLine) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 125k\n", {"--log", dir.File("bus.log")});
    ASSERT_TRUE(sim.ok());
    std::string script;
    const std::string line = "CAN_WRITE 0x123,0,2,1,2\n";
    script.reserve(line.size() * 1000000);
    for (int i = 0; i < 1000000; ++i) script += line;
    Process_Options o = Flasher_Options(sim, {"/SCRIPT", dir.Write("long.txt", script), "/LOG",
                                              dir.File("run.txt"), "/LNGID", "2"});
    o.cwd = dir.path();
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
    ASSERT_TRUE(c.Wait_For_Output("is read...", 60000)) << c.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Signal(SIGINT);
    // The reading is not cut short, and under the sanitizers it takes long:
    // about 30 s beside the other stages, over 180 s on a machine three
    // test runs kept busy.
#if defined(__SANITIZE_ADDRESS__)
    Process_Result r = c.Wait(600000);
#else
    Process_Result r = c.Wait(180000);
#endif
    EXPECT_EQ(r.exit_code, 128) << Tail(r.out, 600);
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << Tail(r.out, 600);
    ASSERT_TRUE(sim.Stop());
    EXPECT_EQ(Read_File(dir.File("bus.log")), "") << "a line ran after the stop";
}

// Started with standard output and error closed: what the program opens
// itself (the wake-up event, the bus connection) never takes their numbers,
// so console text cannot reach the bus.
TEST(ScriptRun, ClosedStandardDescriptorsAreNeverReused) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    Process_Options o = Flasher_Options(*s.sim, {"-c", "exec 1>&- 2>&-; exec \"$0\" \"$@\"", Bin_Path("qorflash"),
                                                 "/SCRIPT", s.dir.Write("line.txt", "WAIT 1500\n"), "/NOLOG"});
    o.cwd = s.dir.path();
    Child c;
    ASSERT_TRUE(c.Start("/bin/sh", o));
    auto link = [&](int fd) {
        char target[256] = {};
        const std::string path = "/proc/" + std::to_string(c.pid()) + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    };
    // Until the bus connection is open (a socket among the descriptors).
    bool connected = false;
    for (int waited = 0; waited < 60000 && !connected; waited += 20) {
        for (int fd = 0; fd < 64 && !connected; ++fd) connected = link(fd).rfind("socket:", 0) == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(link(1), "/dev/null");
    EXPECT_EQ(link(2), "/dev/null");
    Process_Result r = c.Wait(60000);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ScriptRun, NewIdentifierAfterTheModuleRestarts) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 9\n");
    // BL_ID changes nothing before the next SCAN_ALL: the module found on
    // 1FFFFFFX is still addressed on it, then restarts on 7FX.
    Process_Result r = s.Run("SCAN_ALL\nBL_ID 7FX\nWRITE_BL_ID 7FX\nMODULE_QOR_START\nWAIT 200\n"
                             "SCAN_ALL\nEEPROM_READ MASTER,0x5F,6\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\nAddress 005Fh: 00 00 00 07 F0 08 \r\n"), std::string::npos) << r.out;
}

TEST(ScriptRun, ShowMessageNeverWaitsWithoutATerminal) {
    Script_Setup s("[bus]\nbitrate = 125k\n");
    Process_Result r = s.Run("SHOW_MESSAGE \"Connect the next module\"\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.err.find("[SHOW_MESSAGE] Connect the next module"), std::string::npos) << r.err;
}

TEST(ScriptRun, AFailedDownloadEndsTheScript) {
    Script_Setup s("[bus]\nbitrate = 125k\n[module a]\nserial = 9\nfault_checksum_error_record = 1\n");
    s.dir.Write("app.s19", Hcs08_File());
    Process_Result r = s.Run("SCAN_ALL\nDOWNLOAD app.s19\nWAIT 10\n");
    EXPECT_EQ(r.exit_code, 71) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nERROR => MCU :  CRC-Error\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nError while downloading\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WAIT 10"), std::string::npos);  // no line runs after the failure
    const std::string log = Read_File(s.dir.File("log.txt"));
    EXPECT_NE(log.find("DOWNLOAD app.s19\r\n"), std::string::npos);
    EXPECT_NE(log.find("Error while downloading\r\n"), std::string::npos);
}

// An adapter on a slow bus still holds the last frames written when the
// script ends; uninitialising or resetting it drops them. The stand-in
// keeps every written frame 30 ms in its transmit queue.
TEST(ScriptRun, TheLastFramesReachTheBus) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"last line", "CAN_WRITE 0x123,0,2,1,2\n"},
        {"before RESET_SETTINGS", "CAN_WRITE 0x123,0,2,1,2\nRESET_SETTINGS\n"},
        {"before CAN_RESET", "CAN_WRITE 0x123,0,2,1,2\nCAN_RESET\n"},
        {"before a rate change", "CAN_WRITE 0x123,0,2,1,2\nBAUD 250k\nBAUD 125k\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Temp_Dir dir;
        Qorsim sim("[bus]\nbitrate = 125k\n");
        ASSERT_TRUE(sim.ok());
        // Another node on the bus: what it hears went over the bus.
        Bus_Client peer(sim.port(), 125000);
        ASSERT_TRUE(peer.ok());
        dir.Write("line.txt", c.script);
        Process_Options o = Flasher_Options(sim, {"/SCRIPT", dir.File("line.txt"), "/LNGID", "2"});
        o.env["QORSIM_PCANBASIC_TX_DELAY_MS"] = "30";
        o.cwd = dir.path();
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(Next_Frame_Is(peer, "123", "0102"));
    }
}
