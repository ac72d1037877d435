// qorsim.exe, the simulated bus of the Windows zips, under wine: the
// example bus it ships with takes a download from qorflash.exe with the
// stand-in PCANBasic.dll, Ctrl-C ends it with its dumps written, the
// Linux front ends are refused with their reason (and left out of its
// usage), and socket errors carry the system's text. These tests run when
// QOR_WINDOWS_BUILD names the x86_64 Windows build folder (the Windows
// stage of tools/test.sh sets it) and skip otherwise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/qorsim_harness.h"
#include "wine_fixture.h"

namespace {

class WineQorsim : public Wine_Fixture {
protected:
    void SetUp() override {
        Wine_Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(std::filesystem::exists(Build_File("bin/qorsim.exe"))) << Build_File("bin/qorsim.exe");
    }

    Process_Options Sim_Options(std::vector<std::string> args) {
        Process_Options o;
        o.args = {Build_File("bin/qorsim.exe")};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env["LANG"] = "C.UTF-8";
        o.cwd = dir_.path();
        o.timeout_ms = 60000;
        return o;
    }

    // Starts qorsim.exe on a free port with the given arguments; the port, 0
    // when it did not come up.
    uint16_t Start_Sim(Child& sim, std::vector<std::string> args) {
        const std::string port_file = dir_.File("port");
        args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--port-file", port_file});
        if (!sim.Start(kWine, Sim_Options(std::move(args)))) return 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = Read_File(port_file);
            if (!text.empty()) return static_cast<uint16_t>(std::atoi(text.c_str()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    bool Same_Flash(const std::string& dump, const std::string& file) {
        Process_Options o;
        o.args = {dump, file, "-crop", "0x1080", "0x1400", "0x1900", "0xBE00"};
        return Run_Process("/usr/bin/srec_cmp", o).exit_code == 0;
    }
};

}  // namespace

TEST_F(WineQorsim, ExampleBusTakesADownloadAndCtrlCWritesTheDumps) {
    const std::string folder = Program_Folder("Prüfstand", {"standin/PCANBasic.dll"});
    const std::string app = Source_Path("examples/demo-app.s19");
    Child sim;
    const uint16_t port = Start_Sim(sim, {"--config", Source_Path("examples/demo-bus.ini"), "--dump",
                                          dir_.File("dump"), "--log", dir_.File("bus.log")});
    ASSERT_NE(port, 0) << sim.Wait(5000).err;

    Process_Result r = Run(folder, nullptr, {"/S19_FILE", app, "/MODULE", "ALL", "/BAUDRATE", "250k", "/LNGID", "2"},
                           {{"QORSIM", "127.0.0.1:" + std::to_string(port)}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SCAN successful, 2 Module(s) found:"), std::string::npos) << r.out;

    // wine hands SIGINT to the program as CTRL_C_EVENT.
    sim.Signal(SIGINT);
    Process_Result s = sim.Wait(30000);
    EXPECT_FALSE(s.timed_out);
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_NE(s.err.find("qorsim: listening on 127.0.0.1:" + std::to_string(port) + ", bus 250000 bit/s"),
              std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find("qorsim: stopped"), std::string::npos) << s.err;
    for (const char* serial : {"201330714", "201330715"})  // 0x0C00101A, 0x0C00101B
        EXPECT_TRUE(Same_Flash(dir_.File(std::string("dump/") + serial + ".flash.s19"), app)) << serial;
    // The log's lines end as on Linux.
    const std::string log = Read_File(dir_.File("bus.log"));
    EXPECT_NE(log.find(") vcan0 "), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

TEST_F(WineQorsim, LinuxFrontEndsAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--unix", "qorsim.sock"},
         "qorsim: --unix: Unix-domain sockets are a Linux front end; on Windows clients join over TCP "
         "(--listen HOST:PORT)"},
        {{"--candevice", "vcan0"},
         "qorsim: --candevice: SocketCAN is the Linux kernel's CAN interface; on Windows qorsim has no CAN "
         "device front end"},
    };
    for (const Case& c : cases) {
        Process_Result r = Run_Wine(Sim_Options(c.args));
        EXPECT_EQ(r.exit_code, 2) << c.args[0] << r.err;
        EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: qorsim "), std::string::npos) << r.err;
        // The usage offers only what the Windows program has.
        EXPECT_EQ(r.err.find("[--unix"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[--candevice"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.File("qorsim.sock")));
    }
}

TEST_F(WineQorsim, WritesItsNotesAsWholeLines) {
    // What reaches standard error is seen in the system calls of the wine
    // process: each line of the refusal and of the usage in one write, never
    // one character per write. A character device rather than a pipe: the C
    // runtime hands a pipe whole lines by itself, a device such as a console
    // one character at a time.
    const char* strace = "/usr/bin/strace";
    if (!std::filesystem::exists(strace)) GTEST_SKIP() << strace << " is not installed (Debian package strace)";
    const std::string calls = dir_.File("calls.txt");
    Process_Options o = Sim_Options({"--unix", "qorsim.sock"});
    o.args.insert(o.args.begin(), {"-f", "-e", "trace=write", "-s", "200", "-o", calls, "/bin/sh", "-c",
                                   "exec \"$0\" \"$@\" 2>/dev/null", kWine});
    Process_Result r = Run_Process(strace, o);
    const std::string trace = Read_File(calls);
    if (trace.empty()) GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(trace.find("\"qorsim: --unix: Unix-domain sockets are a Linux front end; on Windows clients join "
                         "over TCP (--listen HOST:PORT)\\r\\n\", "),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\"usage: qorsim [--listen HOST:PORT] [--port-file FILE] [--config FILE] [--log FILE] "
                         "[--dump DIR]\\r\\n\", "),
              std::string::npos)
        << trace;
}

TEST_F(WineQorsim, APortInUseIsRefusedWithTheSystemsText) {
    // A Linux listener holds the port; wine's bind on it fails as Windows'
    // does, with WSAEADDRINUSE.
    Silent_Listener holder;
    ASSERT_TRUE(holder.ok());
    const std::string where = holder.Address();

    Process_Result r = Run_Wine(Sim_Options({"--listen", where}));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const std::string refusal = "qorsim: cannot listen on " + where + ": ";
    ASSERT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
    // The system's words, then the number: not the number alone.
    const std::string reason = r.err.substr(refusal.size(), r.err.find('\n') - refusal.size());
    EXPECT_EQ(reason.find("winsock error"), std::string::npos) << reason;
    EXPECT_NE(reason.find(" (10048)"), std::string::npos) << reason;
    EXPECT_GT(reason.size(), std::string(" (10048)").size() + 3) << reason;
}
