// The simulated bootloader modules of qorsim, driven from outside as the
// flasher would drive real ones: a raw socketcand client sends the requests
// and reads the answers off the bus; dumps show what landed in the modules.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bootloader/protocol_codes.h"
#include "modules/module_config.h"
#include "support/process.h"
#include "support/qorsim_harness.h"
#include "support/srec_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kReport = "1FFFFFF0", kRequest = "1FFFFFF1", kAnswer = "1FFFFFF2",
                  kProgram = "1FFFFFF3", kReadData = "1FFFFFF4", kWriteData = "1FFFFFF5";

std::string Hex(const Bytes& bytes) {
    std::string out;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Code(const uint8_t* code, size_t n) { return Bytes(code, code + n); }

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One qorsim with modules, a client on its bus, and its dump directory.
class Bench {
public:
    static constexpr int kMustComeMs = 10000;
    static constexpr int kQuietMs = 300;
    explicit Bench(const std::string& config)
        : sim_(config, {"--dump", dumps_.path()}), client_(sim_.port()) {}

    bool ok() const { return sim_.ok() && client_.ok(); }
    Bus_Client& bus() { return client_; }

    void Send(const std::string& id, const Bytes& data) {
        std::string text = "< send " + id + " " + std::to_string(data.size());
        char buf[4];
        for (uint8_t b : data) {
            std::snprintf(buf, sizeof buf, " %02X", b);
            text += buf;
        }
        ASSERT_TRUE(client_.Send_Text(text + " >"));
    }
    // The next frame, "" when none comes within timeout_ms. The default is
    // for a frame that must come, generous for a busy machine; a test that
    // expects none gives its own short bound.
    std::string Next(int timeout_ms = kMustComeMs) {
        if (!stray_.empty()) {
            std::string s = stray_.front();
            stray_.erase(stray_.begin());
            return s;
        }
        Bus_Message m;
        if (!client_.Next_Frame(m, timeout_ms)) return "";
        return m.id + ":" + m.data;
    }
    // The next frame on the answer identifier; others are kept for Next.
    std::string Next_Answer(int timeout_ms = kMustComeMs) {
        const int64_t end = Now_Ms() + timeout_ms;
        Bus_Message m;
        while (client_.Next_Frame(m, static_cast<int>(std::max<int64_t>(0, end - Now_Ms())))) {
            if (m.id == kAnswer) return m.id + ":" + m.data;
            stray_.push_back(m.id + ":" + m.data);
        }
        return "";
    }
    std::vector<Bus_Message> Frames_For(int ms) { return client_.Frames_For(ms); }
    // The next frame where one is expected; where none is, "" after a
    // quiet while.
    std::string Next_As(const std::string& expected) { return Next(expected.empty() ? kQuietMs : kMustComeMs); }

    void Address(uint32_t serial) {
        Send(kRequest, {0x20, 0x10, static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
                        static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)});
    }
    // Sends a record in frames of 8 bytes, as the flasher cuts it, and
    // returns the answer to each frame ("-" for none within kMustComeMs).
    std::vector<std::string> Send_Record(const Bytes& record) {
        std::vector<std::string> answers;
        for (size_t at = 0; at < record.size(); at += 8) {
            Send(kProgram, Bytes(record.begin() + at, record.begin() + std::min(record.size(), at + 8)));
            std::string a = Next_Answer();
            answers.push_back(a.empty() ? "-" : a);
            if (a.empty() || a != kAnswer + ":00") break;
        }
        return answers;
    }
    // Addresses, prepares and erases; the erase's last answer.
    std::string Prepare_And_Erase(uint32_t serial) {
        Address(serial);
        Next();
        Send(kRequest, {0x20, 0x00});
        if (Next() != kAnswer + ":2100000000000000") return "not prepared";
        Send(kRequest, {0x02, 0x02});
        std::string last;
        for (int i = 0; i < 20; ++i) {
            last = Next_Answer();
            const std::string data = last.empty() ? "" : last.substr(kAnswer.size() + 1);
            if (data.size() < 8 || data[7] == '1') break;
        }
        return last;
    }

    // Stops qorsim, which writes its dumps.
    void Stop() {
        sim_.child().Signal(SIGTERM);
        sim_.child().Wait(5000);
    }
    std::string Dump(uint32_t serial, const std::string& kind) {
        return Read_File(dumps_.File(std::to_string(serial) + "." + kind));
    }
    const Temp_Dir& dumps() const { return dumps_; }

private:
    std::vector<std::string> stray_;
    Temp_Dir dumps_;
    Qorsim sim_;
    Bus_Client client_;
};

// Address -> byte of S-record text, checksums verified.
std::map<uint32_t, uint8_t> Srec_Bytes_Of(const std::string& text, bool& sums_ok) {
    std::map<uint32_t, uint8_t> out;
    sums_ok = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = text.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = text.size();
        if (line.size() < 4) continue;
        const Bytes b = Srec_Bytes(line);
        unsigned sum = 0;
        for (size_t i = 2; i < b.size(); ++i) sum += b[i];
        if ((sum & 0xFF) != 0xFF) sums_ok = false;
        const int ab = line[1] == '2' ? 3 : line[1] == '3' ? 4 : line[1] == '1' ? 2 : 0;
        if (ab == 0) continue;
        uint32_t address = 0;
        for (int i = 0; i < ab; ++i) address = (address << 8) | b[3 + i];
        for (size_t i = 3 + ab; i + 1 < b.size(); ++i) out[address++] = b[i];
    }
    return out;
}

TEST(SimModule, ScanAnswersCarryIdentityEachAfterItsOwnDelay) {
    // Default delays: 5 ms + serial mod 120, so 300 -> 65 ms, 200 -> 85 ms,
    // 100 -> 105 ms; the module without a serial is 01000004h -> 25 ms.
    Bench b(
        "[module c]\nserial = 300\nstatus = 0\nn = 3\nversion = 61\n"
        "[module a]\nserial = 100\n"
        "[module b]\nserial = 0xC8\nstatus = 2\n"
        "[module d]\n"
        "[module late]\nserial = 7\nscan_delay_ms = 260\n");
    ASSERT_TRUE(b.ok());
    const int64_t sent = Now_Ms();
    b.Send(kRequest, {0x00, 0x00});
    std::vector<Bus_Message> answers;
    std::vector<int64_t> arrival;
    Bus_Message m;
    while (answers.size() < 5 && b.bus().Next_Frame(m, 1000)) {
        answers.push_back(m);
        arrival.push_back(Now_Ms() - sent);
    }
    ASSERT_EQ(answers.size(), 5u);
    const std::vector<std::string> expected = {
        "000100000404003E", "000000012C00033D", "00000000C802003E",
        "000000006404003E", "000000000704003E"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answers[i].id, kReport) << i;
        EXPECT_EQ(answers[i].data, expected[i]) << i;
    }
    // The bus time stamps show each module's own delay.
    EXPECT_NEAR((answers[2].time - answers[1].time) * 1000, 20, 3);
    EXPECT_NEAR((answers[3].time - answers[1].time) * 1000, 40, 3);
    // The late module answers after its 260 ms, long after the others: on
    // the bus's clock, which a busy machine does not stretch, and on this
    // test's clock, which can only show it later.
    EXPECT_GT((answers[4].time - answers[3].time) * 1000, 100);
    EXPECT_GE(arrival[4], 260);
}

TEST(SimModule, OnlyTheAddressedModuleAnswersAndTakesRequests) {
    Bench b("[module a]\nserial = 100\n[module b]\nserial = 200\n");
    ASSERT_TRUE(b.ok());
    b.Address(100);
    EXPECT_EQ(b.Next(), kAnswer + ":2110000000640000");
    b.Address(555);
    EXPECT_EQ(b.Next(400), "") << "no module has serial 555";
    // 555 addressed nobody but took the address from 100.
    b.Send(kRequest, {0x20, 0x03, 0x00, 0x04, 0x04});
    EXPECT_EQ(b.Next(400), "");
    b.Address(200);
    EXPECT_EQ(b.Next(), kAnswer + ":21100000" "00C80000");
    b.Send(kRequest, {0x20, 0x03, 0x00, 0x04, 0x04});
    EXPECT_EQ(b.Next(), kReadData + ":000000C8");
    EXPECT_EQ(b.Next(300), "") << "module 100 is no longer addressed";
    // A request of the other frame type is not the module's.
    b.Send("7F1", {0x20, 0x03, 0x00, 0x04, 0x04});
    EXPECT_EQ(b.Next(300), "");
}

TEST(SimModule, ConfigKeysLandAtTheirEepromAddresses) {
    Bench b(
        "[bus]\nbitrate = 250k\n"
        "[module m]\nserial = 0x12345678\nmcu = 3\nversion = 0x40\npart_number = PN-1\n"
        "drawing_number = 4711-002\ndesignation = HCS08 gateway\nhw_version = B\n"
        "program_text = app 1.0\nmodule_name = left door\nbl_id = 7FX\n"
        "hw_pin_port = 2\nhw_pin_bit = 5\neeprom.0F00 = 0AFF 01\n");
    ASSERT_TRUE(b.ok());
    b.Stop();
    const std::string e = b.Dump(0x12345678, "eeprom.bin");
    ASSERT_EQ(e.size(), 4096u);
    auto at = [&](size_t a, size_t n) { return e.substr(a, n); };
    EXPECT_EQ(at(0x04, 4), "\x12\x34\x56\x78");
    EXPECT_EQ(at(0x08, 12), "PN-1        ");
    EXPECT_EQ(at(0x14, 12), "4711-002    ");
    EXPECT_EQ(at(0x20, 20), "HCS08 gateway       ");
    EXPECT_EQ(at(0x44, 2), "B ");
    EXPECT_EQ(at(0x4E, 1), "\x03");
    EXPECT_EQ(at(0x53, 2), std::string("\x00\x40", 2));
    EXPECT_EQ(at(0x57, 2), "\xDA\x25");
    EXPECT_EQ(at(0x5B, 2), "\xFB\x04") << "250k is baud number 4";
    EXPECT_EQ(at(0x5F, 6), std::string("\x00\x00\x00\x07\xF0\x08", 6));
    EXPECT_EQ(at(0x6B, 20), "app 1.0             ");
    EXPECT_EQ(at(0x7F, 30), "left door" + std::string(21, ' '));
    EXPECT_EQ(at(0xF00, 3), "\x0A\xFF\x01");
    EXPECT_EQ(at(0x100, 1), "\xFF") << "unset bytes are empty";
}

TEST(SimModule, BadConfigKeysStopQorsim) {
    for (const std::string section : {"[module m]\nfault_silnt = 1\n", "[module m]\nbl_id = 1FFFFFF\n",
                                      "[module m]\neeprom.0FFF = 0102\n", "[module m]\nserial = x\n",
                                      "[module m]\nfault_phase = download\n", "[module m]\nfault_in_phase = lose\n",
                                      "[module m]\nfault_phase_answer = 0\n"}) {
        Temp_Dir dir;
        Process_Options o;
        o.args = {"--listen", "127.0.0.1:0", "--config", dir.Write("q.ini", section)};
        Process_Result r = Run_Process(Bin_Path("qorsim"), o);
        EXPECT_EQ(r.exit_code, 2) << section;
        EXPECT_NE(r.err.find("[module m]"), std::string::npos) << r.err;
    }
}

TEST(SimModule, ConfigRefusalsNameTheSectionTheKeyAndWhatItWants) {
    const std::pair<const char*, const char*> cases[] = {
        {"Status = 256", "[module m] Status: wants a number 0..255, not \"256\""},
        {"erase_ms = 0x100000000", "[module m] erase_ms: wants a 32-bit number, not \"0x100000000\""},
        {"scan_delay_ms = -1", "[module m] scan_delay_ms: wants a 32-bit number, not \"-1\""},
        {"fault_double_acks = 2", "[module m] fault_double_acks: wants 0 or 1, not \"2\""},
        {"fault_stop_record = 32768", "[module m] fault_stop_record: wants a record index 0..32767, not \"32768\""},
        {"fault_write_error = 300", "[module m] fault_write_error: wants a number 0..255, not \"300\""},
        {"hw_pin_bit = 16", "[module m] hw_pin_bit: wants a number 0..15, not \"16\""},
        {"bitrate = fast", "[module m] bitrate: wants a rate name or bit/s, not \"fast\""},
        {"bl_id = 7FF", "[module m] bl_id: wants an identifier with one X whose block fits, not \"7FF\""},
        {"eeprom. = 01", "[module m] eeprom.: wants a hexadecimal address after \"eeprom.\""},
        {"eeprom.10 = 0G", "[module m] eeprom.10: wants hexadecimal bytes, not \"0G\""},
        {"eeprom.FFF = 0102", "[module m] eeprom.FFF: runs past the 4 KiB EEPROM"},
        {"fault_wrong_serial_byte = 1", "[module m] fault_wrong_serial_byte: wants a data byte number 2..5"},
        {"fault_flash_error_code = 65536", "[module m] fault_flash_error_code: wants a number 0..65535"},
        {"fault_phase = Scan", "[module m] fault_phase: wants scan, checks, erase, records or last, not \"Scan\""},
        {"fault_in_phase = lose",
         "[module m] fault_in_phase: wants drop, silent, wrong_length, wrong_type, wrong_serial, restart, kill or "
         "freeze, not \"lose\""},
        {"fault_phase_answer = 0", "[module m] fault_phase_answer: wants a number from 1"},
        {"fault_silnt = 1", "[module m] fault_silnt: unknown key"},
    };
    for (const auto& [line, reason] : cases) {
        Ini_File ini;
        std::string error;
        ASSERT_TRUE(Ini_Parse(std::string("[module m]\nserial = 5\n") + line + "\n", ini, error)) << error;
        Module_Config c;
        EXPECT_FALSE(Parse_Module_Config(ini.sections[0], 0, 250000, c, error)) << line;
        EXPECT_EQ(error, reason);
    }
}

TEST(SimModule, ConfigKeysOfEveryKindSetTheirFields) {
    Ini_File ini;
    std::string error;
    ASSERT_TRUE(Ini_Parse("[module m]\nSTATUS = 2\nerase_ms = 0x20\nfault_double_acks = 1\n"
                          "fault_stop_record = 7\nfault_write_error = 9\nfault_phase = erase\n"
                          "fault_in_phase = restart\nserial = 100\n",
                          ini, error));
    Module_Config c;
    ASSERT_TRUE(Parse_Module_Config(ini.sections[0], 3, 250000, c, error)) << error;
    EXPECT_EQ(c.name, "m");
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.erase_ms, 0x20u);
    EXPECT_TRUE(c.faults.double_acks);
    EXPECT_EQ(c.faults.stop_record, 7);
    EXPECT_EQ(c.faults.write_error, 9);
    EXPECT_EQ(c.faults.phase, Fault_Phase::Erase);
    EXPECT_EQ(c.faults.phase_fault, Phase_Fault::Restart);
    EXPECT_EQ(c.scan_delay_ms, 5u + 100u % 120u) << "no scan_delay_ms: from the serial number";
    // Without a serial the module's place gives it.
    ASSERT_TRUE(Ini_Parse("[module m]\n", ini, error));
    ASSERT_TRUE(Parse_Module_Config(ini.sections[0], 3, 250000, c, error));
    EXPECT_EQ(c.serial, 0x01000004u);
}

TEST(SimModule, WritesNeedTheRightAccessCodeAndLandInTheDump) {
    struct Area {
        uint8_t sub;
        const uint8_t* code;
    };
    const Area areas[] = {{kSubAccessStandard, kAccessCodeStandard},
                          {kSubAccessSettings, kAccessCodeSettings},
                          {kSubAccessArea2, kAccessCodeArea2},
                          {kSubAccessArea3, kAccessCodeArea3}};
    Bench b("[module m]\nserial = 100\n");
    ASSERT_TRUE(b.ok());
    b.Address(100);
    ASSERT_EQ(b.Next(), kAnswer + ":2110000000640000");
    uint8_t address = 0x7F;
    for (const Area& a : areas) {
        SCOPED_TRACE(a.sub);
        Bytes wrong = Code(a.code, 3);
        wrong[2] ^= 1;
        b.Send(kRequest, Cat({0x20, a.sub}, wrong));
        EXPECT_EQ(b.Next(), kAnswer + ":2F" + Hex({a.sub}));
        b.Send(kWriteData, {0x00, address, 0xEE});
        EXPECT_EQ(b.Next(), kAnswer + ":2105010016") << "closed: ERR_PROTECT";
        b.Send(kRequest, Cat({0x20, a.sub}, Code(a.code, 3)));
        EXPECT_EQ(b.Next(), kAnswer + ":21" + Hex({a.sub}));
        b.Send(kWriteData, {0x00, address, 'A', 'B', 'C', 'D', 'E', static_cast<uint8_t>('0' + a.sub)});
        EXPECT_EQ(b.Next(), kAnswer + ":2105000000");
        b.Send(kRequest, {0x20, 0x02});
        EXPECT_EQ(b.Next(), kAnswer + ":2102");
        b.Send(kWriteData, {0x00, address, 0xEE});
        EXPECT_EQ(b.Next(), kAnswer + ":2105010016") << "closed again after the write end";
        b.Send(kRequest, {0x20, 0x03, 0x00, address, 0x06});
        EXPECT_EQ(b.Next(), kReadData + ":" + Hex({'A', 'B', 'C', 'D', 'E', static_cast<uint8_t>('0' + a.sub)}));
        address = static_cast<uint8_t>(address + 6);
    }
    // Writes and reads past the 4 KiB end are refused.
    b.Send(kRequest, Cat({0x20, kSubAccessStandard}, Code(kAccessCodeStandard, 3)));
    EXPECT_EQ(b.Next(), kAnswer + ":2101");
    b.Send(kWriteData, {0x0F, 0xFE, 1, 2, 3});
    EXPECT_EQ(b.Next(), kAnswer + ":2105010002");
    b.Send(kWriteData, {0x0F, 0xFD, 1, 2, 3});
    EXPECT_EQ(b.Next(), kAnswer + ":2105000000");
    b.Send(kRequest, {0x20, 0x03, 0x0F, 0xFC, 0x08});
    EXPECT_EQ(b.Next(), kAnswer + ":2F030FFC");
    b.Send(kRequest, {0x20, 0x03, 0x0F, 0xFC, 0x04});
    EXPECT_EQ(b.Next(), kReadData + ":FF010203");
    b.Stop();
    const std::string e = b.Dump(100, "eeprom.bin");
    ASSERT_EQ(e.size(), 4096u);
    EXPECT_EQ(e.substr(0x7F, 24), "ABCDE1ABCDEAABCDE4ABCDE8");
    EXPECT_EQ(e.substr(0xFFD, 3), "\x01\x02\x03");
}

struct Download_Case {
    const char* name;
    std::string config;
    std::string erase_progress;  // the data of a progress answer (its percentage as PP)
    std::string erase_final;
    std::vector<std::string> lines;
};

TEST(SimModule, DownloadsByMcuTypeEndInAFlashDumpEqualToTheRecords) {
    const std::vector<Download_Case> cases = {
        {"HCS08", "mcu = 1\n", "0000PP00", "00000001",
         {Srec("S1", 0x1900, Bytes(32, 0x11)), Srec("S1", 0x1080, {1, 2, 3}), Srec("S1", 0xBDF0, Bytes(16, 0x22))}},
        {"HCS08DZ128", "mcu = 3\n", "0000PP000000", "000000010000",
         {Srec("S1", 0x2180, Bytes(20, 0x33)), Srec("S2", 0x048000, Bytes(16, 0x44))}},
        {"HCS12", "mcu = 2\n", "0000PP000000", "000000010000",
         {Srec("S2", 0xE08000, Bytes(32, 0x55)), Srec("S1", 0x4020, Bytes(8, 0x66)),
          Srec("S3", 0x00FCBFF0, Bytes(16, 0x77)), Srec("S1", 0x4000, {0, 5, 0, 0, 0, 0}), "S9030000FC"}},
    };
    for (const Download_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b("[module m]\nserial = 77\nerase_ms = 250\n" + c.config);
        ASSERT_TRUE(b.ok());
        b.Address(77);
        ASSERT_EQ(b.Next(), kAnswer + ":2110000000" "4D0000");
        b.Send(kRequest, {0x20, 0x00});
        ASSERT_EQ(b.Next(), kAnswer + ":2100000000000000");
        const int64_t start = Now_Ms();
        b.Send(kRequest, {0x02, 0x02});
        std::vector<Bus_Message> erase;
        Bus_Message m;
        while (erase.size() < 3 && b.bus().Next_Frame(m, Bench::kMustComeMs)) erase.push_back(m);
        ASSERT_EQ(erase.size(), 3u) << "progress at 100 and 200 ms, the final answer at 250 ms";
        EXPECT_EQ(b.Next(Bench::kQuietMs), "") << "nothing after the final answer";
        std::string progress = c.erase_progress;
        EXPECT_EQ(erase[0].data, progress.replace(4, 2, "28"));
        progress = c.erase_progress;
        EXPECT_EQ(erase[1].data, progress.replace(4, 2, "50"));
        EXPECT_EQ(erase[2].data, c.erase_final);
        EXPECT_NEAR((erase[2].time - erase[0].time) * 1000, 150, 3);
        EXPECT_GE(Now_Ms() - start, 250);

        std::string file;
        for (const std::string& line : c.lines) {
            std::vector<std::string> answers = b.Send_Record(Srec_Bytes(line));
            EXPECT_EQ(answers, std::vector<std::string>((Srec_Bytes(line).size() + 7) / 8, kAnswer + ":00"))
                << line;
            file += line + "\n";
        }
        if (c.lines.back()[1] != '9') {
            EXPECT_EQ(b.Send_Record({'S', '9', '0', '0'}), std::vector<std::string>{kAnswer + ":00"});
            file += "S9030000FC\n";
        }
        // The finished download leaves the program running.
        b.Send(kRequest, {0x00, 0x00});
        EXPECT_EQ(b.Next(), kReport + ":000000004D00003E");
        b.Stop();

        const std::string dump = b.Dump(77, "flash.s19");
        bool sums_ok = false;
        std::map<uint32_t, uint8_t> got = Srec_Bytes_Of(dump, sums_ok);
        bool file_ok = false;
        std::map<uint32_t, uint8_t> sent = Srec_Bytes_Of(file, file_ok);
        if (c.name == std::string("HCS12")) sent.erase(sent.begin(), sent.lower_bound(0x4006));
        EXPECT_TRUE(sums_ok) << dump;
        EXPECT_EQ(got, sent) << dump;
        if (access("/usr/bin/srec_cmp", X_OK) == 0) {
            // The count record at 4000h is never programmed; srec_cmp takes
            // the file without it.
            std::string cmp_file;
            for (const std::string& line : c.lines)
                if (line.rfind("S1094000", 0) != 0) cmp_file += line + "\n";
            if (c.lines.back()[1] != '9') cmp_file += "S9030000FC\n";
            Process_Options o;
            o.args = {b.dumps().Write("sent.s19", cmp_file), b.dumps().File("77.flash.s19")};
            Process_Result r = Run_Process("/usr/bin/srec_cmp", o);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
    }
}

TEST(SimModule, RecordsTheBootloaderRejects) {
    struct Case {
        const char* what;
        const char* mcu;
        Bytes record;
        std::string answer;  // to the frame that ends the record (or the first)
    };
    Bytes bad_sum = Srec_Bytes(Srec("S1", 0x1900, {1, 2, 3, 4}));
    bad_sum.back() ^= 0x10;
    const std::vector<Case> cases = {
        {"checksum", "1", bad_sum, "0400"},
        {"no start sign", "1", {0x00, 0x31, 0x05, 0x19, 0x00}, "0100"},
        {"HCS08 record past a window end", "1", Srec_Bytes(Srec("S1", 0x13F8, Bytes(16, 1))), "000200"},
        {"HCS08 takes no S2", "1", Srec_Bytes(Srec("S2", 0x011900, {1})), "000200"},
        {"HCS08DZ128 page 2", "3", Srec_Bytes(Srec("S2", 0x028000, {1})), "000200"},
        {"HCS12 below its window", "2", Srec_Bytes(Srec("S1", 0x4010, {1})), "000200"},
        {"HCS12 count record with a wrong total", "2", Srec_Bytes(Srec("S1", 0x4000, {0, 9, 0, 0, 0, 0})), "000300"},
        {"HCS12 end without a count record", "2", Srec_Bytes("S9030000FC"), "000300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(std::string("[module m]\nserial = 5\nerase_ms = 0\nmcu = ") + c.mcu + "\n");
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(b.Prepare_And_Erase(5).substr(kAnswer.size() + 1, 8), "00000001");
        std::vector<std::string> answers = b.Send_Record(c.record);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), kAnswer + ":" + c.answer);
        // The module goes on with the next record and programs nothing of
        // the rejected one.
        const Bytes good = Srec_Bytes(c.mcu == std::string("2") ? Srec("S1", 0x5000, {9}) : Srec("S1", 0x2200, {9}));
        EXPECT_EQ(b.Send_Record(good), std::vector<std::string>{kAnswer + ":00"});
        b.Stop();
        EXPECT_EQ(b.Dump(5, "flash.s19"),
                  c.mcu == std::string("2") ? "S104500009A2\r\nS9030000FC\r\n" : "S104220009D0\r\nS9030000FC\r\n");
    }
}

TEST(SimModule, RunningProgramRefusesPrepareThenRestartsIntoItsBootloader) {
    Bench b("[module m]\nserial = 0x0100002A\nstatus = 0\nn = 7\nrestart_ms = 80\n");
    ASSERT_TRUE(b.ok());
    b.Address(0x0100002A);
    ASSERT_EQ(b.Next(), kAnswer + ":211001000" "02A0000");
    b.Send(kRequest, {0x20, 0x00});
    Bus_Message refusal, report;
    ASSERT_TRUE(b.bus().Next_Frame(refusal));
    EXPECT_EQ(refusal.id + ":" + refusal.data, kAnswer + ":2FFF000000000000");
    ASSERT_TRUE(b.bus().Next_Frame(report));
    EXPECT_EQ(report.id + ":" + report.data, kReport + ":010100002A02073E");
    EXPECT_NEAR((report.time - refusal.time) * 1000, 80, 3);
    // The restart forgot the addressing.
    b.Send(kRequest, {0x20, 0x00});
    EXPECT_EQ(b.Next(300), "");
    b.Address(0x0100002A);
    EXPECT_EQ(b.Next(), kAnswer + ":211001000" "02A0000");
    b.Send(kRequest, {0x20, 0x00});
    EXPECT_EQ(b.Next(), kAnswer + ":2100000000000000");
}

TEST(SimModule, ControlCommandsChangeTheStatus) {
    Bench b("[module m]\nserial = 9\nrestart_ms = 10\n");
    ASSERT_TRUE(b.ok());
    struct Step {
        uint8_t cmd;
        const uint8_t* code;
        std::string scan_status;
    };
    const Step steps[] = {{kCmdUserStart, kCommandUserStart, "00"},
                          {kCmdUserStop, kCommandUserStop, "03"},
                          {kCmdMakerStop, kCommandMakerStop, "02"},
                          {kCmdUserStart, kCommandMakerStart, "02"}};  // the wrong code is ignored
    for (const Step& s : steps) {
        SCOPED_TRACE(s.cmd);
        b.Address(9);
        ASSERT_EQ(b.Next(), kAnswer + ":2110000000090000");
        b.Send(kRequest, Cat({s.cmd}, Code(s.code, 7)));
        EXPECT_EQ(b.Next(200), "") << "control commands have no answer";
        b.Send(kRequest, {0x00, 0x00});
        EXPECT_EQ(b.Next(), kReport + ":0000000009" + s.scan_status + "003E");
    }
    b.Address(9);
    ASSERT_EQ(b.Next(), kAnswer + ":2110000000090000");
    b.Send(kRequest, Cat({kCmdMakerStart}, Code(kCommandMakerStart, 7)));
    EXPECT_EQ(b.Next(), kReport + ":0100000009" "00003E") << "start report of the restart";
}

TEST(SimModule, WrittenIdentifierAndRateTakeEffectOnlyAfterARestart) {
    Bench b("[module m]\nserial = 9\nrestart_ms = 10\n");
    ASSERT_TRUE(b.ok());
    b.Address(9);
    ASSERT_EQ(b.Next(), kAnswer + ":2110000000090000");
    b.Send(kRequest, Cat({0x20, kSubAccessSettings}, Code(kAccessCodeSettings, 3)));
    ASSERT_EQ(b.Next(), kAnswer + ":2111");
    // "7FX": 11-bit identifiers 7F0h..7F7h.
    b.Send(kWriteData, {0x00, 0x5F, 0x00, 0x00, 0x00, 0x07, 0xF0, 0x08});
    ASSERT_EQ(b.Next(), kAnswer + ":2105000000");
    b.Send(kRequest, {0x20, 0x02});
    ASSERT_EQ(b.Next(), kAnswer + ":2102");
    b.Send(kRequest, {0x00, 0x00});
    EXPECT_EQ(b.Next(), kReport + ":000000000904003E") << "still on the old identifiers";
    b.Send("7F1", {0x00, 0x00});
    EXPECT_EQ(b.Next(300), "");

    b.Address(9);
    ASSERT_EQ(b.Next(), kAnswer + ":2110000000090000");
    b.Send(kRequest, Cat({kCmdMakerStart}, Code(kCommandMakerStart, 7)));
    EXPECT_EQ(b.Next(), "7F0:0100000009" "00003E");
    b.Send(kRequest, {0x00, 0x00});
    EXPECT_EQ(b.Next(300), "");
    b.Send("7F1", {0x00, 0x00});
    EXPECT_EQ(b.Next(), "7F0:000000000900003E");

    // A rate other than the bus's: after the restart the module is gone
    // from this 125k bus.
    b.Send("7F1", {0x20, 0x10, 0, 0, 0, 9});
    ASSERT_EQ(b.Next(), "7F2:2110000000090000");
    b.Send("7F1", Cat({0x20, kSubAccessSettings}, Code(kAccessCodeSettings, 3)));
    ASSERT_EQ(b.Next(), "7F2:2111");
    b.Send("7F5", {0x00, 0x5B, 0xFC, 0x03});
    ASSERT_EQ(b.Next(), "7F2:2105000000");
    b.Send("7F1", {0x00, 0x00});
    EXPECT_EQ(b.Next(), "7F0:000000000900003E");
    b.Send("7F1", Cat({kCmdMakerStart}, Code(kCommandMakerStart, 7)));
    EXPECT_EQ(b.Next(200), "") << "its start report went out at 500k";
    b.Send("7F1", {0x00, 0x00});
    EXPECT_EQ(b.Next(500), "");
}

TEST(SimModule, CommunicationFaults) {
    // Each case: one module with the fault; address it, then read 4 bytes at
    // 04h and write one byte (writes opened first); the answers seen.
    struct Case {
        std::string fault;
        std::string scan, address, read, write;
    };
    const std::string ok_scan = kReport + ":000000000904003E", ok_address = kAnswer + ":2110000000090000",
                      ok_read = kReadData + ":00000009", ok_write = kAnswer + ":2105000000";
    const std::vector<Case> cases = {
        {"fault_silent = 1", "", "", "", ""},
        {"fault_scan_only = 1", ok_scan, "", "", ""},
        {"fault_wrong_serial_byte = 3", ok_scan, kAnswer + ":2110000100090000", ok_read, ok_write},
        {"fault_wrong_length = 1", ok_scan, kAnswer + ":21100000000900", ok_read, ok_write},
        {"fault_wrong_type = 1", ok_scan, "7F2:2110000000090000", "7F4:00000009", "7F2:2105000000"},
        {"fault_drop_answers = 1", ok_scan, "", ok_read, ok_write},
        {"fault_refuse_read = 1", ok_scan, ok_address, kAnswer + ":2F030004", ok_write},
        {"fault_silent_reads = 1", ok_scan, ok_address, "", ok_write},
        {"fault_write_error = 9", ok_scan, ok_address, ok_read, kAnswer + ":2105010009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench b("[module m]\nserial = 9\n" + c.fault + "\n");
        ASSERT_TRUE(b.ok());
        b.Send(kRequest, {0x00, 0x00});
        EXPECT_EQ(b.Next_As(c.scan), c.scan);
        b.Address(9);
        EXPECT_EQ(b.Next_As(c.address), c.address);
        b.Send(kRequest, {0x20, 0x03, 0x00, 0x04, 0x04});
        EXPECT_EQ(b.Next_As(c.read), c.read);
        b.Send(kRequest, Cat({0x20, kSubAccessStandard}, Code(kAccessCodeStandard, 3)));
        b.Next_As(c.write);  // the opening's answer, where the module answers writes
        b.Send(kWriteData, {0x01, 0x00, 0x42});
        EXPECT_EQ(b.Next_As(c.write), c.write);
    }
}

TEST(SimModule, AnswersThatDoNotPairWithTheirFrames) {
    // Each case: after the erase one data record and the end record, each in
    // one frame; every answer seen after each of them.
    struct Case {
        std::string fault;
        std::vector<std::string> data_answers, end_answers;
    };
    const std::string ack = kAnswer + ":00";
    const std::vector<Case> cases = {
        {"", {ack}, {ack}},
        {"fault_double_acks = 1", {ack, ack}, {ack, ack}},
        {"fault_extra_erase_answer = 1", {kAnswer + ":00006300", ack}, {ack}},
        {"fault_refuse_end_record = 1", {ack}, {kAnswer + ":001900"}},
        {"fault_refuse_end_record = 1\nfault_flash_error_code = 258\nfault_double_acks = 1",
         {ack, ack},
         {kAnswer + ":010200", kAnswer + ":010200"}},
        {"fault_double_ack_record = 0", {ack, ack}, {ack}},
        {"fault_double_ack_record = 1", {ack}, {ack, ack}},
        // Later than the 300 ms the answers are collected for.
        {"fault_end_answer_delay_ms = 400", {ack}, {}},
    };
    // The answers expected, however late a busy machine brings them, and
    // any others that come within the 300 ms after them.
    auto answers = [](Bench& b, size_t expected) {
        std::vector<std::string> out;
        Bus_Message m;
        while (out.size() < expected && b.bus().Next_Frame(m, Bench::kMustComeMs)) out.push_back(m.id + ":" + m.data);
        for (const Bus_Message& more : b.Frames_For(300)) out.push_back(more.id + ":" + more.data);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench b("[module m]\nserial = 9\nerase_ms = 0\n" + c.fault + "\n");
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(b.Prepare_And_Erase(9), kAnswer + ":00000001");
        b.Send(kProgram, Srec_Bytes(Srec("S1", 0x1900, {1})));
        EXPECT_EQ(answers(b, c.data_answers.size()), c.data_answers);
        b.Send(kProgram, Srec_Bytes("S9030000FC"));
        EXPECT_EQ(answers(b, c.end_answers.size()), c.end_answers);
    }
}

TEST(SimModule, LateAnswersComeAfterTheConfiguredDelay) {
    Bench b("[module m]\nserial = 9\nfault_answer_delay_ms = 600\n");
    ASSERT_TRUE(b.ok());
    const int64_t start = Now_Ms();
    b.Address(9);
    EXPECT_EQ(b.Next(300), "");
    EXPECT_EQ(b.Next(), kAnswer + ":2110000000090000");
    EXPECT_GE(Now_Ms() - start, 600);
}

TEST(SimModule, DownloadFaults) {
    struct Case {
        std::string fault;
        std::string erase_final;
        std::string record1_answer;  // answer to the record at index 1
        std::string after;           // the next frame on the bus after that
    };
    const std::vector<Case> cases = {
        {"fault_erase_fail = 5", "05000001", "", ""},
        {"fault_checksum_error_record = 1", "00000001", kAnswer + ":0400", ""},
        {"fault_no_start_record = 1", "00000001", kAnswer + ":0100", ""},
        {"fault_flash_error_record = 1\nfault_flash_error_code = 258", "00000001", kAnswer + ":010200", ""},
        {"fault_no_ack_record = 1", "00000001", "-", ""},
        {"fault_restart_record = 1", "00000001", "-", kReport + ":010000000904003E"},
        {"fault_stop_record = 1", "00000001", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench b("[module m]\nserial = 9\nerase_ms = 0\nrestart_ms = 20\n" + c.fault + "\n");
        ASSERT_TRUE(b.ok());
        const std::string erased = b.Prepare_And_Erase(9);
        EXPECT_EQ(erased, kAnswer + ":" + c.erase_final);
        if (c.record1_answer.empty()) {
            // No erase: the module takes no program data.
            EXPECT_EQ(b.Send_Record(Srec_Bytes(Srec("S1", 0x1900, {1}))),
                      std::vector<std::string>{kAnswer + ":000700"});
            continue;
        }
        EXPECT_EQ(b.Send_Record(Srec_Bytes(Srec("S1", 0x1900, {1}))), std::vector<std::string>{kAnswer + ":00"});
        std::vector<std::string> answers = b.Send_Record(Srec_Bytes(Srec("S1", 0x1901, Bytes(12, 2))));
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), c.record1_answer);
        EXPECT_EQ(b.Next_As(c.after), c.after);
        b.Send(kRequest, {0x00, 0x00});
        const bool stopped = c.fault.rfind("fault_stop_record", 0) == 0;
        const std::string scan = b.Next(stopped ? Bench::kQuietMs : Bench::kMustComeMs);
        if (stopped) EXPECT_EQ(scan, "") << "stopped for good";
        else EXPECT_FALSE(scan.empty());
    }
}

}  // namespace
