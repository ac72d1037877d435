// The flasher's handling of what arrives on the bus during a whole /S19_FILE
// run: SCAN, addressing, the compatibility reads, the erase and the records.
// The channel is an in-process driver family; time is the platform's test
// clock, so every time-out costs no real time.
//
// Input: one byte of set-up, then operations taken one per receive call:
// pass a frame, drop it, repeat it, hold it back, damage it, inject any frame
// (any identifier, type, length, data), let a send fail, or let N receive
// calls pass. Bit 0 of the set-up puts a simulated module on the bus (the
// operations then act on its answers); without it every frame the program
// receives comes from the input.
//
// Oracles, for every input:
// - every frame the program sends is one the protocol allows in a download
//   run: its bootloader identifiers, the frame type, a request the module
//   knows (SCAN, addressing, prepare, standard access, read memory, write
//   end, erase, stop/start commands), never a settings write;
// - the run ends with a documented code within a bounded time;
// - exit 0 with the module on the bus: the module's flash holds exactly the
//   file's data; without it: the erase was sent, all the image's bytes were
//   sent, and a positive answer arrived after the last of them.
// Injected frames never impersonate the module's positive answer on its
// answer identifier: a bus cannot be told from a module that lies. A record
// frame, though, is acknowledged by any short answer there that is not an
// error; once an injected or damaged frame is one, the flash is not
// compared, and exit 0 only needs the erase, the data and an
// acknowledgement after the last of it, as without a module. The same holds
// when an altered memory read made the program take the module for another
// type than it is.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/protocol_codes.h"
#include "bus.h"
#include "can/can_driver.h"
#include "flash_model.h"
#include "fuzz_support.h"
#include "ini.h"
#include "module_config.h"
#include "platform/platform.h"
#include "program_files/s19_records.h"
#include "sim_module.h"
#include "test_env.h"

namespace {

std::string Record(char type, uint32_t address, int address_bytes, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    b.push_back(static_cast<uint8_t>(address_bytes + data.size() + 1));
    for (int i = address_bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(address >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t x : b) sum += x;
    b.push_back(static_cast<uint8_t>(~sum & 0xFF));
    std::string line = std::string("S") + type;
    const char* hex = "0123456789ABCDEF";
    for (uint8_t x : b) {
        line.push_back(hex[x >> 4]);
        line.push_back(hex[x & 15]);
    }
    return line + "\r\n";
}

std::vector<uint8_t> Data(uint8_t seed, size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + 7 * i);
    return d;
}

struct Setup {
    uint8_t module_mcu_byte;
    int16_t mcu_type;
    std::string file;
};

// One small program file per module family, each in its windows.
const Setup& Setup_For(int which) {
    static const Setup kSetups[] = {
        {1, kS19McuHcs08,
         Record('0', 0, 2, {'f', 'z'}) + Record('1', 0x1900, 2, Data(1, 16)) + Record('1', 0x1910, 2, Data(2, 16)) +
             Record('1', 0x1080, 2, Data(3, 8)) + Record('9', 0, 2, {})},
        {2, kS19McuHcs12,
         Record('0', 0, 2, {'f', 'z'}) + Record('2', 0xE08000, 3, Data(4, 16)) +
             Record('1', 0x4020, 2, Data(5, 16)) + Record('2', 0xE08010, 3, Data(6, 4)) + Record('8', 0, 3, {})},
        {3, kS19McuHcs08Dz128,
         Record('0', 0, 2, {'f', 'z'}) + Record('1', 0x2180, 2, Data(7, 16)) +
             Record('2', 0x048000, 3, Data(8, 16)) + Record('9', 0, 2, {})},
    };
    return kSetups[which % 3];
}

class Pc_Node : public Sim_Node {
public:
    std::string Node_Name() const override { return "pc"; }
    void On_Frame(const Sim_Frame& f, uint64_t) override { heard.push_back(f); }
    std::deque<Sim_Frame> heard;
};

struct World {
    Fuzz_Bytes in{nullptr, 0};
    bool module_on_bus = false;
    bool module_fault = false;
    // A frame was injected or damaged on the identifier of SCAN answers.
    bool report_touched = false;
    // An injected or damaged frame that the record loop takes for the
    // module's acknowledgement (on records any short answer that is not an
    // error is one): from then on a lying bus may carry a download through.
    bool record_ack_forged = false;
    // A frame was injected or damaged anywhere.
    bool frames_altered = false;
    std::unique_ptr<Sim_Bus> bus;
    std::unique_ptr<Pc_Node> pc;
    std::unique_ptr<Sim_Module> module;
    std::deque<CAN_Frame> queue;  // frames on their way to the program
    int pass_reads = 0;
    bool fail_next_write = false;
    // What the oracles need.
    bool erase_sent = false;
    size_t program_bytes_sent = 0;
    bool positive_after_last_data = false;
    std::string bad_frame;
};

World* g_world = nullptr;

// QOR_FUZZ_TRACE: every frame the program sends and takes, on stderr.
void Trace_Frame(const char* way, const CAN_Frame& f) {
    static const bool on = std::getenv("QOR_FUZZ_TRACE") != nullptr;
    if (!on) return;
    std::fprintf(stderr, "%6llu ms %s %08X t%d l%d", static_cast<unsigned long long>(Platform_Test_Clock_Us() / 1000),
                 way, static_cast<unsigned>(f.ID), f.MSGTYPE, f.LEN);
    for (int i = 0; i < 8 && i < f.LEN; ++i) std::fprintf(stderr, " %02X", f.DATA[i]);
    std::fprintf(stderr, "\n");
}

CAN_Frame To_Can(const Sim_Frame& f) {
    CAN_Frame c;
    c.ID = f.id;
    c.MSGTYPE = f.extended ? 2 : 0;
    c.LEN = f.len;
    for (int i = 0; i < 8; ++i) c.DATA[i] = f.data[i];
    return c;
}

bool Positive_Answer(const CAN_Frame& f) {
    return f.ID == Ids().Id_Answer && f.LEN >= 1 && f.DATA[0] == kAnswerPositive;
}

// Whether a frame acknowledges a record frame: the module's answer
// identifier and frame type, 1 to 3 bytes, and not one of the two error
// forms.
bool Acknowledges_Record(const CAN_Frame& f) {
    if (f.ID != Ids().Id_Answer || f.MSGTYPE != Ids().Bootloader_Msg_Type || f.LEN < 1 || f.LEN > 3) return false;
    if (f.LEN == 2 && f.DATA[0] > 0) return false;
    if (f.LEN == 3 && f.DATA[2] == 0 && (f.DATA[0] != 0 || f.DATA[1] != 0)) return false;
    return true;
}

// Whether the program may send this frame in a download run.
std::string Frame_Fault(const CAN_Frame& f) {
    const Bootloader_Ids_State& ids = Ids();
    if (f.LEN > 8) return "length above 8";
    if (f.MSGTYPE != ids.Bootloader_Msg_Type) return "frame type " + std::to_string(f.MSGTYPE);
    if (f.ID == ids.Id_Program_Data) return "";
    if (f.ID != ids.Id_Request) return "identifier " + std::to_string(f.ID);
    if (f.LEN < 2) return "request too short";
    const uint8_t* d = f.DATA;
    if (d[0] == 0x00 && d[1] == 0x00 && f.LEN == 2) return "";  // SCAN
    if (d[0] == kEraseRequest[0] && d[1] == kEraseRequest[1] && f.LEN == 2) return "";
    if (d[0] == kRequestAddressed) {
        switch (d[1]) {
            case kSubPrepare:
            case kSubWriteEnd: return f.LEN == 2 ? "" : "prepare/write end length";
            case kSubAddress: return f.LEN == 6 ? "" : "addressing length";
            case kSubReadMemory: return f.LEN == 5 ? "" : "read length";
            case kSubAccessStandard:
                return f.LEN == 5 && std::equal(d + 2, d + 5, kAccessCodeStandard) ? "" : "standard access code";
            default: return "request 20 " + std::to_string(d[1]) + " in a download run";
        }
    }
    const uint8_t* codes[] = {kCommandUserStop, kCommandUserStart, kCommandMakerStop, kCommandMakerStart};
    for (const uint8_t* code : codes)
        if (f.LEN == 8 && std::equal(d + 1, d + 8, code)) return "";
    return "unknown request " + std::to_string(d[0]);
}

void Pump() {
    World& w = *g_world;
    if (!w.module_on_bus) return;
    w.bus->Run_Due();
    while (!w.pc->heard.empty()) {
        w.queue.push_back(To_Can(w.pc->heard.front()));
        w.pc->heard.pop_front();
    }
}

// Changes a frame on its way; a frame of the module that was not its
// positive answer does not become one.
void Damage(CAN_Frame& f, uint8_t how, uint8_t value) {
    const bool was_positive = Positive_Answer(f);
    switch (how % 4) {
        case 0: f.DATA[value % 8] ^= static_cast<uint8_t>(1u << (value >> 5)); break;
        case 1: f.LEN = value % 16; break;
        case 2: f.ID ^= 1u << (value % 29); break;
        case 3: f.MSGTYPE = value; break;
    }
    if (!was_positive && Positive_Answer(f)) f.DATA[0] = kAnswerRefused;
}

uint32_t Fake_Read(int16_t, CAN_Frame& frame) {
    World& w = *g_world;
    Pump();
    if (w.pass_reads > 0 || w.in.Empty()) {
        if (w.pass_reads > 0) --w.pass_reads;
    } else {
        const uint8_t op = w.in.Byte();
        switch (op % 8) {
            case 0: break;
            case 1:
                if (!w.queue.empty()) w.queue.pop_front();
                break;
            case 2:
                // A SCAN answer heard twice is still one module in one row.
                if (!w.queue.empty()) w.queue.push_front(w.queue.front());
                break;
            case 3: {
                CAN_Frame f;
                const uint8_t where = w.in.Byte();
                const uint32_t raw = w.in.U32();
                // Mostly on the bootloader's own identifiers, where it matters.
                f.ID = where < 192 ? Ids().Id_Report + (where % 8) * Ids().Id_Step : raw;
                f.MSGTYPE = w.in.Byte() % 4 == 0 ? w.in.Byte() : Ids().Bootloader_Msg_Type;
                f.LEN = w.in.Byte() % 16;
                for (uint8_t& b : f.DATA) b = w.in.Byte();
                if (w.module_on_bus && Positive_Answer(f)) f.DATA[0] = kAnswerRefused;
                w.report_touched = true;
                w.frames_altered = true;
                if (Acknowledges_Record(f)) w.record_ack_forged = true;
                w.queue.push_front(f);
                break;
            }
            case 4:
                if (!w.queue.empty()) {
                    w.queue.push_back(w.queue.front());
                    w.queue.pop_front();
                }
                break;
            case 5: w.pass_reads = w.in.Byte(); break;
            case 6:
                if (!w.queue.empty()) {
                    const uint8_t how = w.in.Byte();
                    const bool acknowledged = Acknowledges_Record(w.queue.front());
                    Damage(w.queue.front(), how, w.in.Byte());
                    w.report_touched = true;
                    w.frames_altered = true;
                    if (!acknowledged && Acknowledges_Record(w.queue.front())) w.record_ack_forged = true;
                }
                break;
            case 7: w.fail_next_write = true; break;
        }
    }
    if (w.queue.empty()) return kStatusQueueEmpty;
    frame = w.queue.front();
    w.queue.pop_front();
    Trace_Frame("<-", frame);
    if ((Positive_Answer(frame) || Acknowledges_Record(frame)) && w.program_bytes_sent > 0)
        w.positive_after_last_data = true;
    return 0;
}

// Sleeps at most ms, and no further than the bus's next event.
bool Sleep_To_Bus_Event(int16_t, uint32_t ms) {
    World& w = *g_world;
    uint64_t step_ms = ms;
    if (w.module_on_bus) {
        const uint64_t next_ns = w.bus->Next_Event_Ns();
        const uint64_t now_ns = Platform_Test_Clock_Us() * 1000;
        if (next_ns != Sim_Bus::kNever) {
            const uint64_t to_next = next_ns > now_ns ? (next_ns - now_ns + 999999) / 1000000 : 0;
            step_ms = std::min(step_ms, std::max<uint64_t>(to_next, 1));
        }
    }
    return Platform_Wait(kPlatformNoWaitHandle, static_cast<uint32_t>(step_ms)) != kWaitInterrupted;
}

// While the input has operations left, the channel is a polling family:
// every receive call of each millisecond's poll takes one. Once they are
// used up, only the module can bring a frame, and only at an event of the
// bus (a frame ends, a frame's turn comes, a timer fires): the wait then
// sleeps to that event or to its time-out at once, as a family with a
// receive event does, and sees each frame at the same millisecond the poll
// would. A wait of a second costs a few calls instead of a thousand.
uint32_t Fake_Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    const World& w = *g_world;
    if (!w.in.Empty() || w.pass_reads > 0) return CAN_Poll_Read_Wait(Fake_Read, slot, frame, timeout_ms);
    return CAN_Wait_Read_Wait(Fake_Read, Sleep_To_Bus_Event, slot, frame, timeout_ms);
}

uint32_t Fake_Write(int16_t, const CAN_Frame& frame, uint32_t, uint16_t) {
    World& w = *g_world;
    Trace_Frame("->", frame);
    if (w.fail_next_write) {
        w.fail_next_write = false;
        return 0x1;
    }
    const std::string fault = Frame_Fault(frame);
    if (!fault.empty() && w.bad_frame.empty()) w.bad_frame = fault;
    if (frame.ID == Ids().Id_Request && frame.LEN == 2 && frame.DATA[0] == kEraseRequest[0] &&
        frame.DATA[1] == kEraseRequest[1])
        w.erase_sent = true;
    if (frame.ID == Ids().Id_Program_Data) {
        w.program_bytes_sent += frame.LEN;
        w.positive_after_last_data = false;
    }
    if (w.module_on_bus) {
        Sim_Frame f;
        f.id = frame.ID;
        f.extended = frame.MSGTYPE == 2;
        f.len = frame.LEN > 8 ? 8 : frame.LEN;
        for (int i = 0; i < 8; ++i) f.data[i] = frame.DATA[i];
        w.bus->Transmit(w.pc.get(), f);
        Pump();
    }
    return 0;
}

int16_t Fake_Open(int32_t bit_timing, int16_t slot, std::string&) {
    CAN_Layer().Channel_Open[slot] = 1;
    CAN_Layer().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}
uint32_t Fake_Close(int16_t) { return 0; }
int16_t Fake_Reset(int16_t, std::string&) {
    g_world->queue.clear();
    return 0;
}
uint32_t Fake_Status(int16_t) { return 0; }
int16_t Fake_Change(int32_t bit_timing, int16_t, int16_t slot, std::string&) {
    CAN_Layer().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}
void Fake_Nothing() {}

const CAN_Driver kFakeDriver = [] {
    CAN_Driver d;
    d.kind = 5;
    d.library_file = "";
    d.open = Fake_Open;
    d.close = Fake_Close;
    d.read = Fake_Read;
    d.read_wait = Fake_Read_Wait;
    d.write = Fake_Write;
    d.reset = Fake_Reset;
    d.reopen = Fake_Reset;
    d.status = Fake_Status;
    d.change_bit_timing = Fake_Change;
    d.unload = Fake_Nothing;
    d.forget = Fake_Nothing;
    return d;
}();

constexpr int kCodes[] = {1, 2, 16, 17, 18, 22, 26, 128};

Flash_Model Expected_Flash(const Setup& s) {
    const S19_Read_Result r = Read_S19_Records_From_Bytes(s.mcu_type, s.file, "f.s19");
    FUZZ_CHECK(r.result == 0, "the fixed file does not read: " + r.error_text);
    Flash_Model flash;
    for (const S19_Record& rec : r.image) {
        const char t = static_cast<char>(rec[1]);
        if (t != '1' && t != '2' && t != '3') continue;
        // The HCS12 count record is the module's business, not the flash's.
        if (s.mcu_type == kS19McuHcs12 && &rec == &r.image[r.image.size() - 2]) continue;
        const int ab = t == '1' ? 2 : t == '2' ? 3 : 4;
        uint32_t a = 0;
        for (int i = 0; i < ab; ++i) a = (a << 8) | rec[3 + i];
        flash.Program(a, rec.data() + 3 + ab, rec[2] - ab - 1);
    }
    return flash;
}

// After a forged type: some of the file reached the module, and whatever
// the module holds at the file's addresses is the file's.
bool Holds_Part_Of_File(const Flash_Model& flash, const Flash_Model& file) {
    bool some = false;
    for (const auto& [address, byte] : flash.Bytes()) {
        const auto it = file.Bytes().find(address);
        if (it == file.Bytes().end()) continue;
        if (it->second != byte) return false;
        some = true;
    }
    return some;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_Dir();
    for (int i = 0; i < 3; ++i) Fuzz_Write_File("f" + std::to_string(i) + ".s19", Setup_For(i).file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Test_Env env;
    env.Reset(2);
    Messages().settings_path = (Fuzz_Dir() / "none.INI").string();
    // The channel layer was left fresh by the run before.
    Platform_Use_Test_Clock(true);

    World w;
    w.in = Fuzz_Bytes{data, size};
    const uint8_t setup_byte = w.in.Byte();
    const int which = (setup_byte >> 1) % 3;
    const Setup& setup = Setup_For(which);
    w.module_on_bus = (setup_byte & 1) != 0;
    if (w.module_on_bus) {
        w.bus = std::make_unique<Sim_Bus>(125000, false);
        w.bus->clock_ns = [] { return Platform_Test_Clock_Us() * 1000; };
        w.pc = std::make_unique<Pc_Node>();
        Ini_File ini;
        std::string error;
        // Bits 3-6 of the set-up: a fault of the module itself, at the
        // record the next byte names; a refusal must never end in exit 0.
        static const char* const kFaults[] = {
            "", "fault_checksum_error_record = %", "fault_flash_error_record = %", "fault_no_ack_record = %",
            "fault_restart_record = %", "fault_stop_record = %", "fault_no_start_record = %", "fault_erase_fail = 1",
            "fault_refuse_read = 1", "fault_silent_reads = 1", "fault_drop_answers = %", "fault_wrong_length = 1",
            "fault_wrong_type = 1", "fault_wrong_serial_byte = 2", "fault_write_error = 1", "fault_silent = 1"};
        std::string fault = kFaults[(setup_byte >> 3) % 16];
        if (const size_t at = fault.find('%'); at != std::string::npos)
            fault.replace(at, 1, std::to_string(w.in.Byte() % 6));
        w.module_fault = !fault.empty();
        FUZZ_CHECK(Ini_Parse("[module fz]\nserial = 0x01000001\nmcu = " + std::to_string(setup.module_mcu_byte) +
                                 "\n" + fault + "\n",
                             ini, error),
                   error);
        Module_Config config;
        FUZZ_CHECK(Parse_Module_Config(*ini.Find("module fz"), 0, 125000, config, error), error);
        w.module = std::make_unique<Sim_Module>(*w.bus, config);
        w.bus->Attach(w.pc.get());
        w.bus->Attach(w.module.get());
    }
    g_world = &w;
    CAN_Driver_Set_Test_Family(5, &kFakeDriver);

    const std::string path = (Fuzz_Dir() / ("f" + std::to_string(which) + ".s19")).string();
    const int32_t code = Run_Main({"/S19_FILE", path, "/LNGID", "2"});
    const uint64_t elapsed_us = Platform_Test_Clock_Us();
    // The module's type byte comes from a memory read. An altered answer can
    // name another type; the file is then read for that type, with other
    // windows, and part of it may be dropped with a warning: a lie that no
    // host can tell from the module's own answer.
    const bool type_forged = w.frames_altered && Flasher().Mcu_Type != setup.mcu_type;
    Fuzz_Default_Signals();

    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, nullptr);
    Platform_Use_Test_Clock(false);
    g_world = nullptr;

    if (std::getenv("QOR_FUZZ_TRACE"))
        std::fprintf(stderr, "exit %d after %llu ms, %zu program bytes sent\n", code,
                     static_cast<unsigned long long>(elapsed_us / 1000), w.program_bytes_sent);
    FUZZ_CHECK(w.bad_frame.empty(), "the program sent a frame the protocol does not allow: " + w.bad_frame);
    bool documented = code == 0;
    for (int c : kCodes) documented = documented || c == code;
    FUZZ_CHECK(documented, "exit code " + std::to_string(code));
    // The longest run here: SCAN, reads and a few records, each wait bounded.
    FUZZ_CHECK(elapsed_us < 15ull * 60 * 1000 * 1000, "the run took " + std::to_string(elapsed_us / 1000) + " ms");
    // One module on the bus is never reported as several.
    if (w.module_on_bus && !w.report_touched) FUZZ_CHECK(code != 18, "one module answered, the run says several");
    if (code == 0) {
        static Flash_Model file_data[3];
        const bool flash_speaks = w.module_on_bus && !w.record_ack_forged;
        if (flash_speaks && file_data[which].Empty()) file_data[which] = Expected_Flash(setup);
        if (flash_speaks && !type_forged) {
            FUZZ_CHECK(w.module->Flash().S19_Text() == file_data[which].S19_Text(),
                       "exit 0 but the module's flash differs from the file");
        } else {
            if (flash_speaks)
                FUZZ_CHECK(Holds_Part_Of_File(w.module->Flash(), file_data[which]),
                           "exit 0 but the module, taken for another type, holds nothing of the file or other data");
            FUZZ_CHECK(w.erase_sent, "exit 0 without an erase");
            FUZZ_CHECK(w.program_bytes_sent > 0, "exit 0 without program data");
            FUZZ_CHECK(w.positive_after_last_data, "exit 0 without an answer to the last record");
        }
    }
    // What the run kept is let go now, not by the next run: a run that
    // ends with more allocations than frees makes the fuzzer search for a
    // leak, which costs more than the run.
    env.Reset(2);
    return 0;
}
