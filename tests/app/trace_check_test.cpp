// /TRACE and /CHECK on the real program: the trace against qorsim's own log
// of the bus, read back by python-can; the file check on a machine without
// any driver library.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/candump_log.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

std::string Hcs08_File(int n, const std::vector<std::string>& s0_texts = {"HDR"}) {
    std::string s;
    for (const std::string& t : s0_texts) s += S0_Line(t) + "\r\n";
    for (int i = 0; i < n; ++i)
        s += Srec_Fill("S1", 0x1900 + 16 * static_cast<uint32_t>(i), 16, static_cast<uint8_t>(i)) + "\r\n";
    return s + "S9030000FC\r\n";
}

std::string Hcs12_File(int n) {
    std::string s = S0_Line("HDR") + "\r\n";
    for (int i = 0; i < n; ++i)
        s += Srec_Fill("S2", 0xE08000 + 16 * static_cast<uint32_t>(i), 16) + "\r\n";
    return s + "S804000000FB\r\n";
}

struct Traced_Sim {
    Temp_Dir dir;
    std::unique_ptr<Qorsim> sim;
    explicit Traced_Sim(const std::string& config) {
        sim = std::make_unique<Qorsim>(config, std::vector<std::string>{"--log", dir.File("bus.log")});
    }
    Process_Result Run(std::vector<std::string> args) {
        Process_Options o = Flasher_Options(*sim, std::move(args));
        o.cwd = dir.path();
        return Run_Process(Bin_Path("qorflash"), o);
    }
    std::string Bus_Log() {
        sim->Stop();
        return Read_File(dir.File("bus.log"));
    }
};

}  // namespace

TEST(TraceRun, ADownloadTraceHoldsEveryFrameOfTheBus) {
    Traced_Sim s("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n");
    const std::string s19 = s.dir.Write("app.s19", Hcs08_File(6));
    Process_Result r = s.Run({"/S19_FILE", s19, "/BAUDRATE", "250k", "/TRACE", "run.log", "/LNGID", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string trace = Read_File(s.dir.File("run.log"));
    EXPECT_TRUE(Trace_Matches_Bus(trace, s.Bus_Log(), kProgramIds));
    EXPECT_NE(trace.find(" pcanbasic-250k 1FFFFFF1#"), std::string::npos) << trace;
    const int read = Python_Can_Count(s.dir.File("run.log"));
    if (read == -1) GTEST_SKIP() << "python3-can is not installed";
    EXPECT_EQ(read, static_cast<int>(Log_Lines(trace).size()));
}

TEST(TraceRun, EveryInterfaceKindIsTraced) {
    const struct {
        std::vector<std::string> args;
        const char* iface;
    } kinds[] = {
        {{"/INTERFACE", "0"}, "pcanusb-250k"},
        {{"/INTERFACE", "2"}, "sontheim-250k"},
        {{"/INTERFACE", "3"}, "pcanpci-250k"},
        {{"/INTERFACE", "10"}, "socketcand-250k"},
    };
    for (const auto& k : kinds) {
        Traced_Sim s("[bus]\nbitrate = 250k\n[module A]\nserial = 4242\n");
        const std::string s19 = s.dir.Write("app.s19", Hcs08_File(3));
        std::vector<std::string> args = {"/S19_FILE", s19, "/BAUDRATE", "250k", "/TRACE", "run.log", "/LNGID", "2"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        if (k.args[1] == "10") args.insert(args.end(), {"/CANSERVER", s.sim->Address()});
        Process_Result r = s.Run(args);
        ASSERT_EQ(r.exit_code, 0) << k.iface << "\n" << r.out;
        const std::string trace = Read_File(s.dir.File("run.log"));
        EXPECT_TRUE(Trace_Matches_Bus(trace, s.Bus_Log(), kProgramIds)) << k.iface;
        EXPECT_NE(trace.find(std::string(" ") + k.iface + " 1FFFFFF1#"), std::string::npos) << trace;
    }
}

TEST(TraceRun, AKilledRunLeavesItsFramesUpToTheKill) {
    Traced_Sim s("[bus]\nbitrate = 125k\n[module A]\nserial = 7\nprogram_us_per_byte = 3000\n");
    const std::string s19 = s.dir.Write("slow.s19", Hcs08_File(200));
    Child c;
    Process_Options o = Flasher_Options(*s.sim, {"/S19_FILE", s19, "/TRACE", s.dir.File("run.log"), "/LNGID", "2"});
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
    ASSERT_TRUE(c.Wait_For_Output("Download started...", 60000)) << c.out();
    // Killed amid the records, once the trace holds a good number of frames
    // (however long a busy machine takes to write them).
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         Frames_Of(Read_File(s.dir.File("run.log"))).size() <= 20 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Signal(SIGKILL);
    c.Wait(30000);
    // Every line is whole, and they are the bus's frames up to the kill
    // (the last frame sent may not have ended on the bus any more).
    const std::vector<Trace_Frame> traced = Frames_Of(Read_File(s.dir.File("run.log")));
    const std::vector<Trace_Frame> bus = Frames_Of(s.Bus_Log());
    ASSERT_GT(traced.size(), 10u);
    ASSERT_GE(bus.size() + 1, traced.size());
    for (size_t i = 0; i + 1 < traced.size(); ++i) EXPECT_EQ(traced[i].frame, bus[i].frame) << i;
}

TEST(TraceRun, AScriptTraceHoldsEveryFrameOfTheBus) {
    Traced_Sim s("[bus]\nbitrate = 125k\n[module a]\nserial = 9\n"
                 "[responder echo]\nmatch = 123#0102\nreply = 456#010203FF\ndelay_ms = 20\n");
    s.dir.Write("line.txt", "SCAN_ALL\nEEPROM_READ MASTER,10,2\nCAN_WRITE 0x123,0,2,1,2\n"
                            "CAN_READ 30000,456h,0,2,1,2\n");
    Process_Result r =
        s.Run({"/SCRIPT", s.dir.File("line.txt"), "/NOLOG", "/TRACE", s.dir.File("script.log"), "/LNGID", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string trace = Read_File(s.dir.File("script.log"));
    std::vector<std::string> sent = kProgramIds;
    sent.push_back("123");
    EXPECT_TRUE(Trace_Matches_Bus(trace, s.Bus_Log(), sent));
    // 11-bit frames have three digits, in both directions.
    EXPECT_NE(trace.find(" 123#0102 T\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" 456#010203FF R\n"), std::string::npos) << trace;
    const int read = Python_Can_Count(s.dir.File("script.log"));
    if (read == -1) GTEST_SKIP() << "python3-can is not installed";
    EXPECT_EQ(read, static_cast<int>(Log_Lines(trace).size()));
}

TEST(TraceRun, ATraceThatCannotBeWrittenEndsBeforeTheCanStart) {
    Traced_Sim s("[bus]\nbitrate = 125k\n[module A]\nserial = 7\n");
    const std::string s19 = s.dir.Write("app.s19", Hcs08_File(2));
    const std::string path = s.dir.File("missing/run.log");
    Process_Result r = s.Run({"/S19_FILE", s19, "/TRACE", path, "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 72) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x48 (72): Trace file cannot be written: " + path + "\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
    EXPECT_TRUE(Log_Lines(s.Bus_Log()).empty());
}

// Times in a trace never go back, and every line is a whole candump line
// (a part of one is read by python-can as a frame of its own).
void Expect_Whole_Lines_In_Time_Order(const std::string& trace, const std::string& what) {
    EXPECT_TRUE(trace.empty() || trace.back() == '\n') << what << ": the last line is cut\n" << trace;
    Frames_Of(trace);
    long long last = 0;
    for (const std::string& line : Log_Lines(trace)) {
        const long long t = Log_Line_Time_Us(line);
        EXPECT_GE(t, last) << what << ": " << line;
        last = t;
    }
}

// A trace that cannot be completed: the work runs to its own result, then
// the run ends with 72 naming the file and the system's reason (a run that
// failed keeps its code and says it all the same); the file holds whole
// lines only, those of the first frames of the bus.
TEST(TraceRun, ATraceThatCannotBeCompletedIsNeverSilent) {
    enum class Medium { Dev_Full, Size_Limit, Tmpfs };
    Temp_Dir mount_point;
    // A file system of 8 KiB where this system lets a test mount one (in a
    // mount namespace of its own); else that case is left out.
    const std::string mount = "mount -t tmpfs -o size=8k qortrace \"$0\"";
    Process_Options probe;
    probe.args = {"-rm", "sh", "-c", mount, mount_point.path()};
    const bool tmpfs = Run_Process("/usr/bin/unshare", probe).exit_code == 0;
    const struct Case {
        const char* name;
        Medium medium;
        const char* module_fault;
        int exit_code;
    } cases[] = {
        {"/dev/full", Medium::Dev_Full, "", 72},
        // RLIMIT_FSIZE with SIGXFSZ ignored: writes past 8 KiB fail, the one
        // across the limit is cut short.
        {"file size limit of 8 KiB", Medium::Size_Limit, "", 72},
        {"tmpfs of 8 KiB", Medium::Tmpfs, "", 72},
        {"/dev/full, download failed", Medium::Dev_Full, "fault_refuse_end_record = 1\n", 1},
    };
    for (const Case& c : cases) {
        if (c.medium == Medium::Tmpfs && !tmpfs) {
            std::printf("[ skipped  ] %s: this system lets no test mount a tmpfs\n", c.name);
            continue;
        }
        Traced_Sim s(std::string("[bus]\nbitrate = 125k\n[module A]\nserial = 7\n") + c.module_fault);
        const std::string s19 = s.dir.Write("app.s19", Hcs08_File(80));
        // What the run leaves in the file (the tmpfs's is copied out before
        // its namespace ends).
        const std::string kept = s.dir.File("kept.log");
        std::string trace, reason;
        std::vector<std::string> args;
        switch (c.medium) {
            case Medium::Dev_Full:
                trace = "/dev/full";
                reason = std::strerror(ENOSPC);
                break;
            case Medium::Size_Limit:
                trace = kept;
                reason = std::strerror(EFBIG);
                args = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""};
                break;
            case Medium::Tmpfs:
                trace = mount_point.File("run.log");
                reason = std::strerror(ENOSPC);
                args = {"/usr/bin/unshare", "-rm", "sh", "-c",
                        mount + " && { \"$@\"; code=$?; cp \"$0/run.log\" " + kept + "; exit $code; }",
                        mount_point.path()};
                break;
        }
        for (const std::string& a : {Bin_Path("qorflash"), std::string("/S19_FILE"), s19, std::string("/TRACE"),
                                     trace, std::string("/LNGID"), std::string("2")})
            args.push_back(a);
        Process_Options o = Flasher_Options(*s.sim, std::vector<std::string>(args.begin() + 1, args.end()));
        o.cwd = s.dir.path();
        Process_Result r = Run_Process(args[0], o);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
        const std::string said = "Trace file cannot be written: " + trace + "\r\n" + reason + "\r\n";
        const size_t own_result = r.out.find(c.exit_code == 72 ? "\r\nDownload successfully finished\r\n"
                                                                : "\r\nError while downloading\r\n");
        const size_t result_line = r.out.find("\r\nProgramm finshed: ");
        ASSERT_NE(own_result, std::string::npos) << c.name << "\n" << r.out;
        ASSERT_NE(result_line, std::string::npos) << c.name << "\n" << r.out;
        EXPECT_LT(own_result, result_line) << c.name;
        if (c.exit_code == 72) {
            EXPECT_EQ(r.out.substr(result_line),
                      "\r\nProgramm finshed: 0x48 (72): " + said + "\r\nEnter /? for further help\r\n")
                << c.name;
        } else {
            const size_t at = r.out.find("\r\n" + said);
            EXPECT_TRUE(at != std::string::npos && at > own_result && at < result_line) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("Programm finshed: 0x1 (1): "), std::string::npos) << c.name;
        }
        if (c.medium == Medium::Dev_Full) continue;
        const std::string written = Read_File(kept);
        Expect_Whole_Lines_In_Time_Order(written, c.name);
        EXPECT_LE(written.size(), 8192u) << c.name;
        EXPECT_GT(Log_Lines(written).size(), 50u) << c.name;
        const std::vector<Trace_Frame> traced = Frames_Of(written), bus = Frames_Of(s.Bus_Log());
        ASSERT_LT(traced.size(), bus.size()) << c.name;
        for (size_t i = 0; i < traced.size(); ++i) EXPECT_EQ(traced[i].frame, bus[i].frame) << c.name << " " << i;
    }
}

namespace {

// The program with no driver library it could find and no simulated bus.
Process_Result Run_Without_Drivers(std::vector<std::string> args) {
    Process_Options o;
    o.args = std::move(args);
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "QORSIM", "LD_LIBRARY_PATH"};
    return Run_Process(Bin_Path("qorflash"), o);
}

}  // namespace

TEST(FileCheck, SummarisesWhatADownloadWouldTake) {
    Temp_Dir dir;
    // Two records inside the windows, one at 1400h outside them, and the
    // three S0 sections.
    std::string text = S0_Line("QOR-Check>>>4711-001,4711-002;x<<<A,B") + "\r\n" +
                       S0_Line("QOR-ProgData>>>250;x") + "\r\n" + S0_Line("QOR-Script>>>SCAN_ALL;WAIT 10") +
                       "\r\n";
    text += Srec_Fill("S1", 0x1900, 16) + "\r\n" + Srec_Fill("S1", 0x1400, 8) + "\r\n" +
            Srec_Fill("S1", 0x1910, 12) + "\r\nS9030000FC\r\n";
    const std::string s19 = dir.Write("app.s19", text);
    Process_Result r = Run_Without_Drivers({"/S19_FILE", s19, "/CHECK", "hcs08", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // With the driver library on the search path it is not loaded either.
    Process_Options o;
    o.args = {"/S19_FILE", s19, "/CHECK", "HCS08", "/LNGID", "2"};
    o.env["LD_LIBRARY_PATH"] = Lib_Dir();
    o.env["LD_DEBUG"] = "files";
    o.unset_env = {"QORSIM"};
    Process_Result loaded = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(loaded.exit_code, 0) << loaded.out;
    EXPECT_NE(loaded.err.find("file="), std::string::npos) << "LD_DEBUG shows no loads";
    EXPECT_EQ(loaded.err.find("pcanbasic"), std::string::npos) << loaded.err;
    // A script instead of the file: nothing to check.
    EXPECT_EQ(Run_Without_Drivers({"/SCRIPT", s19, "/CHECK", "HCS08"}).exit_code, 48);
    for (const std::string& want : {
             "Check of the s19 file for HCS08: " + s19 + "\r\n",
             std::string("Address windows: 1080 - 13FF, 1900 - BDFF\r\n"),
             std::string("WARNING: Address in s19 file ignored: 1400-1407 "),
             std::string("Records kept: 2, data bytes: 28\r\nIgnored ranges: 1\r\n"),
             std::string("Allowed part numbers: none\r\n"),
             std::string("Allowed drawing numbers: 4711-001, 4711-002\r\n"),
             std::string("Allowed module indexes: A, B\r\n"),
             std::string("Baud rate of the program data: 250k\r\n"),
             std::string("Script section: 2 command(s)\r\n    SCAN_ALL\r\n    WAIT 10\r\n"),
             std::string("Programm finshed: 0x0 (0): File check successfully finished\r\n"),
         }) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    }
}

TEST(FileCheck, RefusesAsADownloadWould) {
    Temp_Dir dir;
    std::string damaged = Hcs08_File(3);
    // The second data record's checksum no longer fits.
    const size_t line3 = damaged.find("\r\n", damaged.find("\r\n") + 2) + 2;
    damaged[line3 + 8] = damaged[line3 + 8] == '0' ? '1' : '0';
    // The file, the /CHECK type and the same type as qorsim's module knows it.
    struct Case {
        std::string file;
        std::string mcu;
        std::string module;
    } cases[] = {
        {Hcs08_File(2), "HCS12", "mcu = 2"},
        {damaged, "HCS08", "mcu = 1"},
        {Hcs12_File(2), "HCS08", "mcu = 1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string s19 = dir.Write("case" + std::to_string(i) + ".s19", c.file);
        // What a download into a module of that type ends with, on the bus.
        Traced_Sim s("[bus]\nbitrate = 125k\n[module A]\nserial = 7\n" + c.module + "\n");
        Process_Result download = s.Run({"/S19_FILE", s19, "/LNGID", "2"});
        ASSERT_EQ(download.exit_code, 26) << download.out;
        const size_t at = download.out.find("Programm finshed: ");
        ASSERT_NE(at, std::string::npos);
        Process_Result check = Run_Without_Drivers({"/S19_FILE", s19, "/CHECK", c.mcu, "/LNGID", "2"});
        EXPECT_EQ(check.exit_code, 26) << check.out;
        EXPECT_NE(check.out.find(download.out.substr(at)), std::string::npos)
            << download.out.substr(at) << "\n" << check.out;
    }
    Process_Result r = Run_Without_Drivers({"/S19_FILE", dir.File("case1.s19"), "/CHECK", "HCS08", "/LNGID", "2"});
    EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
}

// The counts are the file's: ten records of 16 data bytes are ten records
// and 160 bytes for every reader, whatever the image adds to them (the
// HCS12 image's count record).
TEST(FileCheck, CountsTheFilesRecordsAndDataBytes) {
    Temp_Dir dir;
    const struct {
        const char* mcu;
        const char* type;
        uint32_t base;
        const char* end;
    } cases[] = {
        {"HCS08", "S1", 0x1900, "S9030000FC"},
        {"HCS12", "S2", 0xE08000, "S804000000FB"},
        {"HCS08DZ128", "S2", 0x048000, "S804000000FB"},
    };
    for (const auto& c : cases) {
        std::string text = S0_Line("HDR") + "\r\n";
        for (uint32_t i = 0; i < 10; ++i) text += Srec_Fill(c.type, c.base + 16 * i, 16) + "\r\n";
        const std::string s19 = dir.Write(std::string(c.mcu) + ".s19", text + c.end + "\r\n");
        Process_Result r = Run_Without_Drivers({"/S19_FILE", s19, "/CHECK", c.mcu, "/LNGID", "2"});
        EXPECT_EQ(r.exit_code, 0) << c.mcu << "\n" << r.out;
        EXPECT_NE(r.out.find("\r\nRecords kept: 10, data bytes: 160\r\n"), std::string::npos) << c.mcu << "\n" << r.out;
    }
}
