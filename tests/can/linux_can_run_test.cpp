// The Linux interface kinds on the real program: socketcand (kind 10)
// against qorsim end to end, SocketCAN (kind 9) as far as this machine's
// kernel (without CAN) lets it go.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/qorsim_harness.h"
#include "support/srec_text.h"

namespace {

// No stand-in library on the path: these kinds load none.
Process_Options Options(std::vector<std::string> args, const std::string& cwd = "") {
    Process_Options o;
    o.args = std::move(args);
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "QORSIM", "LD_LIBRARY_PATH"};
    o.cwd = cwd;
    o.timeout_ms = 120000;
    return o;
}

std::string Hcs08_File(int records) {
    std::string s = S0_Line("app") + "\r\n";
    for (int i = 0; i < records; ++i)
        s += Srec_Fill("S1", 0x1900 + 16 * static_cast<uint32_t>(i), 16, static_cast<uint8_t>(i)) + "\r\n";
    return s + "S9030000FC\r\n";
}

struct Bus_Setup {
    Temp_Dir dir;
    std::unique_ptr<Qorsim> sim;
    explicit Bus_Setup(const std::string& config) {
        sim = std::make_unique<Qorsim>(config, std::vector<std::string>{"--dump", dir.File("dump")});
    }
    std::vector<std::string> Kind10(std::vector<std::string> args) const {
        std::vector<std::string> a = {"/INTERFACE", "10", "/CANSERVER", sim->Address(), "/LNGID", "2"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
    bool Flash_Equals(uint32_t serial, const std::string& file) {
        sim->Stop();
        Process_Options o;
        o.args = {dir.File("dump/" + std::to_string(serial) + ".flash.s19"), file, "-crop", "0x1900",
                  "0xBE00"};
        return Run_Process("/usr/bin/srec_cmp", o).exit_code == 0;
    }
};

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(SocketcandRun, ScanAndDownloadIntoEveryModule) {
    Bus_Setup b("[bus]\nbitrate = 500k\n[module a]\nserial = 0x01000011\n[module b]\nserial = 0x01000012\n");
    ASSERT_TRUE(b.sim->ok());
    const std::string file = b.dir.Write("app.s19", Hcs08_File(40));
    Process_Result r = Run_Process(
        Bin_Path("qorflash"), Options(b.Kind10({"/S19_FILE", file, "/BAUDRATE", "500k", "/MODULE", "ALL"})));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("CAN interface started with 500k ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SCAN successful, 2 Module(s) found:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Flash process successfully finished"),
              std::string::npos);
    EXPECT_TRUE(b.Flash_Equals(0x01000011, file));
    EXPECT_TRUE(b.Flash_Equals(0x01000012, file));
}

TEST(SocketcandRun, AScriptWithSelectionDownloadAndFrames) {
    Bus_Setup b("[bus]\nbitrate = 250k\n[module a]\nserial = 0x05000001\n[module b]\nserial = 0x07000002\n"
                "[responder echo]\nmatch = 123#0102\nreply = 456#010203FF\ndelay_ms = 5\n");
    ASSERT_TRUE(b.sim->ok());
    const std::string file = b.dir.Write("app.s19", Hcs08_File(8));
    b.dir.Write("line.txt",
                "SCAN_ALL\nMODULE_SELECT GTN=7\nDOWNLOAD app.s19\n"
                "CAN_WRITE 0x123,0,2,1,2\nCAN_READ 30000,0x456,0,4,1,2,3,0xFF\n");
    Process_Result r = Run_Process(
        Bin_Path("qorflash"),
        Options(b.Kind10({"/SCRIPT", b.dir.File("line.txt"), "/BAUDRATE", "250k"}), b.dir.path()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Script successfully finished"), std::string::npos)
        << r.out;
    EXPECT_TRUE(b.Flash_Equals(0x07000002, file));
}

TEST(SocketcandRun, TheServerEndingMidRunEndsTheRunWithAnError) {
    // Once while the SCAN waits for answers, once amid the records. The
    // channel's reopen fails then, and the run must end rather than wait for
    // a channel that never comes back.
    for (const char* moment : {"SCAN started with", "Download started..."}) {
        Bus_Setup b("[bus]\nbitrate = 125k\n[module a]\nserial = 7\nscan_delay_ms = 150\n"
                    "program_us_per_byte = 3000\n");
        ASSERT_TRUE(b.sim->ok());
        const std::string file = b.dir.Write("app.s19", Hcs08_File(200));
        Child c;
        ASSERT_TRUE(c.Start(Bin_Path("qorflash"), Options(b.Kind10({"/S19_FILE", file}))));
        ASSERT_TRUE(c.Wait_For_Output(moment, 30000)) << c.out();
        const int64_t stopped = Now_Ms();
        ASSERT_TRUE(b.sim->Stop());
        Process_Result r = c.Wait(30000);
        EXPECT_FALSE(r.timed_out) << moment << r.out;
        EXPECT_LT(Now_Ms() - stopped, 10000) << moment;
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.find("Download successfully finished"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("(0):"), std::string::npos) << r.out;
    }
}

TEST(SocketcandRun, AChannelLostAmidTheRecordsEndsWith21AndWhatTheDriverSaid) {
    // The bus process dies where a record's acknowledgement is due, so the
    // flasher is waiting for it: the closed connection is a lost channel at
    // once, and the result line says why, not just "TIMEOUT".
    Bus_Setup b("[bus]\nbitrate = 125k\n[module a]\nserial = 7\nfault_phase = records\n"
                "fault_in_phase = kill\n");
    ASSERT_TRUE(b.sim->ok());
    const std::string file = b.dir.Write("app.s19", Hcs08_File(20));
    const int64_t started = Now_Ms();
    Process_Result r = Run_Process(Bin_Path("qorflash"), Options(b.Kind10({"/S19_FILE", file})));
    EXPECT_EQ(r.exit_code, 21) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x15 (21): Connection to the CAN interface lost\r\n"
                         "socketcand server " + b.sim->Address() + ": socketcand: the server closed the connection"),
              std::string::npos)
        << r.out;
    // Well before the record's time-out and the download stage's.
    EXPECT_LT(Now_Ms() - started, 10000) << r.out;
}

TEST(SocketcandRun, StartFailuresEndWith21AndTheirReason) {
    std::string gone;
    {
        Qorsim s;
        gone = s.Address();
    }
    Bus_Setup b("[bus]\nbitrate = 500k\n[module a]\nserial = 7\n");
    ASSERT_TRUE(b.sim->ok());
    const std::string file = b.dir.Write("app.s19", Hcs08_File(1));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* text;
    } cases[] = {
        {{"/INTERFACE", "10", "/CANSERVER", gone}, 21, "refused the connection"},
        {{"/INTERFACE", "10"}, 21, "socketcand: no server given (/CANSERVER host:port)"},
        {{"/INTERFACE", "10", "/CANSERVER", "127.0.0.1:http"}, 21, "is not 1..65535"},
        // The rate goes to the server: a client at another rate than the
        // bus sees no module, as on a real bus.
        {{"/INTERFACE", "10", "/CANSERVER", b.sim->Address(), "/BAUDRATE", "250k"}, 16,
         "No module found after SCAN"},
        // This machine's kernel answers link questions but has no CAN.
        {{"/INTERFACE", "9", "/CANDEVICE", "qorno0"}, 21,
         "Error while initializing CAN interface\r\nSocketCAN device qorno0 does not exist"},
        {{"/INTERFACE", "9", "/CANDEVICE", "lo"}, 21, "SocketCAN: lo is not a CAN device"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/S19_FILE", file, "/LNGID", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process_Result r = Run_Process(Bin_Path("qorflash"), Options(args));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

// A German run says why the interface cannot be started in German, the
// same reasons the English rows above give.
TEST(SocketcandRun, ReasonsOfBothLinuxKindsInAGermanRun) {
    Temp_Dir dir;
    const std::string file = dir.Write("app.s19", Hcs08_File(1));
    const std::string gone = "127.0.0.1:1";  // nobody listens at port 1
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"/INTERFACE", "9", "/CANDEVICE", "vcan7"},
         "Fehler beim Initialisieren der CAN-Schnittstelle\r\nSocketCAN-Gerät vcan7 existiert nicht (die "
         "Geräte zeigt \"ip link show type can\")\r\n"},
        {{"/INTERFACE", "9", "/CANDEVICE", "lo"}, "\r\nSocketCAN: lo ist kein CAN-Gerät\r\n"},
        {{"/INTERFACE", "10", "/CANSERVER", gone},
         "Fehler beim Initialisieren der CAN-Schnittstelle\r\nsocketcand-Server 127.0.0.1:1 lehnt die "
         "Verbindung ab ("},
        {{"/INTERFACE", "10"}, "\r\nsocketcand: kein Server angegeben (/CANSERVER Host:Port)\r\n"},
        {{"/INTERFACE", "10", "/CANSERVER", "127.0.0.1:http"},
         "\r\nsocketcand-Server: Port \"http\" in \"127.0.0.1:http\" ist nicht 1..65535\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/S19_FILE", file, "/LNGID", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process_Result r = Run_Process(Bin_Path("qorflash"), Options(args));
        EXPECT_EQ(r.exit_code, 21) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

// A busy bus at half load fills more than 64 KiB of the connection during a
// one-second WAIT: those are frames, not a broken server.
TEST(SocketcandRun, ABusyBusDuringAWaitKeepsTheConnection) {
    Bus_Setup b("[bus]\nbitrate = 500k\n");
    ASSERT_TRUE(b.sim->ok());
    // The read waits long for the last frame: on a busy machine the peer
    // may join and send long after the WAIT.
    b.dir.Write("line.txt", "WAIT 1000\nCAN_READ 30000,456h,0,1,0xAA\n");
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"),
                        Options(b.Kind10({"/SCRIPT", b.dir.File("line.txt"), "/BAUDRATE", "500k"}),
                                b.dir.path())));
    ASSERT_TRUE(c.Wait_For_Output("WAIT 1000", 30000)) << c.out();
    Bus_Client peer(b.sim->port(), 500000);
    ASSERT_TRUE(peer.ok());
    // About 2000 frames of 8 bytes a second, half of what 500 kbit/s carry.
    const int64_t start = Now_Ms();
    for (int64_t t = start; t - start < 1200; t = Now_Ms()) {
        std::string burst;
        for (int i = 0; i < 20; ++i) burst += "< send 123 8 01 02 03 04 05 06 07 08 >";
        ASSERT_TRUE(peer.Send_Text(burst));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(peer.Send_Text("< send 456 1 AA >"));
    Process_Result r = c.Wait(30000);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x0 (0): Script successfully finished"), std::string::npos)
        << r.out;
}

// A server that goes away while the module is checked or erased is a lost
// channel at once, with its reason, not a download that times out after its
// 20 s stage.
TEST(SocketcandRun, AServerClosingDuringTheChecksOrTheEraseIsALostChannel) {
    for (const char* phase : {"checks", "erase"}) {
        SCOPED_TRACE(phase);
        Bus_Setup b(std::string("[bus]\nbitrate = 125k\n[module a]\nserial = 7\nfault_phase = ") + phase +
                    "\nfault_in_phase = kill\n");
        ASSERT_TRUE(b.sim->ok());
        const std::string file = b.dir.Write("app.s19", Hcs08_File(8));
        const int64_t start = Now_Ms();
        Process_Result r = Run_Process(Bin_Path("qorflash"), Options(b.Kind10({"/S19_FILE", file})));
        EXPECT_LT(Now_Ms() - start, 10000) << r.out;
        EXPECT_EQ(r.exit_code, 21) << r.out;
        EXPECT_NE(r.out.find("socketcand: the server closed the connection"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("TIMEOUT"), std::string::npos) << r.out;
    }
}
