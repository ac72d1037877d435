// The Windows program end to end: qorflash.exe runs under wine with the
// stand-in PCANBasic.dll against a native qorsim, and its piped output, exit
// codes, flash dumps and log files are checked here on the Linux side.
// These tests run when QOR_WINDOWS_BUILD names the x86_64 Windows build
// folder (the Windows stage of tools/test.sh sets it) and skip otherwise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "common/build_info.h"
#include "support/candump_log.h"
#include "support/report_json.h"
#include "support/srec_text.h"
#include "wine_fixture.h"

namespace {

// The bytes the Windows program writes for German letters when its output
// is piped: the OEM code page (850 and 437 agree on these letters).
std::string To_Oem_Bytes(std::string text) {
    const std::pair<const char*, const char*> letters[] = {
        {"ä", "\x84"}, {"ö", "\x94"}, {"ü", "\x81"}, {"Ä", "\x8E"},
        {"Ö", "\x99"}, {"Ü", "\x9A"}, {"ß", "\xE1"}};
    for (const auto& [utf8, oem] : letters)
        for (size_t p = text.find(utf8); p != std::string::npos; p = text.find(utf8, p + 1))
            text.replace(p, std::string(utf8).size(), oem);
    return text;
}

std::string Hcs08_File(int records) {
    std::string s = S0_Line("wine") + "\r\n";
    for (int i = 0; i < records; ++i)
        s += Srec_Fill("S1", 0x1900 + 16 * static_cast<uint32_t>(i), 16, static_cast<uint8_t>(i)) + "\r\n";
    return s + "S9030000FC\r\n";
}

class WineEndToEnd : public Wine_Fixture {
protected:
    void SetUp() override {
        Wine_Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The program folder of a test stand, with an umlaut in its name:
        // the program and the driver DLL side by side, as the vendor's
        // installation leaves them.
        folder_ = Program_Folder("Prüfstand", {"standin/PCANBasic.dll"});
    }

    Process_Options Options(const Qorsim* sim, std::vector<std::string> args) {
        return Wine_Fixture::Options(folder_, sim, std::move(args));
    }
    Process_Result Run(const Qorsim* sim, std::vector<std::string> args) {
        return Wine_Fixture::Run(folder_, sim, std::move(args));
    }
    // One of wine's own programs ("reg add ..."), in the same prefix.
    Process_Result Wine_Tool(std::vector<std::string> args) {
        Process_Options o;
        o.args = std::move(args);
        o.timeout_ms = 60000;
        return Run_Wine(o);
    }
    // The driver DLL of another family beside the program.
    void Add_Standin(const std::string& name) {
        std::filesystem::copy_file(Build_File("standin/" + name), folder_ + "/" + name);
    }

    std::string folder_;
};

}  // namespace

TEST_F(WineEndToEnd, HelpEndsWith144InBothLanguages) {
    Process_Result r = Run(nullptr, {"/?", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 144) << r.err;
    EXPECT_EQ(r.out, Windows_Golden("help_en.txt"));
    // German, umlauts in the OEM code page, byte for byte.
    r = Run(nullptr, {"/?"});
    EXPECT_EQ(r.exit_code, 144) << r.err;
    EXPECT_EQ(r.out, To_Oem_Bytes(Windows_Golden("help_de.txt")));
    EXPECT_NE(r.out.find("\x9A" "bergabeparameter:"), std::string::npos);
}

// The GNU options as on Linux; the Windows program keeps its German default.
TEST_F(WineEndToEnd, GnuHelpAndVersionEndWithZero) {
    Process_Result r = Run(nullptr, {"--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, To_Oem_Bytes(Windows_Golden("help_de.txt")));
    r = Run(nullptr, {"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), std::string("qorflash (QOR CAN Flasher) ") + kVersionNumber);
}

TEST_F(WineEndToEnd, ArgumentsWithUmlautsReachTheFileSystemAndTheOutput) {
    // An s19 file in a folder with an umlaut, named by a relative path.
    const std::string file = dir_.Write("Prüfung/äpp.s19", Hcs08_File(3));
    auto sim = Sim("[module A]\nserial = 4711\n");
    Process_Result r = Run(sim.get(), {"/S19_FILE", "Prüfung/äpp.s19", "/BAUDRATE", "250k", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Flash process successfully finished"), std::string::npos)
        << r.out;
    EXPECT_TRUE(Flash_Equals(*sim, 4711, file));

    // A missing file: the English and the German result line show the
    // path's umlauts in the OEM code page.
    r = Run(nullptr, {"/S19_FILE", "Prüfung/fehlt-ß.s19", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 32);
    EXPECT_NE(r.out.find("\r\nProgramm finshed: 0x20 (32): s19 file not found: Pr\x81" "fung/fehlt-\xE1.s19\r\n"),
              std::string::npos)
        << r.out;
    r = Run(nullptr, {"/S19_FILE", "Prüfung/fehlt-ß.s19", "/LNGID", "1"});
    EXPECT_EQ(r.exit_code, 32);
    EXPECT_NE(r.out.find("\r\nProgramm beendet: 0x20 (32): s19-Datei nicht gefunden: Pr\x81"
                         "fung/fehlt-\xE1.s19\r\n"),
              std::string::npos)
        << r.out;
    r = Run(nullptr, {"/S19_FILE", "Prüfung/äpp.s19", "/BAUDRATE", "7k", "/LNGID", "1"});
    EXPECT_EQ(r.exit_code, 36);
    EXPECT_NE(r.out.find("Programm beendet: 0x24 (36): /BAUDRATE 7K ung\x81ltig\r\n"), std::string::npos) << r.out;
}

TEST_F(WineEndToEnd, ScanAndDownloadOfARealFile) {
    const std::string file = Corpus_Path("hcs08_dz60_linngo_m35gprs.s19");
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "s19 corpus not found: " << file;
    auto sim = Sim("[module A]\nserial = 4242\n");
    Process_Result r = Run(sim.get(), {"/S19_FILE", file, "/BAUDRATE", "250k", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("CAN interface started with 250k"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SCAN successful, 1 Module(s) found:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] 100%\r\nDownload successfully finished"), std::string::npos) << r.out;
    EXPECT_TRUE(Flash_Equals(*sim, 4242, file));
}

TEST_F(WineEndToEnd, ModuleAllProgramsTwoModules) {
    const std::string file = dir_.Write("two.s19", Hcs08_File(8));
    auto sim = Sim("[module A]\nserial = 0x0C00101A\n[module B]\nserial = 0x0C00101B\n");
    Process_Result r = Run(sim.get(), {"/S19_FILE", file, "/MODULE", "ALL", "/BAUDRATE", "250k", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SCAN successful, 2 Module(s) found:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Starting download to module 2 / 2"), std::string::npos) << r.out;
    sim->Stop();
    EXPECT_TRUE(Flash_Equals(*sim, 0x0C00101A, file));
    EXPECT_TRUE(Flash_Equals(*sim, 0x0C00101B, file));
}

TEST_F(WineEndToEnd, ScriptRunWritesItsLogFile) {
    const std::string file = dir_.Write("app.s19", Hcs08_File(4));
    dir_.Write("job.txt", "SCAN_ALL\nDOWNLOAD app.s19\nWRITE_MODULE_NAME station-3\n");
    auto sim = Sim("[module A]\nserial = 4711\n", "125k");
    Process_Result r = Run(sim.get(), {"/SCRIPT", "job.txt", "/LOG", dir_.File("wine-log.txt"), "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Script successfully finished"), std::string::npos) << r.out;
    const std::string log = Read_File(dir_.File("wine-log.txt"));
    // Two empty lines, the local date and time, the script's lines.
    ASSERT_EQ(log.substr(0, 4), "\r\n\r\n") << log;
    const size_t date_end = log.find("\r\n", 4);
    ASSERT_NE(date_end, std::string::npos) << log;
    EXPECT_GT(date_end, 4u + 8u) << log;
    EXPECT_NE(log.find("WRITE_MODULE_NAME station-3\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Script successfully finished.\r\n"), std::string::npos) << log;
    EXPECT_TRUE(Flash_Equals(*sim, 4711, file));
}

TEST_F(WineEndToEnd, CtrlCEndsTheRunWith128) {
    const std::string file = dir_.Write("slow.s19", Hcs08_File(200));
    auto sim = Sim("[module A]\nserial = 7\nprogram_us_per_byte = 3000\n", "125k");
    Child c;
    ASSERT_TRUE(c.Start(kWine, Options(sim.get(), {"/S19_FILE", file, "/LNGID", "2"})));
    ASSERT_TRUE(c.Wait_For_Output("Download started...", 60000)) << c.out();
    // wine hands SIGINT to the program as CTRL_C_EVENT.
    c.Signal(SIGINT);
    Process_Result r = c.Wait(30000);
    EXPECT_EQ(r.exit_code, 128) << r.out << r.err;
    EXPECT_NE(r.out.find("\r\n\r\nCtrl-C pressed.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Download successfully finished"), std::string::npos);
}

TEST_F(WineEndToEnd, SettingsFileBesideTheProgramChoosesTheLanguage) {
    struct Case {
        const char* ini;
        const char* last_line;
    };
    const Case cases[] = {
        {"[LngPtnr]\r\nLngId=2\r\n", "\r\nEnter /? for further help\r\n"},
        {"[lngptnr]\r\n lngid = 1 \r\n", "\r\nGeben Sie /? fuer weitere Hilfe ein\r\n"},
        {"", "\r\nGeben Sie /? fuer weitere Hilfe ein\r\n"},  // no file: German
    };
    for (const Case& c : cases) {
        std::error_code ec;
        std::filesystem::remove(folder_ + "/qorflash.INI", ec);
        if (*c.ini) dir_.Write("Prüfstand/qorflash.INI", c.ini);
        Process_Result r = Run(nullptr, {});
        EXPECT_EQ(r.exit_code, 48) << c.ini;
        ASSERT_GE(r.out.size(), std::string(c.last_line).size());
        EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.last_line).size()), c.last_line) << c.ini;
    }
}

TEST_F(WineEndToEnd, DownloadSleepsOnTheDriversReceiveEvent) {
    // A module that takes its time over every record: while it programs, the
    // program has nothing to do but wait for the answer.
    const std::string file = dir_.Write("slow.s19", Hcs08_File(60));
    auto sim = Sim("[module A]\nserial = 4711\nprogram_us_per_byte = 5000\n", "125k");
    Process_Options o = Options(sim.get(), {"/S19_FILE", file, "/LNGID", "2"});
    o.env["QOR_STANDIN_TRACE"] = dir_.File("channel.trace");
    const auto started = std::chrono::steady_clock::now();
    Process_Result r = Run_Wine(o);
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(Flash_Equals(*sim, 4711, file));

    // The program handed its event to the library after opening the channel
    // and took it back before closing it.
    const std::string trace = Read_File(dir_.File("channel.trace"));
    const std::regex shape(
        "CAN_Initialize 51\n"
        "CAN_SetValue 51 receive event set\n"
        "CAN_SetValue 51 receive event cleared\n"
        "CAN_Read 51 frames ([0-9]+) empty ([0-9]+)\n"
        "CAN_Uninitialize 51\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(trace, m, shape)) << trace;
    const long frames = std::stol(m[1]), empty = std::stol(m[2]);
    // Waiting on the event, a read that finds nothing comes a few times per
    // answer (the step's drain, the read before each wait, a wake-up for
    // bytes already read): about 3 per frame here. Polling every
    // millisecond through the module's 80 ms over each record gives about
    // 24 per frame.
    EXPECT_GE(frames, 120);
    EXPECT_LT(empty, 6 * frames) << trace;
    // Asleep while waiting: the program's CPU time (wine's start included)
    // is a small part of the run's.
    EXPECT_GT(wall_s, 3.8);
    EXPECT_LT(r.cpu_s, 0.25 * wall_s) << "cpu " << r.cpu_s << " s of " << wall_s << " s";
    std::printf("receive event run: %.2f s wall, %.2f s CPU, %ld frames, %ld empty reads\n", wall_s, r.cpu_s,
                frames, empty);
}

// The PCAN API2 driver keeps its nets in the registry; wine's registry stands
// for the real one, seeded and read back with wine's "reg".
TEST_F(WineEndToEnd, Api2DownloadsThroughANetOfTheRegistry) {
    const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\PCAN_USB";
    ASSERT_EQ(Wine_Tool({"reg", "add", key, "/v", "Net1", "/t", "REG_SZ", "/d", "MyNet,1,0x001C,10,0", "/f"})
                  .exit_code,
              0);
    Add_Standin("CanApi2.dll");
    const std::string file = dir_.Write("api2.s19", Hcs08_File(6));
    // The net is configured at 500k; the run's 125k moves it to the bus rate.
    auto sim = Sim("[module A]\nserial = 4242\n", "125k");
    Process_Result r = Run(sim.get(), {"/S19_FILE", file, "/LNGID", "2", "/INTERFACE", "1", "/DEVICENAME",
                                       "PCAN_USB", "/NETNAME", "MyNet"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("CAN interface started with 125k ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished"), std::string::npos) << r.out;
    EXPECT_TRUE(Flash_Equals(*sim, 4242, file));
    // Only the bit-timing field of the driver's entry was rewritten.
    const Process_Result q = Wine_Tool({"reg", "query", key, "/v", "Net1"});
    EXPECT_NE(q.out.find("MyNet,1,0x031C,10,0"), std::string::npos) << q.out << q.err;
    Wine_Tool({"reg", "delete", key, "/f"});
}

TEST_F(WineEndToEnd, Api2NetMissingFromTheRegistryEndsWith81) {
    // A device of its own, so that the download test's entry is left alone.
    const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\PCAN_PCI";
    ASSERT_EQ(Wine_Tool({"reg", "add", key, "/v", "Net1", "/t", "REG_SZ", "/d", "MyNet,1,0x031C", "/f"})
                  .exit_code,
              0);
    // No CanApi2.dll beside the program: the net is judged before any
    // driver call.
    const std::string file = dir_.Write("api2.s19", Hcs08_File(2));
    struct Case {
        const char* device;
        const char* net;
    };
    for (const Case& c : {Case{"PCAN_PCI", "Nowhere"}, Case{"PCAN_PCI", "mynet"}, Case{"PCAN_NONE", "MyNet"}}) {
        Process_Result r = Run(nullptr, {"/S19_FILE", file, "/LNGID", "2", "/INTERFACE", "1", "/DEVICENAME",
                                         c.device, "/NETNAME", c.net});
        EXPECT_EQ(r.exit_code, 81) << c.device << " " << c.net << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Netname not found: ") + c.net + "\r\n"), std::string::npos) << r.out;
    }
    Wine_Tool({"reg", "delete", key, "/f"});
}

TEST_F(WineEndToEnd, BatchFileLineIsSplitByTheProgramsOwnRules) {
    // A quoted value touching the next keyword: the C runtime's split made
    // "ok.txt/LNGID" of it (64); the program's own split keeps both, and the
    // language search on the raw text finds "/LNGID 2".
    dir_.Write("Prüfstand/ok.txt", "SCAN_ALL\n");
    std::ofstream(folder_ + "/run.bat", std::ios::binary)
        << "@qorflash.exe /SCRIPT \"ok.txt\"/LNGID 2 /NOLOG\r\n@exit /b %ERRORLEVEL%\r\n";
    auto sim = Sim("[module A]\nserial = 4711\n", "125k");
    Process_Options o = Options(sim.get(), {});
    o.args = {"cmd", "/c", "run.bat"};
    o.cwd = folder_;
    Process_Result r = Run_Wine(o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Script successfully finished"), std::string::npos) << r.out;
}

TEST_F(WineEndToEnd, RedirectedOutputIsInTheConsolesCodePage) {
    // After "chcp 65001" the console shows UTF-8, and so does "type" of a
    // file the program's output was redirected into.
    std::ofstream(folder_ + "/codepages.bat", std::ios::binary)
        << "@chcp 65001 >nul\r\n@qorflash.exe /? > help-utf8.txt\r\n"
           "@chcp 850 >nul\r\n@qorflash.exe /? > help-850.txt\r\n";
    // A console needs a terminal: wine's cmd runs in a pseudo-terminal.
    Process_Options o = Options(nullptr, {});
    o.args = {"-qec", std::string(kWine) + " cmd /c codepages.bat", "/dev/null"};
    o.cwd = folder_;
    Process_Result r = Run_Process("/usr/bin/script", o);
    EXPECT_EQ(r.exit_code, 144) << r.out << r.err;
    EXPECT_EQ(Read_File(folder_ + "/help-utf8.txt"), Windows_Golden("help_de.txt"));
    EXPECT_EQ(Read_File(folder_ + "/help-850.txt"), To_Oem_Bytes(Windows_Golden("help_de.txt")));
}

TEST_F(WineEndToEnd, AnsiScriptWithEuroSignFindsItsFile) {
    // Saved by Notepad as "ANSI" (code page 1252): the euro sign is byte 80h.
    const std::string file = dir_.Write("Preis€.s19", Hcs08_File(3));
    dir_.Write("ansi.txt", "SCAN_ALL\r\nSHOW_MESSAGE Preis 5\x80\r\nDOWNLOAD Preis\x80.s19\r\n");
    auto sim = Sim("[module A]\nserial = 4711\n", "125k");
    Process_Result r = Run(sim.get(), {"/SCRIPT", "ansi.txt", "/LOG", dir_.File("ansi-log.txt"), "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Preis 5"), std::string::npos) << r.out << r.err;
    EXPECT_NE(Read_File(dir_.File("ansi-log.txt")).find("DOWNLOAD Preis"), std::string::npos);
    EXPECT_TRUE(Flash_Equals(*sim, 4711, file));
}

TEST_F(WineEndToEnd, TraceHoldsEveryFrameOfTheBus) {
    dir_.Write("traced.s19", Hcs08_File(4));
    dir_.Write("traced.txt", "SCAN_ALL\nDOWNLOAD traced.s19\nCAN_WRITE 0x123,0,2,1,2\n");
    const std::vector<std::string> runs[] = {{"/S19_FILE", "traced.s19"}, {"/SCRIPT", "traced.txt"}};
    for (size_t i = 0; i < std::size(runs); ++i) {
        const std::string name = "run" + std::to_string(i);
        Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 4711\n",
                   {"--log", dir_.File(name + ".bus.log")});
        ASSERT_TRUE(sim.ok());
        std::vector<std::string> args = runs[i];
        args.insert(args.end(), {"/BAUDRATE", "250k", "/TRACE", name + ".log", "/LNGID", "2"});
        Process_Result r = Run(&sim, args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        sim.Stop();
        const std::string trace = Read_File(dir_.File(name + ".log"));
        std::vector<std::string> sent = kProgramIds;
        sent.push_back("123");
        EXPECT_TRUE(Trace_Matches_Bus(trace, Read_File(dir_.File(name + ".bus.log")), sent)) << name;
        const int read = Python_Can_Count(dir_.File(name + ".log"));
        if (read != -1) {
            EXPECT_EQ(read, static_cast<int>(Log_Lines(trace).size())) << name;
        }
    }
    // A trace in a folder that does not exist: refused before the CAN start.
    Process_Result r = Run(nullptr, {"/S19_FILE", "traced.s19", "/TRACE", "fehlt\\run.log", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 72) << r.out << r.err;
    EXPECT_NE(r.out.find("Programm finshed: 0x48 (72): Trace file cannot be written: fehlt\\run.log\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
}

// The run report of the Windows program: the same document, valid against
// the same schema, written into a folder with an umlaut by a relative
// Windows path; a report in a folder that does not exist ends with 73
// before the CAN start.
TEST_F(WineEndToEnd, ReportOfTwoModulesIsValid) {
    const std::string file = dir_.Write("two.s19", Hcs08_File(8));
    std::filesystem::create_directories(dir_.File("Prüfung"));
    auto sim = Sim("[module A]\nserial = 0x0C00101A\n[module B]\nserial = 0x0C00101B\n");
    Process_Result r = Run(sim.get(), {"/S19_FILE", "two.s19", "/MODULE", "ALL", "/BAUDRATE", "250k", "/REPORT",
                                       "Prüfung\\r.json", "/LNGID", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string report = dir_.File("Prüfung/r.json");
    EXPECT_EQ(Report_Query(report, "(d['program']['platform'], d['exit_code'], d['exit_text'], d['exit_text_en'])"),
              "('windows', 0, 'Flashvorgang erfolgreich beendet', 'Flash process successfully finished')");
    EXPECT_EQ(Report_Query(report, "[(m['serial'], [x['result']['code'] for x in m['downloads']]) "
                                   "for m in d['modules']]"),
              "[(201330714, [0]), (201330715, [0])]");
    Process_Options o;
    o.args = {file};
    EXPECT_EQ(Report_Query(report, "d['files'][0]['sha256']"), Run_Process("/usr/bin/sha256sum", o).out.substr(0, 64));
    EXPECT_FALSE(std::filesystem::exists(report + ".tmp"));

    r = Run(nullptr, {"/S19_FILE", "two.s19", "/REPORT", "fehlt\\r.json", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 73) << r.out << r.err;
    EXPECT_NE(r.out.find("Programm finshed: 0x49 (73): Report file cannot be written: fehlt\\r.json\r\n"),
              std::string::npos)
        << r.out;
    QOR_EXPECT_REPORT_VALID(report);
}
