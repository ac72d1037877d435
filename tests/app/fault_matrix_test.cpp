// Every fault a module or the bus can show, at every phase of a flash run,
// in a plain /S19_FILE run and in a script DOWNLOAD, on the real program
// against qorsim. Each cell holds the program to its exit code and line, to
// its time-outs, and to the one promise that matters most: exit 0 only when
// the module's flash holds exactly the file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/run_fixture.h"
#include "support/srec_text.h"

namespace {

enum class Phase { Scan, Checks, Erase, Records, Last };
enum class Kind { File_Run, Script_Download };

const char* Phase_Name(Phase p) {
    switch (p) {
        case Phase::Scan: return "scan";
        case Phase::Checks: return "checks";
        case Phase::Erase: return "erase";
        case Phase::Records: return "records";
        case Phase::Last: return "last";
    }
    return "?";
}

const std::vector<Phase> kAllPhases = {Phase::Scan, Phase::Checks, Phase::Erase, Phase::Records,
                                       Phase::Last};

// The file: a check section the module passes (so the compatibility reads
// happen), kDataRecords records, the end record.
constexpr int kDataRecords = 6;
constexpr uint32_t kSerial = 4711;
const char* kHcs08Windows[] = {"0x1080", "0x1400", "0x1900", "0xBE00"};

std::string Matrix_File() {
    std::string s = S0_Line("QOR-Check>>>4711-002") + "\r\n";
    for (int i = 0; i < kDataRecords; ++i) {
        std::vector<uint8_t> data(16);
        for (int k = 0; k < 16; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(0x30 + i * 16 + k);
        s += Srec("S1", 0x1900 + 16 * static_cast<uint32_t>(i), data) + "\r\n";
    }
    return s + "S9030000FC\r\n";
}

// What the test does once qorsim has stopped itself at the phase: nothing;
// wait; signal the program and let the bus go on after a while; signal the
// program and keep the bus stopped until the program has ended.
enum class While_Frozen { Nothing, Wait, Signal, Signal_Stalled };

struct Fault {
    std::string name;
    std::vector<Phase> phases;
    // The module's fault keys for a phase.
    std::string (*keys)(Phase);
    While_Frozen frozen = While_Frozen::Nothing;
    int hold_ms = 0;  // how long the bus stands still
    int signal = 0;   // sent to the program while the bus stands still
};

std::string Phase_Keys(Phase p, const char* kind) {
    return std::string("fault_phase = ") + Phase_Name(p) + "\nfault_in_phase = " + kind + "\n";
}

// The end record is record kDataRecords as the module counts them.
std::string Record_Of(Phase p) { return std::to_string(p == Phase::Last ? kDataRecords : 2); }

// Bounds of the program's waits, as the code sets them: a blocking
// exchange gives 500 ms per attempt, a record 1000 ms, the SCAN's steps
// 2000 ms, each download stage 20000 ms.
constexpr int kAttemptMs = 500;
constexpr int kRecordMs = 1000;
constexpr int kScanPhaseMs = 2000;
constexpr int kDownloadPhaseMs = 20000;
// How long a stopped bus is held at most while the program ends after a
// signal, and how soon after the signal the program must have ended.
constexpr int kStalledHoldMs = 10000;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSignalToEndMs = 3000;
#else
constexpr int kSignalToEndMs = 1500;
#endif

const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = [] {
        std::vector<Fault> f = {
            {"silent_from_the_start", {Phase::Scan}, [](Phase) { return std::string("fault_silent = 1\n"); }},
            // In the records: silent from record 2 on, with two records
            // programmed.
            {"silent_from_then_on", kAllPhases,
             [](Phase p) {
                 return p == Phase::Records ? "fault_stop_record = " + Record_Of(p) + "\n"
                                            : Phase_Keys(p, "silent");
             }},
            {"lost_answer", kAllPhases, [](Phase p) { return Phase_Keys(p, "drop"); }},
            // The second answer of the phase: the first memory read's.
            {"lost_read_answer", {Phase::Scan, Phase::Checks},
             [](Phase p) { return Phase_Keys(p, "drop") + "fault_phase_answer = 2\n"; }},
            {"checksum_error_answer", {Phase::Records, Phase::Last},
             [](Phase p) { return "fault_checksum_error_record = " + Record_Of(p) + "\n"; }},
            {"flash_error_answer", {Phase::Records, Phase::Last},
             [](Phase p) { return "fault_flash_error_record = " + Record_Of(p) + "\n"; }},
            {"failed_erase", {Phase::Erase}, [](Phase) { return std::string("fault_erase_fail = 9\n"); }},
            {"restart", kAllPhases, [](Phase p) { return Phase_Keys(p, "restart"); }},
            {"wrong_length", kAllPhases, [](Phase p) { return Phase_Keys(p, "wrong_length"); }},
            {"wrong_type", kAllPhases, [](Phase p) { return Phase_Keys(p, "wrong_type"); }},
            // Only addressing answers carry a serial number.
            {"wrong_serial", {Phase::Scan, Phase::Checks}, [](Phase p) { return Phase_Keys(p, "wrong_serial"); }},
            {"bus_killed", kAllPhases, [](Phase p) { return Phase_Keys(p, "kill"); }},
        };
        // Longer than each bound of the program's waits.
        for (int bound : {kAttemptMs, kRecordMs, kScanPhaseMs, kDownloadPhaseMs}) {
            Fault stop{"bus_stopped_" + std::to_string(bound + 500) + "ms", kAllPhases,
                       [](Phase p) { return Phase_Keys(p, "freeze"); }};
            stop.frozen = While_Frozen::Wait;
            stop.hold_ms = bound + 500;
            f.push_back(stop);
        }
        for (auto [name, sig] : {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
            Fault s{name, kAllPhases, [](Phase p) { return Phase_Keys(p, "freeze"); }};
            s.frozen = While_Frozen::Signal;
            s.signal = sig;
            s.hold_ms = 200;
            f.push_back(s);
            // The bus gives no answer after the signal: the stop must not
            // wait for one, nor for a stage's time-out.
            s.name = std::string(name) + "_bus_stalled";
            s.frozen = While_Frozen::Signal_Stalled;
            s.hold_ms = kStalledHoldMs;
            f.push_back(s);
        }
        return f;
    }();
    return faults;
}

struct Cell {
    size_t fault;
    Phase phase;
    Kind kind;
};

std::string Cell_Name(const Cell& c) {
    return Faults()[c.fault].name + "_at_" + Phase_Name(c.phase) + "_in_" +
           (c.kind == Kind::File_Run ? "file_run" : "script_download");
}

// The cell's name in failure messages instead of its bytes.
void PrintTo(const Cell& c, std::ostream* os) { *os << Cell_Name(c); }

std::vector<Cell> All_Cells() {
    std::vector<Cell> cells;
    for (size_t f = 0; f < Faults().size(); ++f)
        for (Phase p : Faults()[f].phases)
            for (Kind k : {Kind::File_Run, Kind::Script_Download}) cells.push_back({f, p, k});
    return cells;
}

// The wait a module's silence in the phase falls into: the SCAN's step
// time-out, a download stage's, a record's.
int Governing_Wait_Ms(Phase p) {
    if (p == Phase::Scan) return kScanPhaseMs;
    if (p == Phase::Checks || p == Phase::Erase) return kDownloadPhaseMs;
    return kRecordMs;
}

// One way a cell may end: the exit code of the file run (a script ends
// every failed download with 71) and a line the program prints.
struct Outcome {
    int exit_code;
    std::string line;
};

const Outcome kFlashed{0, "Download successfully finished"};
const Outcome kTimeout{1, "ERROR => MCU : Download / TIMEOUT"};
const Outcome kNoModule{16, "Programm finshed: 0x10 (16)"};
const Outcome kScanTimeout{17, "Programm finshed: 0x11 (17)"};
const Outcome kAbort{128, "Programm finshed: 0x80 (128): User abort"};
const Outcome kRestarted{1, "ERROR => MCU : the module restarted its bootloader during the download"};
const Outcome kLostChannel{21, "Programm finshed: 0x15 (21): Connection to the CAN interface lost"};

// What each cell may end with, and why.
std::vector<Outcome> Expected(const Cell& c) {
    const Fault& f = Faults()[c.fault];
    const Phase p = c.phase;
    if (f.frozen == While_Frozen::Signal || f.frozen == While_Frozen::Signal_Stalled) return {kAbort};
    if (f.name == "silent_from_the_start") return {kNoModule};
    if (f.name == "checksum_error_answer") return {{1, "ERROR => MCU :  CRC-Error"}};
    if (f.name == "flash_error_answer")
        return {{1, "ERROR => MCU flash error code: 25 => ERR_COMMON - Common error of a device."}};
    if (f.name == "failed_erase") return {{1, "ERROR => ERASE-MCU :& ERR_HCS08(FLASH_ERROR) "}};
    if (f.name == "lost_read_answer") return {kFlashed};  // every read is repeated once
    if (f.name == "silent_from_then_on") return {p == Phase::Scan ? kScanTimeout : kTimeout};
    // The bus process gone is the PCAN-Basic adapter unplugged: the library
    // says so at the next read or write, and the channel is lost at once.
    if (f.name == "bus_killed") return {kLostChannel};
    if (f.name == "lost_answer" || f.name == "wrong_length" || f.name == "wrong_type" ||
        f.name == "wrong_serial" || f.name == "restart") {
        switch (p) {
            // The SCAN repeats a module's addressing once.
            case Phase::Scan: return {kFlashed};
            // The download's addressing and its prepare are sent once; the
            // stage waits its full time.
            case Phase::Checks:
            case Phase::Erase: return {kTimeout};
            // A record's answer is awaited for the record's time only; an
            // acknowledgement one byte longer is still one (the module did
            // program the record); a module that restarts during the records
            // has lost them, and its start report says so at once.
            case Phase::Records:
            case Phase::Last:
                if (f.name == "restart") return {kRestarted};
                return {f.name == "wrong_length" ? kFlashed : kTimeout};
        }
    }
    // The bus stands still and goes on: the program may survive a short
    // stop, never with a wrong flash; a stop longer than the wait it falls
    // into ends the run with that wait's failure. A stop as long as the wait
    // is a race the answer may win: waits count whole milliseconds and end
    // no earlier than their length.
    if (f.frozen == While_Frozen::Wait) {
        std::vector<Outcome> out = {p == Phase::Scan ? kScanTimeout : kTimeout};
        if (f.hold_ms <= Governing_Wait_Ms(p)) out.push_back(kFlashed);
        return out;
    }
    return {};
}

// The longest a cell may take: a clean run, the waits its fault runs into,
// the time the bus stood still; generous for a loaded machine and for the
// sanitizer build, far below what a wait without bound would take.
int Bound_Ms(const Cell& c) {
#if defined(__SANITIZE_ADDRESS__)
    const int slack = 30000;
#else
    const int slack = 15000;
#endif
    // The SCAN may also spend two attempts on each of its five reads; the
    // last record is followed by the rest of its record time for late
    // answers.
    const int waits = c.phase == Phase::Scan ? kScanPhaseMs + 5 * 2 * kAttemptMs
                      : c.phase == Phase::Records || c.phase == Phase::Last ? 2 * kRecordMs
                                                                            : kDownloadPhaseMs;
    return slack + waits + Faults()[c.fault].hold_ms;
}

bool Is_Stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T';
}

std::string Tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsAsExpectedAndNeverFalselySucceeds) {
    const Cell c = GetParam();
    const Fault& f = Faults()[c.fault];
    Temp_Dir dir;
    const std::string config = "[bus]\nbitrate = 125k\n[module A]\nserial = " + std::to_string(kSerial) +
                               "\npart_number = 4711-002\n" + f.keys(c.phase);
    Qorsim sim(config, {"--dump", dir.File("dump"), "--log", dir.File("bus.log")});
    ASSERT_TRUE(sim.ok());
    const std::string s19 = dir.Write("app.s19", Matrix_File());
    std::vector<std::string> args;
    if (c.kind == Kind::File_Run) {
        args = {"/S19_FILE", s19, "/LNGID", "2"};
    } else {
        args = {"/SCRIPT", dir.Write("job.txt", "SCAN_ALL\nDOWNLOAD app.s19\n"), "/LNGID", "2"};
    }
    Process_Options o = Flasher_Options(sim, args);
    o.cwd = dir.path();
    o.env["QOR_STANDIN_TRACE"] = dir.File("channel.trace");

    const auto started = std::chrono::steady_clock::now();
    Child flasher;
    ASSERT_TRUE(flasher.Start(Bin_Path("qorflash"), o));
    bool froze = false;
    // Milliseconds from the signal to the result line (-1: never seen while
    // the bus stood still).
    long long signal_to_end_ms = -1;
    if (f.frozen != While_Frozen::Nothing) {
        // qorsim stops itself when the module reaches the phase.
        for (int waited = 0; waited < 60000 && !froze; waited += 10) {
            froze = Is_Stopped(sim.child().pid());
            if (!froze) flasher.Wait_For_Output("\x01", 10);
        }
        if (froze) {
            if (f.frozen == While_Frozen::Signal_Stalled) {
                const auto signalled = std::chrono::steady_clock::now();
                flasher.Signal(f.signal);
                if (flasher.Wait_For_Output("Programm finshed", f.hold_ms))
                    signal_to_end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled)
                                           .count();
            } else {
                if (f.frozen == While_Frozen::Signal) flasher.Signal(f.signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(f.hold_ms));
            }
            kill(sim.child().pid(), SIGCONT);
        }
    }
    Process_Result r = flasher.Wait(Bound_Ms(c) + 60000);
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const bool sim_alive = f.name != "bus_killed";
    sim.Stop();

    // What the module's flash held at the end.
    const std::string dump_path = dir.File("dump/" + std::to_string(kSerial) + ".flash.s19");
    const std::string dump = Read_File(dump_path);
    bool flash_equals_file = false;
    if (!dump.empty()) {
        Process_Options cmp;
        cmp.args = {dump_path, s19, "-crop"};
        for (const char* w : kHcs08Windows) cmp.args.push_back(w);
        flash_equals_file = Run_Process("/usr/bin/srec_cmp", cmp).exit_code == 0;
    }
    std::ostringstream what;
    what << "fault " << f.name << ", phase " << Phase_Name(c.phase) << ", "
         << (c.kind == Kind::File_Run ? "/S19_FILE run" : "script DOWNLOAD") << ": exit " << r.exit_code
         << (r.signal ? " (signal " + std::to_string(r.signal) + ")" : "") << " after " << elapsed_ms
         << " ms; flash dump "
         << (dump.empty() ? (sim_alive ? "missing" : "none (bus process killed)")
                          : flash_equals_file ? "equals the file" : "differs from the file:\n" + Tail(dump, 400))
         << "\noutput tail:\n"
         << Tail(r.out, 700);

    if (f.frozen != While_Frozen::Nothing) {
        ASSERT_TRUE(froze) << "the bus never reached the phase; " << what.str();
    }
    ASSERT_FALSE(r.timed_out) << what.str();
    EXPECT_EQ(r.signal, 0) << what.str();
    // The first promise: success only with the whole file in the flash.
    if (r.exit_code == 0) {
        EXPECT_TRUE(flash_equals_file) << what.str();
    }
    EXPECT_LE(elapsed_ms, Bound_Ms(c)) << what.str();

    bool matched = false;
    for (const Outcome& e : Expected(c)) {
        int exit_code = e.exit_code;
        std::string line = e.line;
        if (c.kind == Kind::Script_Download && exit_code != 0 && exit_code != 128) {
            const bool lost = exit_code == kLostChannel.exit_code;
            exit_code = 71;
            if (c.phase == Phase::Scan) line = "Error at index 0 (SCAN_ALL): ";
            // A lost channel ends the script as any failure does.
            if (lost) line = "Programm finshed: 0x47 (71)";
        }
        if (c.kind == Kind::Script_Download && exit_code == 0) line = "Script successfully finished.";
        if (r.exit_code == exit_code && r.out.find(line) != std::string::npos) matched = true;
    }
    EXPECT_TRUE(matched) << "no expected ending; " << what.str();

    if (f.frozen == While_Frozen::Signal_Stalled) {
        EXPECT_GE(signal_to_end_ms, 0) << "the run did not end while the bus stood still; " << what.str();
        EXPECT_LE(signal_to_end_ms, kSignalToEndMs) << what.str();
    }
    // A stop before the erase request keeps the module's program: neither
    // the erase request nor any program data reaches the bus, whenever the
    // bus goes on.
    if ((f.frozen == While_Frozen::Signal || f.frozen == While_Frozen::Signal_Stalled) &&
        (c.phase == Phase::Scan || c.phase == Phase::Checks || c.phase == Phase::Erase)) {
        const std::string log = Read_File(dir.File("bus.log"));
        EXPECT_EQ(log.find("1FFFFFF1#0202"), std::string::npos) << "erase request sent; " << what.str();
        EXPECT_EQ(log.find("1FFFFFF3#"), std::string::npos) << "program data sent; " << what.str();
    }

    // Every run closes the channel it opened.
    const std::string trace = Read_File(dir.File("channel.trace"));
    EXPECT_NE(trace.find("CAN_Initialize"), std::string::npos) << what.str();
    const std::string closed = "CAN_Uninitialize 51\n";
    EXPECT_EQ(Tail(trace, closed.size()), closed) << trace << what.str();
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(All_Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return Cell_Name(info.param); });

}  // namespace
