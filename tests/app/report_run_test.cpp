// /REPORT on the real program against qorsim: the document read by Python's
// json module and judged against docs/report.schema.json by jsonschema.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "support/report_json.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

struct Report_Setup {
    Temp_Dir dir;
    std::unique_ptr<Qorsim> sim;
    explicit Report_Setup(const std::string& modules, const std::string& rate = "125k") {
        sim = std::make_unique<Qorsim>("[bus]\nbitrate = " + rate + "\n" + modules,
                                       std::vector<std::string>{"--log", dir.File("bus.log")});
    }
    Process_Options Options(std::vector<std::string> args) {
        Process_Options o = Flasher_Options(*sim, std::move(args));
        o.cwd = dir.path();
        return o;
    }
    Process_Result Run(std::vector<std::string> args) { return Run_Process(Bin_Path("qorflash"), Options(std::move(args))); }
    std::string Report() const { return dir.File("r.json"); }
    std::string Q(const std::string& expression) const { return Report_Query(Report(), expression); }
    std::string Bus_Log() {
        sim->Stop();
        return Read_File(dir.File("bus.log"));
    }
};

std::string Sha256sum(const std::string& path) {
    Process_Options o;
    o.args = {path};
    Process_Result r = Run_Process("/usr/bin/sha256sum", o);
    return r.out.substr(0, 64);
}

}  // namespace

TEST(ReportRun, TwoModulesEachWithTheFilesDigestAndResult) {
    Report_Setup s("[module A]\nserial = 4242\ndesignation = Valve\nmodule_name = left\n"
                   "[module B]\nserial = 0x0C000101\n", "250k");
    const std::string s19 = s.dir.Write("app.s19", Srec_Hcs08_File(5, {"HDR", "QOR-Check>>>4711-001"}));
    Process_Result r = s.Run({"/S19_FILE", s19, "/MODULE", "ALL", "/BAUDRATE", "250k", "/REPORT", "r.json",
                              "/IGNORE_MODULE_CHECK", "/LNGID", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    QOR_EXPECT_REPORT_VALID(s.Report());
    EXPECT_EQ(s.Q("(d['finished'], d['run_kind'], d['exit_code'], d['exit_text'], d['exit_text_en'], d['language'])"),
              "(True, 'download', 0, 'Flash process successfully finished', "
              "'Flash process successfully finished', 'en')");
    EXPECT_EQ(s.Q("d['arguments']"), "['/S19_FILE', '" + s19 +
                                          "', '/MODULE', 'ALL', '/BAUDRATE', '250k', '/REPORT', 'r.json', "
                                          "'/IGNORE_MODULE_CHECK', '/LNGID', '2']");
    EXPECT_EQ(s.Q("[(m['serial'], m['designation'], m['name'], m['mcu_type'], [x['result']['code'] for x in "
                  "m['downloads']]) for m in d['modules']]"),
              "[(4242, 'Valve', 'left', 'HCS08', [0]), (201326849, '', '', 'HCS08', [0])]");
    EXPECT_EQ(s.Q("[(x['erase_sent'], x['records_sent'], x['records_acknowledged'], x['records'], x['interrupted'], "
                  "x['module_error']) for m in d['modules'] for x in m['downloads']]"),
              "[(True, 6, 6, 6, False, None), (True, 6, 6, 6, False, None)]");
    EXPECT_EQ(s.Q("[(f['path'], f['size'], f['mcu_type'], f['records'], f['data_bytes'], f['part_numbers']) "
                  "for f in d['files']]"),
              "[('" + s19 + "', " + std::to_string(Read_File(s19).size()) +
                  ", 'HCS08', 6, 80, ['4711-001'])]");
    EXPECT_EQ(s.Q("d['files'][0]['sha256']"), Sha256sum(s19));
    EXPECT_EQ(s.Q("(d['interface']['kind'], d['interface']['name'], d['interface']['bit_rate'], "
                  "d['interface']['bootloader_id'], d['interface']['frame_type'])"),
              "(5, 'pcanbasic', '250k', '1FFFFFFX', '29-bit')");
    // The README's reader prints one line per module.
    Process_Options o;
    o.args = {"-c",
              "import sys\n"
              "text = open(sys.argv[1], encoding='utf-8').read()\n"
              "code = text.split('Reading it with Python', 1)[1].split('```python\\n', 1)[1].split('```', 1)[0]\n"
              "sys.argv = ['reader', sys.argv[2]]\n"
              "exec(compile(code, 'README reader', 'exec'))\n",
              Source_Path("README.md"), s.Report()};
    Process_Result reader = Run_Process("/usr/bin/python3", o);
    EXPECT_EQ(reader.exit_code, 0) << reader.err;
    EXPECT_EQ(reader.out.rfind("      4242  left            0  " + Sha256sum(s19).substr(0, 16) + "  6/6 records  ", 0), 0u)
        << reader.out;
    EXPECT_NE(reader.out.find("\n 201326849" + std::string(18, ' ') + "0  "), std::string::npos) << reader.out;
    EXPECT_NE(reader.out.find("exit code 0 Flash process successfully finished\n"), std::string::npos) << reader.out;
    // Each download lies within the run.
    EXPECT_EQ(s.Q("all(d['start_time'] <= x['start_time'] <= x['end_time'] <= d['end_time'] "
                  "for m in d['modules'] for x in m['downloads'])"),
              "True");
}

TEST(ReportRun, ARefusedRecordLeavesTheModulesErrorAndTheRunsCode) {
    Report_Setup s("[module A]\nserial = 77\nfault_flash_error_record = 2\nfault_flash_error_code = 25\n");
    const std::string s19 = s.dir.Write("app.s19", Srec_Hcs08_File(5));
    Process_Result r = s.Run({"/S19_FILE", s19, "/REPORT", "r.json", "/LNGID", "2"});
    ASSERT_EQ(r.exit_code, 1) << r.out;
    QOR_EXPECT_REPORT_VALID(s.Report());
    EXPECT_EQ(s.Q("(d['exit_code'], d['exit_text_en'])"), "(1, 'Error while programming / aborted')");
    EXPECT_EQ(s.Q("[(x['result'], x['module_error']['kind'], x['module_error']['code'], x['erase_sent'], "
                  "x['records_sent'], x['records_acknowledged']) for x in d['modules'][0]['downloads']]"),
              "[({'code': 1, 'text': 'Error while downloading'}, 3, 25, True, 3, 2)]");
    const std::string text = s.Q("d['modules'][0]['downloads'][0]['module_error']['text']");
    EXPECT_EQ(text.rfind("ERROR => MCU flash error code: 25 => ", 0), 0u) << text;
    EXPECT_NE(r.out.find(text), std::string::npos) << "the report's line is the printed one";
}

TEST(ReportRun, CtrlCDuringTheRecordsLeavesACompleteReport) {
    Report_Setup s("[module A]\nserial = 7\nprogram_us_per_byte = 3000\n");
    const std::string s19 = s.dir.Write("slow.s19", Srec_Hcs08_File(200));
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), s.Options({"/S19_FILE", s19, "/REPORT", "r.json", "/LNGID", "1"})));
    ASSERT_TRUE(c.Wait_For_Output("Download wird gestartet...", 30000)) << c.out();
    c.Signal(SIGINT);
    Process_Result r = c.Wait(30000);
    ASSERT_EQ(r.exit_code, 128) << r.out;
    QOR_EXPECT_REPORT_VALID(s.Report());
    EXPECT_EQ(s.Q("(d['finished'], d['exit_code'], d['exit_text'], d['exit_text_en'], d['language'])"),
              "(True, 128, 'Benutzerabbruch', 'User abort', 'de')");
    EXPECT_EQ(s.Q("[(x['interrupted'], x['erase_sent'], x['result']['code'], x['end_time'] is not None) "
                  "for x in d['modules'][0]['downloads']]"),
              "[(True, True, 128, True)]");
    EXPECT_EQ(s.Q("[0 < x['records_sent'] < x['records'] == 201 for x in d['modules'][0]['downloads']]"),
              "[True]");
}

TEST(ReportRun, AScriptReportsEveryLinesResult) {
    const struct {
        const char* module;
        int exit_code;
        const char* eeprom_result;
        const char* eeprom_log;
    } cases[] = {
        {"[module a]\nserial = 9\n", 0, "ok", "l == ''"},
        // The module refuses every memory write; the download is no write.
        {"[module a]\nserial = 9\nfault_write_error = 3\n", 71, "failed",
         "l.startswith('Error at EEPROM_WRITE 10,UINT8,1,2:\\r\\n') and l.count('\\r\\n') == 2"},
    };
    for (const auto& c : cases) {
        Report_Setup s(c.module);
        const std::string s19 = s.dir.Write("app.s19", Srec_Hcs08_File(3));
        s.dir.Write("line.txt", "# flash and mark\nSCAN_ALL\nDOWNLOAD " + s19 + "\nEEPROM_WRITE 10,UINT8,1,2\n");
        Process_Result r = s.Run({"/SCRIPT", "line.txt", "/NOLOG", "/REPORT", "r.json", "/LNGID", "2"});
        ASSERT_EQ(r.exit_code, c.exit_code) << r.out;
        QOR_EXPECT_REPORT_VALID(s.Report());
        EXPECT_EQ(s.Q("[(l['line'], l['command'], l['result']) for l in d['script']['lines']]"),
                  "[(1, '# flash and mark', 'ok'), (2, 'SCAN_ALL', 'ok'), (3, 'DOWNLOAD " + s19 +
                      "', 'ok'), (4, 'EEPROM_WRITE 10,UINT8,1,2', '" + c.eeprom_result + "')]")
            << r.out;
        EXPECT_EQ(s.Q("d['script']['lines'][2]['log']"), "Download successful\r\n");
        const std::string log_check = "(lambda l: " + std::string(c.eeprom_log) + ")(d['script']['lines'][3]['log'])";
        EXPECT_EQ(s.Q(log_check), "True") << s.Q("repr(d['script']['lines'][3]['log'])");
        EXPECT_EQ(s.Q("[(m['serial'], [(x['script_line'], x['result']['code']) for x in m['downloads']]) "
                      "for m in d['modules']]"),
                  "[(9, [(3, 0)])]");
    }
}

// A report that cannot be written is known before the CAN start: its own
// code, its text in the run's language, and not a frame on the bus.
TEST(ReportRun, AReportThatCannotBeWrittenEndsBeforeTheCanStart) {
    const struct {
        const char* language;
        const char* line;
    } cases[] = {
        {"2", "Programm finshed: 0x49 (73): Report file cannot be written: "},
        {"1", "Programm beendet: 0x49 (73): Report-Datei kann nicht geschrieben werden: "},
    };
    for (const auto& c : cases) {
        Report_Setup s("[module A]\nserial = 7\n");
        const std::string s19 = s.dir.Write("app.s19", Srec_Hcs08_File(2));
        const std::string path = s.dir.File("missing/r.json");
        Process_Result r = s.Run({"/S19_FILE", s19, "/REPORT", path, "/LNGID", c.language});
        EXPECT_EQ(r.exit_code, 73) << r.out;
        EXPECT_NE(r.out.find(c.line + path + "\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SCAN"), std::string::npos) << r.out;
        EXPECT_EQ(s.Bus_Log(), "");
    }
}

// The report's place taken away during the run (a folder now stands where
// the file was): a run that succeeded ends with 73 after its own result
// line; a run that failed keeps its code and says the report is missing.
TEST(ReportRun, AReportLostAtTheEnd) {
    const struct {
        const char* module;
        int exit_code;
        const char* own_line;
    } cases[] = {
        {"[module A]\nserial = 7\nprogram_us_per_byte = 3000\n", 73,
         "Programm finshed: 0x0 (0): Flash process successfully finished\r\n"},
        {"[module A]\nserial = 7\nprogram_us_per_byte = 3000\nfault_flash_error_record = 30\n", 1,
         "Programm finshed: 0x1 (1): Error while programming / aborted\r\n"},
    };
    for (const auto& c : cases) {
        Report_Setup s(c.module);
        const std::string s19 = s.dir.Write("app.s19", Srec_Hcs08_File(60));
        Child child;
        ASSERT_TRUE(child.Start(Bin_Path("qorflash"), s.Options({"/S19_FILE", s19, "/REPORT", "r.json", "/LNGID", "2"})));
        ASSERT_TRUE(child.Wait_For_Output("Download started...", 30000)) << child.out();
        // The document written at the start is kept for a look below; the
        // folder takes its place while the records are still going out.
        const std::string first = s.dir.Write("first.json", Read_File(s.Report()));
        ASSERT_EQ(std::remove(s.Report().c_str()), 0);
        ASSERT_EQ(mkdir(s.Report().c_str(), 0755), 0);
        s.dir.Write("r.json/keep", "");
        // It says the run is not over.
        EXPECT_EQ(Report_Query(first, "(d['finished'], d['exit_code'], d['end_time'])"), "(False, None, None)");
        QOR_EXPECT_REPORT_VALID(first);
        Process_Result r = child.Wait(60000);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        const size_t own = r.out.find(c.own_line);
        ASSERT_NE(own, std::string::npos) << r.out;
        const std::string after = r.out.substr(own + std::string(c.own_line).size());
        const std::string lost = "Report file cannot be written: r.json\r\n";
        if (c.exit_code == 73) {
            EXPECT_EQ(after, "\r\nProgramm finshed: 0x49 (73): " + lost + "\r\nEnter /? for further help\r\n");
        } else {
            EXPECT_EQ(after, "\r\nEnter /? for further help\r\n\r\n" + lost);
        }
        EXPECT_FALSE(Platform_File_Exists(s.dir.File("r.json.tmp")));
    }
}
