// The SCAN of a plain run on the real program: module list, selection, the
// SCAN's failures and Ctrl-C.

#include <gtest/gtest.h>

#include <signal.h>

#include "support/run_fixture.h"

namespace {

std::string Modules_300_100_200() {
    return "[bus]\nbitrate = 125k\n"
           "[module C]\nserial = 300\nstatus = 0\nn = 3\nversion = 62\ndesignation = Door ECU\n"
           "program_text = app 1.2\nmodule_name = left\n"
           "[module A]\nserial = 100\nstatus = 4\nn = 1\nversion = 62\ndesignation = Seat ECU\n"
           "program_text = ignored\nmodule_name = front\n"
           "[module B]\nserial = 200\nstatus = 3\nn = 2\nversion = 19\ndesignation = HCS12 gateway\n"
           "program_text = gw\nmodule_name = centre\n";
}

}  // namespace

TEST(ScanRun, ListsModulesInSerialOrderAndNeedsModuleAll) {
    Qorsim sim(Modules_300_100_200());
    ASSERT_TRUE(sim.ok());
    Temp_Dir dir;
    Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                         "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 18) << r.out;
    const std::string expected =
        "CAN interface started with 125k ...\r\n"
        "SCAN started with 1FFFFFFX, 1\r\n"
        "SCAN successful, 3 Module(s) found:\r\n"
        "100 Status:NO PROG N:1 SW:62 :  Seat ECU : n/a => front\r\n"
        "200 Status:STOP_USER_PROG N:2 SW:19 :  HCS12 gateway : gw => centre\r\n"
        "300 Status:OK N:3 SW:62 :  Door ECU : app 1.2 => left\r\n"
        "\r\n"
        "\r\n"
        "Programm finshed: 0x12 (18): During SCAN more than one module was found. Either connect "
        "only one module or program all found modules with parameter /MODULE _ALL.\r\n"
        "\r\nEnter /? for further help\r\n";
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
}

TEST(ScanRun, GermanListAndCustomIdentifier) {
    Qorsim sim("[bus]\nbitrate = 250k\n[module A]\nserial = 0x0C0001E2\nbl_id = 7FX\nstatus = 0\n"
               "designation = Tuer\nprogram_text = p\nmodule_name = m\n[module B]\nserial = 7\nbl_id = 7FX\n");
    ASSERT_TRUE(sim.ok());
    Temp_Dir dir;
    Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                         "/BL_ID", "7fx", "/BAUDRATE", "250k", "/LNGID", "1"});
    EXPECT_EQ(r.exit_code, 18) << r.out;
    EXPECT_NE(r.out.find("CAN-Schnittstelle mit 250k gestartet...\r\nSCAN mit 7FX, 0\r\n"
                         "SCAN erfolgreich, 2 Modul(e) gefunden:\r\n7 Status:"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\r\n482 Status:OK N:0 SW:62 :  Tuer : p => m\r\n"), std::string::npos) << r.out;
}

TEST(ScanRun, SlowRatesNamedAsTheModulesName) {
    // "33k" and "83k" on the bus, in the module and on the command line are
    // one rate each.
    for (const std::string rate : {"33k", "83k"}) {
        Qorsim sim("[bus]\nbitrate = " + rate + "\n[module A]\nserial = 5\nbitrate = " + rate + "\n");
        ASSERT_TRUE(sim.ok());
        Temp_Dir dir;
        Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"), "/BAUDRATE",
                                             rate, "/LNGID", "2"});
        EXPECT_NE(r.out.find("SCAN successful, 1 Module(s) found:\r\n5 Status:NO PROG"), std::string::npos)
            << rate << "\n" << r.out;
    }
}

TEST(ScanRun, FailedScans) {
    struct Case {
        std::string modules;
        int exit_code;
        std::string line;
    } cases[] = {
        {"", 16, "Programm finshed: 0x10 (16): No module found after SCAN"},
        // Answers the SCAN, never its addressing (sent twice).
        {"[module A]\nserial = 5\nfault_scan_only = 1\n", 17,
         "Programm finshed: 0x11 (17): Timeout on SCAN\r\n"
         "Timeout while addressing module (1FFFFFF1h L:6   20 10 00 00 00 05)\r\n"},
        // Answers the SCAN, but its memory reads are refused or never
        // answered: the SCAN fails with the read that failed.
        {"[module A]\nserial = 5\nfault_refuse_read = 1\n", 17,
         "Programm finshed: 0x11 (17): Timeout on SCAN\r\n"
         "Timeout while reading from EEPROM (1FFFFFF1h L:5   20 03 00 20 08)\r\n"},
        {"[module A]\nserial = 5\nfault_silent_reads = 1\n", 17,
         "Programm finshed: 0x11 (17): Timeout on SCAN\r\n"
         "Timeout while reading from EEPROM (1FFFFFF1h L:5   20 03 00 20 08)\r\n"},
        // A module at another bit rate does not hear the SCAN: the line
        // after the text says what to check, with the values the run used.
        {"[module A]\nserial = 5\nbitrate = 250k\n", 16,
         "Programm finshed: 0x10 (16): No module found after SCAN\r\nCheck /BAUDRATE (now 125k) and /BL_ID "
         "(now 1FFFFFFX) against the modules' settings, the bus's termination (120 ohm at each end) and the "
         "modules' power supply.\r\n"},
    };
    for (const Case& c : cases) {
        Qorsim sim("[bus]\nbitrate = 125k\n" + c.modules);
        ASSERT_TRUE(sim.ok());
        Temp_Dir dir;
        Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                             "/LNGID", "2"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.modules << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.modules << r.out;
        EXPECT_EQ(r.out.find("SCAN successful"), std::string::npos) << c.modules << r.out;
    }
}

TEST(ScanRun, OneLostAnswerDoesNotFailTheScan) {
    // The first answer lost is the addressing answer, then the first read's:
    // the addressing is sent again, the read repeated, the module found.
    for (const char* fault : {"fault_drop_answers = 1", "fault_phase = scan\nfault_in_phase = drop\nfault_phase_answer = 2"}) {
        Temp_Dir dir;
        Qorsim sim("[bus]\nbitrate = 125k\n[module A]\nserial = 5\n" + std::string(fault) + "\n",
                   {"--log", dir.File("bus.log")});
        ASSERT_TRUE(sim.ok());
        Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                             "/LNGID", "2"});
        EXPECT_NE(r.out.find("SCAN successful, 1 Module(s) found:\r\n5 Status:NO PROG"), std::string::npos)
            << fault << r.out;
        sim.Stop();
        const std::string log = Read_File(dir.File("bus.log"));
        size_t addressings = 0, reads = 0;
        for (size_t at = log.find("1FFFFFF1#201000000005"); at != std::string::npos;
             at = log.find("1FFFFFF1#201000000005", at + 1))
            ++addressings;
        for (size_t at = log.find("1FFFFFF1#2003002008"); at != std::string::npos;
             at = log.find("1FFFFFF1#2003002008", at + 1))
            ++reads;
        const bool addressing_lost = std::string(fault) == "fault_drop_answers = 1";
        EXPECT_EQ(addressings, addressing_lost ? 2u : 1u) << fault << "\n" << log;
        EXPECT_EQ(reads, addressing_lost ? 1u : 2u) << fault << "\n" << log;
    }
}

TEST(ScanRun, CtrlCDuringTheScan) {
    // Memory reads that are never answered keep the SCAN busy for seconds.
    Qorsim sim("[bus]\nbitrate = 125k\n[module A]\nserial = 5\nfault_silent_reads = 1\n");
    ASSERT_TRUE(sim.ok());
    Temp_Dir dir;
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"),
                        Flasher_Options(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                              "/LNGID", "2"})));
    ASSERT_TRUE(c.Wait_For_Output("SCAN started with", 60000));
    c.Signal(SIGINT);
    Process_Result r = c.Wait(60000);
    EXPECT_EQ(r.exit_code, 128) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nCtrl-C pressed.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SCAN successful"), std::string::npos);
}

TEST(ScanRun, IdentifierBlockBeyond29BitsIsRefusedBeforeAnyFrame) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 125k\n", {"--log", dir.File("bus.log")});
    ASSERT_TRUE(sim.ok());
    // Nibble 7 steps by 10000000h: the eighth identifier would be 7FFFFFFFh.
    Process_Result r = Run_Flasher(sim, {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"),
                                         "/BL_ID", "XFFFFFFF", "/LNGID", "2"});
    EXPECT_EQ(r.exit_code, 34) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x22 (34): /BL_ID has wrong format"), std::string::npos);
    EXPECT_EQ(r.out.find("SCAN started"), std::string::npos);
    // A fault of the command line: told before the channel is opened.
    EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
    sim.Stop();
    EXPECT_EQ(Read_File(dir.File("bus.log")), "");
}
