// The main job end to end on the real program: SCAN, checks, erase, every
// record, the result line; faults injected into simulated modules.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

std::string Bus(const std::string& modules, const std::string& rate = "125k") {
    return "[bus]\nbitrate = " + rate + "\n" + modules;
}

// An HCS08 file: S0 header lines, n data records of 16 bytes from 1900h,
// the end record.
std::string Hcs08_File(int n, const std::vector<std::string>& s0_texts = {"HDR"}) {
    std::string s;
    for (const std::string& t : s0_texts) s += S0_Line(t) + "\r\n";
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> data(16);
        for (int k = 0; k < 16; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 16 + k);
        s += Srec("S1", 0x1900 + 16 * static_cast<uint32_t>(i), data) + "\r\n";
    }
    return s + "S9030000FC\r\n";
}

// An HCS12 file: n S2 data records of 16 bytes from E08000h, the end record.
std::string Hcs12_File(int n) {
    std::string s = S0_Line("HDR") + "\r\n";
    for (int i = 0; i < n; ++i)
        s += Srec_Fill("S2", 0xE08000 + 16 * static_cast<uint32_t>(i), 16) + "\r\n";
    return s + "S804000000FB\r\n";
}

// An HCS08DZ128 file: n S2 data records of 16 bytes from 048000h (page 4),
// the end record.
std::string Dz128_File(int n) {
    std::string s = S0_Line("HDR") + "\r\n";
    for (int i = 0; i < n; ++i)
        s += Srec_Fill("S2", 0x048000 + 16 * static_cast<uint32_t>(i), 16) + "\r\n";
    return s + "S804000000FB\r\n";
}

struct Run_Setup {
    Temp_Dir dir;
    std::unique_ptr<Qorsim> sim;
    std::string s19;

    Run_Setup(const std::string& config, const std::string& file_text) {
        sim = std::make_unique<Qorsim>(config, std::vector<std::string>{"--dump", dir.File("dump"),
                                                                        "--log", dir.File("bus.log")});
        s19 = dir.Write("app.s19", file_text);
    }
    Process_Result Run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"/S19_FILE", s19, "/LNGID", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run_Flasher(*sim, args);
    }
    std::string Flash_Dump(uint32_t serial) {
        sim->Stop();
        return dir.File("dump/" + std::to_string(serial) + ".flash.s19");
    }
    // srec_cmp of a module's flash with the file's records inside the windows.
    bool Flash_Equals_File(uint32_t serial, const std::string& file, const std::string& windows) {
        const std::string dump = Flash_Dump(serial);
        Process_Options o;
        o.args = {dump, file};
        std::string w;
        std::vector<std::string> crop = {"-crop"};
        size_t start = 0;
        while (start < windows.size()) {
            size_t sp = windows.find(' ', start);
            crop.push_back(windows.substr(start, sp - start));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        o.args.insert(o.args.end(), crop.begin(), crop.end());
        Process_Result r = Run_Process("/usr/bin/srec_cmp", o);
        return r.exit_code == 0;
    }
    std::string Log() const { return Read_File(dir.File("bus.log")); }
};

const char* kHcs08Windows = "0x1080 0x1400 0x1900 0xBE00";
const char* kHcs12Windows = "0xE08000 0xFCC000";
const char* kDz128Windows = "0x048000 0x04C000";

}  // namespace

TEST(DownloadRun, OneModuleFlashedFromARealFile) {
    QOR_SKIP_WITHOUT_CORPUS();
    const std::string file = Corpus_Path("hcs08_dz60_linngo_m35gprs.s19");
    Run_Setup run(Bus("[module A]\nserial = 4242\n", "500k"), Read_File(file));
    Process_Result r = run.Run({"/BAUDRATE", "500k"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Flash memory is beeing erased...\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Download started...\r\n\r\n[" + std::string(50, ' ') + "] "), std::string::npos);
    EXPECT_NE(r.out.find("\r[" + std::string(50, '#') + "] 100%\r\nDownload successfully finished\r\n"),
              std::string::npos)
        << r.out;
    const std::string tail = "\r\nProgramm finshed: 0x0 (0): Flash process successfully finished\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_TRUE(run.Flash_Equals_File(4242, file, kHcs08Windows));
}

// A damaged file ends the run with 26, its line and the reason, before the
// module is erased or sent a record.
TEST(DownloadRun, ADamagedFileProgramsNothing) {
    struct Case {
        const char* name;
        int line;  // 1-based line of Hcs08_File(3) that is changed
        std::string (*damage)(const std::string&);
        int refused_line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"type became S9 in the middle", 3, [](const std::string& l) { return "S9" + l.substr(2); }, 3,
         "Record_Type S9 carries data bytes"},
        {"S became s", 3, [](const std::string& l) { return "s" + l.substr(1); }, 3,
         "Record_Type s1 is missing or invalid"},
        {"NUL inside a record", 4, [](const std::string& l) { return l.substr(0, 9) + '\0' + l.substr(10); }, 4,
         "One ASCII value is invalid: &H2<00>"},
        {"data record after the end record", 5, [](const std::string& l) { return l + "\r\n" + Srec_Fill("S1", 0x1950, 4); },
         6, "data record after the end record"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        std::istringstream in(Hcs08_File(3));
        for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.size() - 1));
        std::string& changed = lines[static_cast<size_t>(c.line - 1)];
        changed = c.damage(changed);
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        Run_Setup run(Bus("[module A]\nserial = 7\n"), text);
        Process_Result r = run.Run();
        EXPECT_EQ(r.exit_code, 26) << c.name << "\n" << r.out;
        const std::string result_line = "\r\nProgramm finshed: 0x1A (26): Error while reading s19 file: In s19 file " +
                                        run.s19 + ", line " + std::to_string(c.refused_line) + ": " + c.reason + "\r\n";
        EXPECT_NE(r.out.find(result_line), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Flash memory is beeing erased"), std::string::npos) << c.name;
        run.sim->Stop();
        const std::string log = run.Log();
        EXPECT_NE(log.find("1FFFFFF1#"), std::string::npos) << c.name << ": the SCAN was not logged";
        EXPECT_EQ(log.find("1FFFFFF1#0202"), std::string::npos) << c.name << ": erase request sent";
        EXPECT_EQ(log.find("1FFFFFF3#"), std::string::npos) << c.name << ": program data sent";
    }
}

// Records inside the windows that carry no data byte give the module nothing
// to program: the file is refused with 26 before the module is erased, for
// every microcontroller type, with the text of a file with nothing in the
// windows.
TEST(DownloadRun, AFileOfOnlyEmptyRecordsErasesNothing) {
    struct Case {
        const char* mcu;
        std::vector<std::string> records;
        std::string message;  // "{path}" stands for the file
    };
    const std::vector<Case> cases = {
        {"1", {"S1031900E3", "S10310806C", "S103BE003E"}, "In s19 file {path} the last line S8 or S9 is missing!"},
        {"3", {Srec_Fill("S2", 0x048000, 0), "S1034000BC"}, "In s19 file {path} the last line S8 or S9 is missing!"},
        {"2", {"S10340209C", Srec_Fill("S2", 0xE08000, 0)},
         "The s19-file {path} is not compatible with the HCSq12 microcontroller"},
    };
    for (const Case& c : cases) {
        std::string text = S0_Line("HDR") + "\r\n";
        for (const std::string& r : c.records) text += r + "\r\n";
        text += "S9030000FC\r\n";
        Run_Setup run(Bus("[module A]\nserial = 7\nmcu = " + std::string(c.mcu) + "\n"), text);
        Process_Result r = run.Run();
        EXPECT_EQ(r.exit_code, 26) << c.mcu << "\n" << r.out;
        std::string message = c.message;
        message.replace(message.find("{path}"), 6, run.s19);
        EXPECT_NE(r.out.find("\r\nProgramm finshed: 0x1A (26): Error while reading s19 file: " + message + "\r\n"),
                  std::string::npos)
            << c.mcu << "\n" << r.out;
        EXPECT_EQ(r.out.find("Flash memory is beeing erased"), std::string::npos) << c.mcu;
        run.sim->Stop();
        const std::string log = run.Log();
        EXPECT_NE(log.find("1FFFFFF1#"), std::string::npos) << c.mcu << ": the SCAN was not logged";
        EXPECT_EQ(log.find("1FFFFFF1#0202"), std::string::npos) << c.mcu << ": erase request sent";
        EXPECT_EQ(log.find("1FFFFFF3#"), std::string::npos) << c.mcu << ": program data sent";
    }
}

// The same file with a blank and a tab before its records is programmed in full.
TEST(DownloadRun, BlanksBeforeRecordsDoNotDropThem) {
    const std::string clean = Hcs08_File(3);
    std::string text;
    std::istringstream in(clean);
    for (std::string l; std::getline(in, l);) text += (l[1] == '1' ? " \t" : "") + l + "\n";
    Run_Setup run(Bus("[module A]\nserial = 7\n"), text);
    Process_Result r = run.Run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string clean_path = run.dir.Write("clean.s19", clean);
    EXPECT_TRUE(run.Flash_Equals_File(7, clean_path, kHcs08Windows));
}

// A line of 1 GiB without a line break is refused at once, without reading it
// into memory: the run stays within 600 MB of address space and still ends
// with its result line.
TEST(DownloadRun, AGigabyteLineIsRefusedWithinLittleMemory) {
    Run_Setup run(Bus("[module A]\nserial = 7\n"), S0_Line("HDR") + "\r\n" + Srec_Fill("S1", 0x1900, 4) + "\r\nS1");
    ASSERT_EQ(truncate(run.s19.c_str(), (1LL << 30) + 64), 0);
    Process_Options o = Flasher_Options(*run.sim, {"/S19_FILE", run.s19, "/LNGID", "2"});
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of address space for itself,
    // so the limit is left to the normal build.
    const std::string limit = "";
#else
    const std::string limit = "ulimit -v 600000 && ";
#endif
    o.args.insert(o.args.begin(), {"-c", limit + "exec \"$0\" \"$@\"", Bin_Path("qorflash")});
    Process_Result r = Run_Process("/bin/sh", o);
    EXPECT_EQ(r.exit_code, 26) << r.out << r.err;
    const std::string result_line = "\r\nProgramm finshed: 0x1A (26): Error while reading s19 file: Error: In s19 file " +
                                    run.s19 + ", line 3: the line is longer than 514 characters\r\n";
    EXPECT_NE(r.out.find(result_line), std::string::npos) << r.out;
    run.sim->Stop();
    EXPECT_EQ(run.Log().find("1FFFFFF1#0202"), std::string::npos);
}

// How long a run through tens of megabytes of file may take: about 3 s
// idle in the normal build and about 60 s under the address sanitizer
// beside the other stages; ten times that, for a machine kept busy.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBigFileRunMs = 600000;
#else
constexpr int kBigFileRunMs = 120000;
#endif

// The run with its console output into a file, so that neither a pipe nor
// this test holds it; the result has the run's peak resident memory.
Process_Result Run_Into_File(Run_Setup& run, const std::string& out_path) {
    Process_Options o = Flasher_Options(*run.sim, {"/S19_FILE", run.s19, "/LNGID", "2"});
    o.timeout_ms = kBigFileRunMs;
    o.args.insert(o.args.begin(), {"-c", "exec \"$0\" \"$@\" >\"" + out_path + "\"", Bin_Path("qorflash")});
    return Run_Process("/bin/sh", o);
}

// The end of a file, where the result line stands.
std::string File_Tail(const std::string& path, size_t n) {
    const std::string text = Read_File(path);
    return text.substr(text.size() > n ? text.size() - n : 0);
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed memory aside for a while, so the bound
// is left to the normal build.
constexpr long kBoundedRssKb = 0;
#else
constexpr long kBoundedRssKb = 16 * 1024;
#endif

// 200,000 ignored ranges (20 MB of warning text) are shown as they are
// found: the run's memory does not grow with them, and the kept record is
// still programmed.
TEST(DownloadRun, CountlessWarningsAreShownWithinLittleMemory) {
    constexpr int kIgnored = 200000;
    std::string text = S0_Line("HDR") + "\r\n" + Srec_Fill("S2", 0xE08000, 4) + "\r\n";
    text.reserve(text.size() + 18u * kIgnored + 32);
    for (int i = 0; i < kIgnored; ++i) text += Srec_Fill("S3", 0x10000000u + 2u * static_cast<uint32_t>(i), 1) + "\r\n";
    text += "S9030000FC\r\n";
    Run_Setup run(Bus("[module A]\nserial = 7\nmcu = 2\n"), text);
    text.clear();
    text.shrink_to_fit();
    const std::string out_path = run.dir.File("out.txt");
    Process_Result r = Run_Into_File(run, out_path);
    EXPECT_EQ(r.exit_code, 0) << File_Tail(out_path, 2000);
    const std::string head = Read_File(out_path).substr(0, 4000);
    EXPECT_NE(head.find("WARNING: Address in s19 file ignored: 10000000-10000000 [Allowed: 4020 - 7FFF, E08000 - FCBFFF]"),
              std::string::npos)
        << head;
    const std::string tail = File_Tail(out_path, 2000);
    char last[16];
    std::snprintf(last, sizeof last, "%X", 0x10000000u + 2u * (kIgnored - 1));
    EXPECT_NE(tail.find("WARNING: Address in s19 file ignored: " + std::string(last) + "-"),
              std::string::npos)
        << tail;
    EXPECT_NE(tail.find("Programm finshed: 0x0 (0): Flash process successfully finished"), std::string::npos) << tail;
    std::fprintf(stderr, "peak resident memory %ld KiB\n", r.max_rss_kb);
    if (kBoundedRssKb > 0) {
        EXPECT_LT(r.max_rss_kb, kBoundedRssKb);
    }
}

// A file of 32 MB of S0 lines with one data record is read without holding
// its lines: the run's memory does not grow with the file.
TEST(DownloadRun, AFileOfEndlessS0LinesIsReadWithinLittleMemory) {
    const std::string header = S0_Line(std::string(252, 'H')) + "\r\n";
    std::string text;
    text.reserve(32u << 20);
    while (text.size() + header.size() < (32u << 20)) text += header;
    text += Srec_Fill("S1", 0x1900, 16) + "\r\nS9030000FC\r\n";
    Run_Setup run(Bus("[module A]\nserial = 7\n"), text);
    text.clear();
    text.shrink_to_fit();
    const std::string out_path = run.dir.File("out.txt");
    Process_Result r = Run_Into_File(run, out_path);
    const std::string tail = File_Tail(out_path, 2000);
    EXPECT_EQ(r.exit_code, 0) << tail;
    EXPECT_NE(tail.find("Programm finshed: 0x0 (0): Flash process successfully finished"), std::string::npos) << tail;
    std::fprintf(stderr, "peak resident memory %ld KiB\n", r.max_rss_kb);
    if (kBoundedRssKb > 0) {
        EXPECT_LT(r.max_rss_kb, kBoundedRssKb);
    }
}

TEST(DownloadRun, ModuleAllFlashesEveryModule) {
    Run_Setup run(Bus("[module A]\nserial = 30\n[module B]\nserial = 10\n[module C]\nserial = 20\n"),
                  Hcs08_File(12));
    Process_Result r = run.Run({"/MODULE", "ALL"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\nStarting download to module 1 / 3 (S/N 10)\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nStarting download to module 2 / 3 (S/N 20)\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\r\nStarting download to module 3 / 3 (S/N 30)\r\n"), std::string::npos);
    run.sim->Stop();
    for (uint32_t serial : {10u, 20u, 30u}) {
        Process_Options o;
        o.args = {run.dir.File("dump/" + std::to_string(serial) + ".flash.s19"), run.s19, "-crop",
                  "0x1900", "0xBE00"};
        EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << serial;
    }
}

// The lowest serial number answers the SCAN late, and it is the one module
// of another MCU type: it is sorted in before the others with its own texts
// and type byte, counted, listed, and given the file as its own reader reads
// it. The file has data that only the HCS12 and data that only the
// HCS08DZ128 takes, so a module given the other type's image is refused by
// the module or ends with a flash unlike its own image.
TEST(DownloadRun, ModuleAllWithALateAnswerOfAnotherMcuType) {
    struct Case {
        const char* name;
        int late_ms;
        std::string slow_reads;  // of module 20, to put the late answer among its memory reads
    } cases[] = {
        {"late answer between the reads of two modules", 250, ""},
        {"late answer during the memory reads of another module", 250, "answer_delay_us = 20000\n"},
        {"late answer after every other module was read", 380, ""},
    };
    const std::string both = Srec_Fill("S1", 0x4020, 16, 0x11);
    const std::string dz128_only = Srec_Fill("S2", 0x048000, 16, 0x22);
    const std::string hcs12_only = Srec_Fill("S2", 0xE08000, 16, 0x33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run_Setup run(Bus("[module late]\nserial = 10\nmcu = 2\nscan_delay_ms = " +
                          std::to_string(c.late_ms) + "\ndesignation = Gateway 12\nmodule_name = gw\n"
                          "[module B]\nserial = 20\nmcu = 3\ndesignation = Door DZ\nmodule_name = left\n" +
                          c.slow_reads +
                          "[module C]\nserial = 30\nmcu = 3\ndesignation = Seat DZ\nmodule_name = right\n"),
                      S0_Line("HDR") + "\r\n" + both + "\r\n" + dz128_only + "\r\n" + hcs12_only +
                          "\r\nS804000000FB\r\n");
        Process_Result r = run.Run({"/MODULE", "ALL"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("SCAN successful, 3 Module(s) found:\r\n"
                             "10 Status:NO PROG N:0 SW:62 :  Gateway 12 : n/a => gw\r\n"
                             "20 Status:NO PROG N:0 SW:62 :  Door DZ : n/a => left\r\n"
                             "30 Status:NO PROG N:0 SW:62 :  Seat DZ : n/a => right\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\r\nStarting download to module 3 / 3 (S/N 30)\r\n"), std::string::npos) << r.out;
        run.sim->Stop();
        // Each flash holds exactly what its own reader keeps of the file
        // (the HCS12 reader's count record at 4000h aside).
        const std::string hcs12_image = run.dir.Write("hcs12.s19", both + "\n" + hcs12_only + "\n");
        const std::string dz128_image = run.dir.Write("dz128.s19", both + "\n" + dz128_only + "\n");
        const struct {
            uint32_t serial;
            std::string image;
        } flashes[] = {{10, hcs12_image}, {20, dz128_image}, {30, dz128_image}};
        for (const auto& f : flashes) {
            Process_Options o;
            o.args = {run.dir.File("dump/" + std::to_string(f.serial) + ".flash.s19"), f.image, "-crop", "0x4020",
                      "0x1000000"};
            EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", o).exit_code, 0) << f.serial;
        }
    }
}

TEST(DownloadRun, ModuleAllWithOneModuleHasNoStartingLine) {
    Run_Setup run(Bus("[module A]\nserial = 30\n"), Hcs08_File(2));
    Process_Result r = run.Run({"/MODULE", "ALL"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Starting download"), std::string::npos);
}

TEST(DownloadRun, AFailedModuleFailsTheRunEvenWhenTheLastSucceeds) {
    Run_Setup run(Bus("[module A]\nserial = 1\nfault_checksum_error_record = 0\n[module B]\nserial = 2\n"),
                  Hcs08_File(3));
    Process_Result r = run.Run({"/MODULE", "ALL"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const size_t error = r.out.find("\r\nError while downloading\r\n");
    const size_t success = r.out.find("\r\nDownload successfully finished\r\n");
    EXPECT_NE(error, std::string::npos) << r.out;
    EXPECT_NE(success, std::string::npos) << r.out;
    EXPECT_LT(error, success);
    EXPECT_NE(r.out.find("Programm finshed: 0x1 (1): Error while programming / aborted"),
              std::string::npos);
}

TEST(DownloadRun, InjectedFaultsEndWithTheirLine) {
    struct Case {
        std::string fault;
        std::string line;
    } cases[] = {
        {"fault_checksum_error_record = 1", "ERROR => MCU :  CRC-Error"},
        {"fault_no_start_record = 1", "ERROR => MCU : no startsign received "},
        {"fault_flash_error_record = 2\nfault_flash_error_code = 258",
         "ERROR => MCU flash error code: 258 => Error Text not found."},
        {"fault_flash_error_record = 0\nfault_flash_error_code = 8",
         "ERROR => MCU flash error code: 8 => ERR_BUSY - Device is busy."},
        {"fault_erase_fail = 9", "ERROR => ERASE-MCU :& ERR_HCS08(FLASH_ERROR) "},
        {"fault_no_ack_record = 1", "ERROR => MCU : Download / TIMEOUT"},
        {"fault_stop_record = 2", "ERROR => MCU : Download / TIMEOUT"},
        // Answers that do not pair one to one with the frames: the refusal
        // of the end record still ends the download.
        {"fault_refuse_end_record = 1", "ERROR => MCU flash error code: 25 => ERR_COMMON - Common error of a device."},
        {"fault_double_acks = 1\nfault_refuse_end_record = 1",
         "ERROR => MCU flash error code: 25 => ERR_COMMON - Common error of a device."},
        {"fault_extra_erase_answer = 1\nfault_refuse_end_record = 1",
         "ERROR => MCU flash error code: 25 => ERR_COMMON - Common error of a device."},
        {"fault_double_acks = 1\nfault_checksum_error_record = 2", "ERROR => MCU :  CRC-Error"},
    };
    for (const Case& c : cases) {
        Run_Setup run(Bus("[module A]\nserial = 7\n" + c.fault + "\n"), Hcs08_File(4));
        Process_Result r = run.Run();
        EXPECT_EQ(r.exit_code, 1) << c.fault << "\n" << r.out;
        EXPECT_NE(r.out.find("\r\n\r\n" + c.line + "\r\n"), std::string::npos) << c.fault << "\n" << r.out;
        EXPECT_NE(r.out.find("Error while downloading"), std::string::npos) << c.fault;
    }
}

TEST(DownloadRun, SurplusAnswersDoNotHinderACorrectDownload) {
    for (const char* fault : {"fault_double_acks = 1", "fault_extra_erase_answer = 1"}) {
        for (const char* mcu : {"1", "2", "3"}) {
            const bool hcs12 = std::string(mcu) == "2", dz128 = std::string(mcu) == "3";
            std::string file = hcs12 ? Hcs12_File(20) : dz128 ? Dz128_File(20) : Hcs08_File(20);
            Run_Setup run(Bus("[module A]\nserial = 7\nmcu = " + std::string(mcu) + "\n" + fault + "\n"), file);
            Process_Result r = run.Run();
            EXPECT_EQ(r.exit_code, 0) << fault << " mcu " << mcu << "\n" << r.out;
            EXPECT_TRUE(run.Flash_Equals_File(7, run.s19, hcs12 ? kHcs12Windows : dz128 ? kDz128Windows : kHcs08Windows))
                << fault << " mcu " << mcu;
        }
    }
}

// Answers that cannot all be paired with their frames: a module that answers
// every frame twice and then goes silent or restarts, one that answers one
// record twice and then refuses the end record late or never answers it, a
// late refusal alone. None may end in success, for any of the three readers.
TEST(DownloadRun, AnswersThatDoNotPairNeverEndInSuccess) {
    struct Mcu {
        const char* name;
        const char* byte;
        std::string (*file)(int);
        // Records the module counts after the data records: HCS12 images
        // carry the count record before the end record.
        int extra_records;
    };
    const Mcu mcus[] = {
        {"HCS08", "1", [](int n) { return Hcs08_File(n); }, 0},
        {"HCS08DZ128", "3", Dz128_File, 0},
        {"HCS12", "2", Hcs12_File, 1},
    };
    const std::string unpaired = "ERROR => MCU : answers do not pair with the frames sent (";
    const std::string restarted = "ERROR => MCU : the module restarted its bootloader during the download";
    const std::string refused = "ERROR => MCU flash error code: 25 => ERR_COMMON - Common error of a device.";
    struct Case {
        const char* name;
        int data_records;
        // The fault keys; {end} stands for the end record's index, {before}
        // for the record just before it.
        std::string fault;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"every answer twice, silent from record 80", 99, "fault_double_acks = 1\nfault_stop_record = 80",
         {unpaired}},
        {"every answer twice, restart at record 80", 99, "fault_double_acks = 1\nfault_restart_record = 80",
         {restarted}},
        {"every answer twice, silent at the end record", 9, "fault_double_acks = 1\nfault_stop_record = {end}",
         {unpaired}},
        {"one record answered twice, end refused 120 ms late", 9,
         "fault_double_ack_record = 2\nfault_refuse_end_record = 1\nfault_end_answer_delay_ms = 120", {unpaired}},
        {"the record before the end answered twice, end refused 120 ms late", 9,
         "fault_double_ack_record = {before}\nfault_refuse_end_record = 1\nfault_end_answer_delay_ms = 120",
         {unpaired, refused}},
        {"the record before the end answered twice, end silent", 9,
         "fault_double_ack_record = {before}\nfault_no_ack_record = {end}", {unpaired}},
        {"end refused 300 ms late", 9, "fault_refuse_end_record = 1\nfault_end_answer_delay_ms = 300", {refused}},
    };
    auto fill = [](std::string text, const std::string& key, int value) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(value));
        return text;
    };
    for (const Mcu& m : mcus) {
        for (const Case& c : cases) {
            const int end = c.data_records + m.extra_records;
            const std::string fault = fill(fill(c.fault, "{end}", end), "{before}", end - 1);
            const std::string what = std::string(m.name) + ": " + c.name;
            Run_Setup run(Bus("[module A]\nserial = 7\nmcu = " + std::string(m.byte) + "\n" + fault + "\n"),
                          m.file(c.data_records));
            Process_Result r = run.Run();
            EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.out;
            EXPECT_EQ(r.out.find("Download successfully finished"), std::string::npos) << what << "\n" << r.out;
            bool named = false;
            for (const std::string& line : c.lines) named = named || r.out.find("\r\n\r\n" + line) != std::string::npos;
            EXPECT_TRUE(named) << what << "\n" << r.out;
        }
    }
}

// The end record's answer is awaited for the record's whole time from when
// its frame goes out, not from before the quiet wait ahead of it; a module
// that starts its new program once its end record is answered has been
// programmed, one that restarts before that answer has not. For all three
// readers.
TEST(DownloadRun, TheEndRecordsTimeAndARestartAfterIt) {
    const struct {
        const char* name;
        const char* byte;
        std::string (*file)(int);
        const char* windows;
    } mcus[] = {
        {"HCS08", "1", [](int n) { return Hcs08_File(n); }, kHcs08Windows},
        {"HCS12", "2", Hcs12_File, kHcs12Windows},
        {"HCS08DZ128", "3", Dz128_File, kDz128Windows},
    };
    const struct {
        const char* name;
        const char* fault;
        bool flashed;
    } cases[] = {
        {"end record answered 950 ms late", "fault_end_answer_delay_ms = 950", true},
        {"start report 50 ms after the end record's answer", "fault_restart_after_end_ms = 50", true},
        {"start report before the end record's answer",
         "fault_end_answer_delay_ms = 300\nfault_restart_after_end_ms = 50", false},
    };
    for (const auto& m : mcus) {
        for (const auto& c : cases) {
            const std::string what = std::string(m.name) + ": " + c.name;
            Run_Setup run(Bus("[module A]\nserial = 7\nmcu = " + std::string(m.byte) + "\n" + c.fault + "\n"),
                          m.file(5));
            Process_Result r = run.Run();
            if (c.flashed) {
                EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
                EXPECT_NE(r.out.find("\r\nDownload successfully finished\r\n"), std::string::npos) << what;
                EXPECT_TRUE(run.Flash_Equals_File(7, run.s19, m.windows)) << what;
            } else {
                EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.out;
                EXPECT_NE(r.out.find("\r\n\r\nERROR => MCU : the module restarted its bootloader during the download"),
                          std::string::npos)
                    << what << "\n" << r.out;
            }
        }
    }
}

TEST(DownloadRun, RestartInTheMiddleNeverReportsSuccess) {
    Run_Setup run(Bus("[module A]\nserial = 7\nfault_restart_record = 2\n"), Hcs08_File(5));
    Process_Result r = run.Run();
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Download successfully finished"), std::string::npos) << r.out;
}

TEST(DownloadRun, RefusedPrepareAndStartReportThenTheDownloadCompletes) {
    // A running program refuses the prepare and restarts into its bootloader.
    Run_Setup run(Bus("[module A]\nserial = 7\nstatus = 0\n"), Hcs08_File(3));
    Process_Result r = run.Run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(run.Flash_Equals_File(7, run.s19, kHcs08Windows));
}

TEST(DownloadRun, ModuleCheckByDrawingNumber) {
    const std::string module =
        "[module A]\nserial = 7\ndrawing_number = 4711-003\nhw_version = B\npart_number = P-1\n";
    Run_Setup run(Bus(module), Hcs08_File(2, {"QOR-Check>>>4711-001,4711-002;x<<<A,B"}));
    Process_Result r = run.Run();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nATTENTION: Module is not suitable for this s19 file.\r\n\r\n"
                         "Drawing number is: 4711-003 [B]\r\n"
                         "Drawing number target: 4711-001, 4711-002 [A, B]\r\n\r\n"
                         "Programming will be aborted...\r\n\r\nError while downloading\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Download started"), std::string::npos);
    // Refused by the check, the module was not erased and is not said to be.
    EXPECT_EQ(r.out.find("Flash memory is beeing erased"), std::string::npos) << r.out;
    // The drawing number is checked, so the part number is not read.
    EXPECT_EQ(run.Log().find("#2003000808"), std::string::npos);
    EXPECT_NE(run.Log().find("#2003001408"), std::string::npos);
}

TEST(DownloadRun, ModuleCheckByPartNumber) {
    const std::string module = "[module A]\nserial = 7\npart_number = 4711-002\nhw_version = b\n";
    {
        Run_Setup run(Bus(module), Hcs08_File(2, {"QOR-Check>>>4711-001,4711-002<<<A,B//series"}));
        Process_Result r = run.Run();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("\r\nCheck Teilenummer 4711-002 [b] OK\r\n\r\n"), std::string::npos) << r.out;
    }
    {
        Run_Setup run(Bus(module), Hcs08_File(2, {"QOR-Check>>>4711-001"}));
        Process_Result r = run.Run();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("Partnumber is: 4711-002\r\nPartnumber target: 4711-001\r\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST(DownloadRun, IgnoreModuleCheckReadsNoNumbers) {
    Run_Setup run(Bus("[module A]\nserial = 7\npart_number = other\n"),
                  Hcs08_File(2, {"QOR-Check>>>4711-001"}));
    Process_Result r = run.Run({"/IGNORE_MODULE_CHECK"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string log = run.Log();
    for (const char* read : {"#2003000808", "#2003001408", "#2003004402"})
        EXPECT_EQ(log.find(read), std::string::npos) << read;
    EXPECT_EQ(r.out.find("No module check available"), std::string::npos);
}

TEST(DownloadRun, NoCheckSectionSaysSo) {
    Run_Setup run(Bus("[module A]\nserial = 7\n"), Hcs08_File(2));
    Process_Result r = run.Run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\nNo module check available\r\n\r\nFlash memory is beeing erased...\r\n"),
              std::string::npos)
        << r.out;
}

TEST(DownloadRun, VersionAndBaudWarnings) {
    std::string file = S0_Line("QOR-ProgData>>>250;x") + "\r\n" + Srec_Fill("S1", 0x1100, 16) + "\r\n" +
                       Srec_Fill("S1", 0x1900, 16) + "\r\nS9030000FC\r\n";
    Run_Setup run(Bus("[module A]\nserial = 7\nversion = 61\n"), file);
    Process_Result r = run.Run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nATTENTION: With this s19 file it'll be flashed in range 1080h - 13FFh. "
                         "But this range will work only starting with bootloader V62, module has V61.\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nATTENTION: The baudrate of connected CAN bus will be changed from 125k "
                         "to 250k.\r\n"),
              std::string::npos)
        << r.out;

    Run_Setup newer(Bus("[module A]\nserial = 7\nversion = 62\n"), file);
    r = newer.Run();
    EXPECT_EQ(r.out.find("bootloader V62"), std::string::npos) << r.out;
}

TEST(DownloadRun, AClosedOutputPipeDoesNotStopTheDownload) {
    // The reader quits after the banner, long before the download starts.
    Run_Setup run(Bus("[module A]\nserial = 7\n"), Hcs08_File(60));
    Process_Options o = Flasher_Options(
        *run.sim, {"-c", "\"$0\" \"$@\" | head -c 300 > /dev/null; exit ${PIPESTATUS[0]}", Bin_Path("qorflash"),
                   "/S19_FILE", run.s19, "/LNGID", "2"});
    Process_Result r = Run_Process("/bin/bash", o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(run.Flash_Equals_File(7, run.s19, kHcs08Windows));
}

TEST(DownloadRun, CtrlCDuringTheRecords) {
    Run_Setup run(Bus("[module A]\nserial = 7\nprogram_us_per_byte = 3000\n"), Hcs08_File(200));
    Child c;
    ASSERT_TRUE(c.Start(Bin_Path("qorflash"), Flasher_Options(*run.sim, {"/S19_FILE", run.s19, "/LNGID", "2"})));
    ASSERT_TRUE(c.Wait_For_Output("Download started...", 30000)) << c.out();
    c.Signal(SIGINT);
    Process_Result r = c.Wait(30000);
    EXPECT_EQ(r.exit_code, 128) << r.out;
    EXPECT_NE(r.out.find("Ctrl-C pressed."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Programm finshed: 0x80 (128): User abort"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Download successfully finished"), std::string::npos);
}

// One run per channel. A second run on the bus a first run is downloading
// on ends at once with 21, naming the first run's process, without opening
// the channel; the first run is not disturbed and the module holds the file.
namespace {

// A download through qorsim's socketcand server, started in first and
// running once this returns true; o runs the same download again.
bool Start_Download(Run_Setup& run, Child& first, Process_Options& o) {
    o.args = {"/S19_FILE", run.s19, "/LNGID", "2", "/INTERFACE", "10", "/CANSERVER", run.sim->Address()};
    o.timeout_ms = 120000;
    return first.Start(Bin_Path("qorflash"), o) && first.Wait_For_Output("Download started...", 60000);
}

}  // namespace

TEST(DownloadRun, ASecondRunOnTheSameChannelIsTurnedAway) {
    Run_Setup run(Bus("[module A]\nserial = 4242\n"), Hcs08_File(300));
    Process_Options o;
    Child first;
    ASSERT_TRUE(Start_Download(run, first, o)) << first.out();
    const auto start = std::chrono::steady_clock::now();
    Process_Result second = Run_Process(Bin_Path("qorflash"), o);
    const auto took = std::chrono::steady_clock::now() - start;
    Process_Result r = first.Wait(120000);

    EXPECT_EQ(second.exit_code, 21) << second.out;
    EXPECT_NE(second.out.find("(21): Error while initializing CAN interface\r\nThe CAN channel socketcand-" +
                              run.sim->Address() + "-can0 is in use by qorflash process " +
                              std::to_string(first.pid()) + "; one run per channel"),
              std::string::npos)
        << second.out;
    // What shows "at once" is that it never came to the channel: no start,
    // no SCAN. The time is a backstop only, kept well above what starting a
    // process costs on a machine shared by many builds (the run itself
    // takes a few milliseconds), and below the 2 s the channel's start alone
    // could wait for a server.
    EXPECT_EQ(second.out.find("CAN interface started"), std::string::npos) << second.out;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(run.Flash_Equals_File(4242, run.s19, kHcs08Windows));
}

// The lock goes with the process: a run killed amid its download leaves
// nothing that keeps the next one off the channel.
TEST(DownloadRun, AKilledRunDoesNotBlockTheNext) {
    Run_Setup run(Bus("[module A]\nserial = 4242\n"), Hcs08_File(300));
    Process_Options o;
    Child first;
    ASSERT_TRUE(Start_Download(run, first, o)) << first.out();
    first.Signal(SIGKILL);
    first.Wait(30000);
    Process_Result next = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_TRUE(run.Flash_Equals_File(4242, run.s19, kHcs08Windows));
}

// A stop asked for before the program has done anything (the signal is
// pending when it starts: its caller had it blocked) ends the run as the
// user's abort, with its result line, before any frame is sent.
TEST(DownloadRun, ASignalFromTheFirstMomentEndsTheRunBeforeAnyFrame) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        Run_Setup run(Bus("[module A]\nserial = 7\n"), Hcs08_File(3));
        Process_Options o = Flasher_Options(*run.sim, {"/S19_FILE", run.s19, "/LNGID", "2"});
        o.block_signals = {sig};
        Child c;
        ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
        c.Signal(sig);
        Process_Result r = c.Wait(60000);
        EXPECT_EQ(r.exit_code, 128) << strsignal(sig) << "\n" << r.out;
        EXPECT_NE(r.out.find("\r\nProgramm finshed: 0x80 (128): User abort\r\n"), std::string::npos)
            << strsignal(sig) << "\n" << r.out;
        run.sim->Stop();
        EXPECT_EQ(run.Log().find('#'), std::string::npos) << strsignal(sig) << ": frames were sent\n" << run.Log();
    }
}

// A signal the caller set to be ignored (a background command of a shell
// without job control, nohup) stays ignored for the whole run: the download
// is not cut short by it, whenever it comes.
TEST(DownloadRun, ASignalTheCallerIgnoresStaysIgnored) {
    for (int sig : {SIGINT, SIGHUP}) {
        Run_Setup run(Bus("[module A]\nserial = 7\nprogram_us_per_byte = 2000\n"), Hcs08_File(30));
        Process_Options o = Flasher_Options(*run.sim, {"/S19_FILE", run.s19, "/LNGID", "2"});
        o.ignore_signals = {sig};
        Child c;
        ASSERT_TRUE(c.Start(Bin_Path("qorflash"), o));
        ASSERT_TRUE(c.Wait_For_Output("SCAN started with", 30000)) << c.out();
        c.Signal(sig);
        ASSERT_TRUE(c.Wait_For_Output("Download started...", 30000)) << c.out();
        c.Signal(sig);
        Process_Result r = c.Wait(60000);
        EXPECT_EQ(r.exit_code, 0) << strsignal(sig) << "\n" << r.out;
        EXPECT_TRUE(run.Flash_Equals_File(7, run.s19, kHcs08Windows)) << strsignal(sig);
    }
}
