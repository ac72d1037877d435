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
// Bit 7 of the set-up (with bit 0) makes a bus of one to three modules of
// any MCU type, each answering the SCAN in its own time, run with /MODULE
// ALL; its module faults include answers sent twice, and its operations can
// also repeat or hold back a frame for some milliseconds, send every answer
// again some milliseconds later, and press Ctrl-C at a chosen time.
//
// Oracles, for every input:
// - every frame the program sends is one the protocol allows in a download
//   run: its bootloader identifiers, the frame type, a request the module
//   knows (SCAN, addressing, prepare, standard access, read memory, write
//   end, erase, stop/start commands), never a settings write;
// - the run ends with a documented code within a bounded time;
// - exit 0 with modules on the bus: every module whose SCAN answer reached
//   the program while the SCAN ran holds exactly the bytes that a reference
//   reader of the target's own finds in the file's data records inside that
//   module's windows (the type the module really has, not the one the
//   program took it for), and took the end record; a file that reference
//   refuses for a module's type can never end in 0; without a module: the
//   erase was sent, all the image's bytes were sent, and a positive answer
//   arrived after the last of them;
// - while no frame was altered, the erase request never goes to a module
//   that the program takes for another MCU type than it is;
// - after Ctrl-C while a SCAN or download runs the exit code is 128, within
//   10 s; before the erase request, Ctrl-C means no erase request and no
//   program data from then on.
// Injected frames never impersonate the module's positive answer on its
// answer identifier: a bus cannot be told from a module that lies. A record
// frame, though, is acknowledged by any short answer there that is not an
// error; once an injected or damaged frame is one, the flash is not
// compared, and exit 0 only needs the erase, the data and an
// acknowledgement after the last of it, as without a module. When an
// altered memory read made the program take a module for another type than
// it is, the module must hold part of the file and nothing else at the
// file's addresses; so must every module once any frame was altered on a
// bus of several.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/protocol_codes.h"
#include "bus/bus.h"
#include "bus/ini.h"
#include "can/can_driver.h"
#include "can/driver_families.h"
#include "common/run_result.h"
#include "console/console.h"
#include "fuzz_support.h"
#include "modules/flash_model.h"
#include "modules/module_config.h"
#include "modules/sim_module.h"
#include "platform/platform.h"
#include "program_files/s19_records.h"
#include "support/test_env.h"
#include "support/writable_state.h"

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

// A file for a bus of HCS12 and HCS08DZ128 modules: the S1 record lies in a
// window of both; the S2 record only in the HCS08DZ128's (page 4), where the
// HCS12 reader drops it with a warning. A module taken for the wrong one of
// the two gets an image it takes without a word and lacks data.
const std::string& Shared_File() {
    static const std::string file = Record('0', 0, 2, {'f', 'z'}) + Record('1', 0x4020, 2, Data(9, 16)) +
                                    Record('2', 0x048000, 3, Data(10, 16)) + Record('9', 0, 2, {});
    return file;
}

// The target's own reading of a file for one MCU type, written from the
// readers' rules and not from their code: whether the type's reader must
// take the file, and the bytes of its data records that lie in the type's
// windows, which is what a module of that type must hold after exit 0.
struct Reference_Image {
    bool accepted = false;
    std::map<uint32_t, uint8_t> bytes;
};

bool In_Windows(int16_t mcu, char type, uint32_t first, uint32_t last) {
    const auto within = [&](uint32_t lo, uint32_t hi) { return first >= lo && last <= hi; };
    switch (mcu) {
        case kS19McuHcs08: return within(0x1080, 0x13FF) || within(0x1900, 0xBDFF);
        case kS19McuHcs12: return within(0x4020, 0x7FFF) || within(0xE08000, 0xFCBFFF);
        case kS19McuHcs08Dz128: {
            if (type == '1')
                return (first >= 0x2180 && first <= 0x3BFF) || (first >= 0x4000 && first <= 0xA17F) ||
                       (first >= 0xBC00 && first <= 0xBFFF);
            const uint32_t page = first >> 16, offset = first & 0xFFFF;
            return (page == 0 || (page >= 4 && page <= 7)) && offset >= 0x8000 && offset <= 0xBFFF;
        }
        default: return false;
    }
}

Reference_Image Reference_Read(int16_t mcu, const std::string& text) {
    Reference_Image out;
    bool s2_seen = false, ended = false;
    for (const std::string& line : Fuzz_Lines(text)) {
        if (line.size() < 4 || line[0] != 'S') return out;
        const char type = line[1];
        std::vector<uint8_t> b;
        for (size_t i = 2; i + 1 < line.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        if (type == '0') continue;
        if (type == '8' || type == '9') {
            ended = true;
            break;
        }
        if (type != '1' && type != '2' && type != '3') return out;
        if (mcu == kS19McuHcs08 && type != '1') return out;
        if (mcu == kS19McuHcs08Dz128 && type == '3') return out;
        if (type == '2') s2_seen = true;
        const int ab = type - '1' + 2;
        uint32_t address = 0;
        for (int i = 0; i < ab; ++i) address = (address << 8) | b[static_cast<size_t>(1 + i)];
        const size_t n = b.size() - static_cast<size_t>(ab) - 2;
        if (n == 0 || !In_Windows(mcu, type, address, address + static_cast<uint32_t>(n) - 1)) continue;
        for (size_t i = 0; i < n; ++i) out.bytes[address + static_cast<uint32_t>(i)] = b[static_cast<size_t>(1 + ab) + i];
    }
    out.accepted = ended && !out.bytes.empty() && (mcu == kS19McuHcs08 || s2_seen);
    if (!out.accepted) out.bytes.clear();
    return out;
}


class Pc_Node : public Sim_Node {
public:
    std::string Node_Name() const override { return "pc"; }
    void On_Frame(const Sim_Frame& f, uint64_t) override { heard.push_back(f); }
    std::deque<Sim_Frame> heard;
};

// One simulated module of the bus and what the oracles know of it.
struct Bus_Module {
    std::unique_ptr<Sim_Module> sim;
    int16_t mcu_type = 0;
    uint32_t serial = 0;
    // Its SCAN answer reached the program while the SCAN ran.
    bool heard = false;
};

// A frame on its way that reaches the program at a later time.
struct Late_Frame {
    uint64_t due_us;
    CAN_Frame frame;
};

struct World {
    Fuzz_Bytes in{nullptr, 0};
    bool module_on_bus = false;
    // The bus of several modules (set-up bit 7), with the further operations.
    bool extended = false;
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
    std::vector<Bus_Module> modules;
    std::deque<CAN_Frame> queue;  // frames on their way to the program
    std::vector<Late_Frame> later;
    // Every frame of a module on its answer identifier comes again this much
    // later (0: off), as from a controller that takes frames twice.
    uint64_t echo_us = 0;
    // Ctrl-C: when it is due, when it came, and what had happened by then.
    uint64_t abort_due_us = UINT64_MAX;
    bool aborted = false;
    uint64_t aborted_at_us = 0;
    int16_t job_at_abort = 0;
    bool erase_before_abort = false;
    std::string after_abort;
    // The erase request went to a module taken for another type than it is.
    std::string wrong_type_erase;
    bool read_data_out_of_time = false;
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

uint64_t Now_Us() { return Platform_Test_Clock_Us(); }

// Ctrl-C, once, when its time has come.
void Deliver_Abort() {
    World& w = *g_world;
    if (w.aborted || Now_Us() < w.abort_due_us) return;
    w.aborted = true;
    w.aborted_at_us = Now_Us();
    w.job_at_abort = Flasher().FlasherMode;
    w.erase_before_abort = w.erase_sent;
    if (std::getenv("QOR_FUZZ_TRACE"))
        std::fprintf(stderr, "%6llu ms Ctrl-C\n", static_cast<unsigned long long>(Now_Us() / 1000));
    ConsoleCtrlHandler(0);
}

void Pump() {
    World& w = *g_world;
    if (!w.module_on_bus) return;
    w.bus->Run_Due();
    while (!w.pc->heard.empty()) {
        const CAN_Frame f = To_Can(w.pc->heard.front());
        w.queue.push_back(f);
        if (w.echo_us != 0 && f.ID == Ids().Id_Answer) w.later.push_back({Now_Us() + w.echo_us, f});
        w.pc->heard.pop_front();
    }
    // Frames held back arrive in the order of their time.
    std::stable_sort(w.later.begin(), w.later.end(),
                     [](const Late_Frame& a, const Late_Frame& b) { return a.due_us < b.due_us; });
    size_t due = 0;
    while (due < w.later.size() && w.later[due].due_us <= Now_Us()) w.queue.push_back(w.later[due++].frame);
    w.later.erase(w.later.begin(), w.later.begin() + static_cast<std::ptrdiff_t>(due));
}

// A memory read's data repeated or held back may reach a later read of
// another length, whose bytes the program then skips: the type byte read
// that way leaves the module's type to be guessed from its list line.
void Note_Read_Data_Out_Of_Time(const CAN_Frame& f) {
    if (f.ID == Ids().Id_Read_Data) g_world->read_data_out_of_time = true;
}

// A SCAN answer as the frame dispatch takes one.
bool Is_Scan_Answer(const CAN_Frame& f) {
    return f.ID == Ids().Id_Report && f.MSGTYPE == Ids().Bootloader_Msg_Type && f.DATA[7] != 0 &&
           (f.DATA[0] & 0x0F) == 0;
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
    Deliver_Abort();
    Pump();
    if (w.pass_reads > 0 || w.in.Empty()) {
        if (w.pass_reads > 0) --w.pass_reads;
    } else {
        const uint8_t op = w.in.Byte();
        switch (w.extended ? op % 12 : op % 8) {
            case 0: break;
            case 1:
                if (!w.queue.empty()) w.queue.pop_front();
                break;
            case 2:
                // A SCAN answer heard twice is still one module in one row.
                if (!w.queue.empty()) {
                    Note_Read_Data_Out_Of_Time(w.queue.front());
                    w.queue.push_front(w.queue.front());
                }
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
                    Note_Read_Data_Out_Of_Time(w.queue.front());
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
            // Only on the bus of several modules:
            case 8:  // the frame again, 1 to 256 ms later
                if (!w.queue.empty()) Note_Read_Data_Out_Of_Time(w.queue.front());
                if (!w.queue.empty()) w.later.push_back({Now_Us() + (w.in.Byte() + 1u) * 1000ull, w.queue.front()});
                break;
            case 9:  // the frame 1 to 256 ms later instead of now
                if (!w.queue.empty()) {
                    Note_Read_Data_Out_Of_Time(w.queue.front());
                    w.later.push_back({Now_Us() + (w.in.Byte() + 1u) * 1000ull, w.queue.front()});
                    w.queue.pop_front();
                }
                break;
            case 10:  // Ctrl-C, 0 to 1020 ms from now
                if (w.abort_due_us == UINT64_MAX) w.abort_due_us = Now_Us() + w.in.Byte() * 4000ull;
                break;
            case 11:  // every answer from now on again, 1 to 256 ms after it (0: off)
                w.echo_us = w.echo_us == 0 ? (w.in.Byte() + 1u) * 1000ull : 0;
                break;
        }
    }
    if (w.queue.empty()) return kStatusQueueEmpty;
    frame = w.queue.front();
    w.queue.pop_front();
    Trace_Frame("<-", frame);
    if (Flasher().FlasherMode == 1 && Is_Scan_Answer(frame)) {
        const uint32_t serial = (uint32_t{frame.DATA[1]} << 24) | (uint32_t{frame.DATA[2]} << 16) |
                                (uint32_t{frame.DATA[3]} << 8) | frame.DATA[4];
        for (Bus_Module& m : w.modules)
            if (m.serial == serial) m.heard = true;
    }
    if ((Positive_Answer(frame) || Acknowledges_Record(frame)) && w.program_bytes_sent > 0)
        w.positive_after_last_data = true;
    return 0;
}

// Sleeps at most ms, and no further than the bus's next event.
bool Sleep_To_Bus_Event(int16_t, uint32_t ms) {
    World& w = *g_world;
    uint64_t step_ms = ms;
    const uint64_t now_ns = Now_Us() * 1000;
    const auto until = [&](uint64_t at_ns) {
        if (at_ns == Sim_Bus::kNever) return;
        const uint64_t to_next = at_ns > now_ns ? (at_ns - now_ns + 999999) / 1000000 : 0;
        step_ms = std::min(step_ms, std::max<uint64_t>(to_next, 1));
    };
    if (w.module_on_bus) until(w.bus->Next_Event_Ns());
    for (const Late_Frame& l : w.later) until(l.due_us * 1000);
    if (!w.aborted && w.abort_due_us != UINT64_MAX) until(w.abort_due_us * 1000);
    const bool aborted_before = w.aborted;
    const bool woken = Platform_Wait(kPlatformNoWaitHandle, static_cast<uint32_t>(step_ms)) == kWaitInterrupted;
    Deliver_Abort();
    // Ctrl-C wakes the one wait it falls into, as the console event does.
    return !woken && (aborted_before || !w.aborted);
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
        if (std::getenv("QOR_FUZZ_TRACE")) std::fprintf(stderr, "       (not sent: the driver failed)\n");
        return 0x1;
    }
    const std::string fault = Frame_Fault(frame);
    if (!fault.empty() && w.bad_frame.empty()) w.bad_frame = fault;
    const bool erase = frame.ID == Ids().Id_Request && frame.LEN == 2 && frame.DATA[0] == kEraseRequest[0] &&
                       frame.DATA[1] == kEraseRequest[1];
    // Ctrl-C before the erase keeps every module's program: nothing that
    // erases or overwrites it may follow.
    if (w.aborted && !w.erase_before_abort && w.after_abort.empty() && (erase || frame.ID == Ids().Id_Program_Data))
        w.after_abort = erase ? "an erase request" : "program data";
    if (erase) {
        w.erase_sent = true;
        const CAN_Frame& addressed = Flasher().Module_Address_Frame;
        const uint32_t serial = (uint32_t{addressed.DATA[2]} << 24) | (uint32_t{addressed.DATA[3]} << 16) |
                                (uint32_t{addressed.DATA[4]} << 8) | addressed.DATA[5];
        for (const Bus_Module& m : w.modules)
            if (w.extended && m.serial == serial && !w.frames_altered && !w.read_data_out_of_time &&
                Flasher().Mcu_Type != m.mcu_type &&
                w.wrong_type_erase.empty())
                w.wrong_type_erase = "module " + std::to_string(serial) + " of type " + std::to_string(m.mcu_type) +
                                     " erased for a file read as type " + std::to_string(Flasher().Mcu_Type);
    }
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
    // Only after the frame: the program decided to send it before Ctrl-C
    // could be seen.
    Deliver_Abort();
    return 0;
}

int16_t Fake_Open(int32_t bit_timing, int16_t slot, std::string&) {
    CAN_Layer_Writable().Channel_Open[slot] = 1;
    CAN_Layer_Writable().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}
uint32_t Fake_Close(int16_t) { return 0; }
int16_t Fake_Reset(int16_t, std::string&) {
    g_world->queue.clear();
    return 0;
}
uint32_t Fake_Status(int16_t) { return 0; }
int16_t Fake_Change(int32_t bit_timing, int16_t, int16_t slot, std::string&) {
    CAN_Layer_Writable().Channel_Table[slot].bit_timing = bit_timing;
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

// What a module must hold after exit 0, by the reference reading.
const Reference_Image& Expected(int16_t mcu, const std::string& file) {
    static std::map<std::pair<int16_t, std::string>, Reference_Image> known;
    auto it = known.find({mcu, file});
    if (it == known.end()) it = known.emplace(std::make_pair(mcu, file), Reference_Read(mcu, file)).first;
    return it->second;
}

// After a forged type: some of the file reached the module, and whatever
// the module holds at the file's addresses is the file's.
bool Holds_Part_Of_File(const Flash_Model& flash, const std::map<uint32_t, uint8_t>& file) {
    bool some = false;
    for (const auto& [address, byte] : flash.Bytes()) {
        const auto it = file.find(address);
        if (it == file.end()) continue;
        if (it->second != byte) return false;
        some = true;
    }
    return some;
}

// The bytes of every data record of the file wherever they lie: what a
// module taken for another type may hold some of.
std::map<uint32_t, uint8_t> All_File_Bytes(const std::string& file) {
    std::map<uint32_t, uint8_t> all;
    for (int16_t mcu : {kS19McuHcs08, kS19McuHcs12, kS19McuHcs08Dz128})
        for (const auto& [a, b] : Reference_Read(mcu, file).bytes) all[a] = b;
    return all;
}

std::unique_ptr<Sim_Module> Make_Module(Sim_Bus& bus, const std::string& keys) {
    Ini_File ini;
    std::string error;
    FUZZ_CHECK(Ini_Parse("[module fz]\n" + keys, ini, error), error);
    Module_Config config;
    FUZZ_CHECK(Parse_Module_Config(*ini.Find("module fz"), 0, 125000, config, error), error);
    return std::make_unique<Sim_Module>(bus, config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_Dir();
    for (int i = 0; i < 3; ++i) Fuzz_Write_File("f" + std::to_string(i) + ".s19", Setup_For(i).file);
    Fuzz_Write_File("shared.s19", Shared_File());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Test_Env env;
    env.Reset(2);
    Messages_Writable().settings_path = (Fuzz_Dir() / "none.INI").string();
    // The channel layer was left fresh by the run before.
    Platform_Use_Test_Clock(true);

    World w;
    w.in = Fuzz_Bytes{data, size};
    const uint8_t setup_byte = w.in.Byte();
    int which = (setup_byte >> 1) % 3;
    w.module_on_bus = (setup_byte & 1) != 0;
    w.extended = w.module_on_bus && (setup_byte & 0x80) != 0;
    const std::string* file = &Setup_For(which).file;
    int16_t file_mcu = Setup_For(which).mcu_type;
    if (w.module_on_bus) {
        w.bus = std::make_unique<Sim_Bus>(125000, false);
        w.bus->clock_ns = [] { return Platform_Test_Clock_Us() * 1000; };
        w.pc = std::make_unique<Pc_Node>();
        w.bus->Attach(w.pc.get());
    }
    if (w.module_on_bus && !w.extended) {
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
        const uint8_t mcu_byte = Setup_For(which).module_mcu_byte;
        w.modules.push_back({Make_Module(*w.bus, "serial = 0x01000001\nmcu = " + std::to_string(mcu_byte) + "\n" + fault + "\n"),
                             file_mcu, 0x01000001});
    } else if (w.extended) {
        // The bus of several modules. Byte 1: bits 0-1 one to three modules
        // (0 and 1 both one), bits 2-3 the file (3: the file for HCS12 and
        // HCS08DZ128 modules), bits 4-7 a fault of the first module, at the
        // record the next byte names.
        const uint8_t layout = w.in.Byte();
        const int count = std::max(1, layout & 3);
        which = (layout >> 2) & 3;
        if (which == 3) {
            file = &Shared_File();
            file_mcu = kS19McuHcs12;
        } else {
            file = &Setup_For(which).file;
            file_mcu = Setup_For(which).mcu_type;
        }
        static const char* const kFaults[] = {
            "",
            "fault_double_acks = 1",
            "fault_double_acks = 1\nfault_stop_record = %",
            "fault_double_acks = 1\nfault_restart_record = %",
            "fault_double_ack_record = %\nfault_refuse_end_record = 1\nfault_end_answer_delay_ms = 120",
            "fault_double_ack_record = %\nfault_refuse_end_record = 1\nfault_end_answer_delay_ms = 300",
            "fault_refuse_end_record = 1\nfault_end_answer_delay_ms = 300",
            "fault_double_ack_record = %\nfault_no_ack_record = 9",
            "fault_double_access_answers = 1",
            "fault_extra_erase_answer = 1",
            "fault_stop_record = %",
            "fault_restart_record = %",
            "fault_end_answer_delay_ms = 250",
            "fault_drop_answers = %",
            "fault_answer_delay_ms = 40",
            "fault_double_acks = 1\nfault_no_ack_record = %"};
        std::string fault = kFaults[layout >> 4];
        std::string at_record = std::to_string(w.in.Byte() % 6);
        for (size_t at; (at = fault.find('%')) != std::string::npos;) fault.replace(at, 1, at_record);
        // One byte per module: bits 0-1 its MCU type (0 the file's, then
        // HCS08, HCS12, HCS08DZ128), bits 2-4 when it answers the SCAN,
        // bit 5 a serial number below every other module's.
        static const uint32_t kScanDelayMs[] = {0, 0, 0, 60, 150, 210, 260, 400};
        for (int k = 0; k < count; ++k) {
            const uint8_t b = w.in.Byte();
            static const int16_t kTypes[] = {0, kS19McuHcs08, kS19McuHcs12, kS19McuHcs08Dz128};
            const int16_t mcu = (b & 3) == 0 ? file_mcu : kTypes[b & 3];
            const int mcu_byte = mcu == kS19McuHcs12 ? 2 : mcu == kS19McuHcs08Dz128 ? 3 : 1;
            const uint32_t serial = (b & 0x20) != 0 ? 0x00000100u + static_cast<uint32_t>(k) : 0x01000001u + 0x10u * static_cast<uint32_t>(k);
            std::string keys = "serial = " + std::to_string(serial) + "\nmcu = " + std::to_string(mcu_byte) +
                               "\nscan_delay_ms = " + std::to_string(kScanDelayMs[(b >> 2) & 7]) + "\n";
            if (k == 0) keys += fault + "\n";
            w.modules.push_back({Make_Module(*w.bus, keys), mcu, serial});
        }
        w.module_fault = !fault.empty();
    }
    for (Bus_Module& m : w.modules) w.bus->Attach(m.sim.get());
    g_world = &w;
    CAN_Driver_Set_Test_Family(5, &kFakeDriver);

    const std::string path = (Fuzz_Dir() / (which == 3 && w.extended ? "shared.s19" : "f" + std::to_string(which) + ".s19")).string();
    std::vector<std::string> args = {"/S19_FILE", path, "/LNGID", "2"};
    if (w.extended) args.insert(args.end(), {"/MODULE", "ALL"});
    const int32_t code = Run_Main(args);
    const uint64_t elapsed_us = Platform_Test_Clock_Us();
    // The module's type byte comes from a memory read. An altered answer can
    // name another type; the file is then read for that type, with other
    // windows, and part of it may be dropped with a warning: a lie that no
    // host can tell from the module's own answer.
    const bool type_forged = w.frames_altered && !w.extended && Flasher().Mcu_Type != file_mcu;
    Fuzz_Default_Signals();

    CAN_Layer_Reset();
    CAN_Driver_Set_Test_Family(5, nullptr);
    Platform_Use_Test_Clock(false);
    g_world = nullptr;

    if (std::getenv("QOR_FUZZ_TRACE")) {
        std::fprintf(stderr, "exit %d after %llu ms, %zu program bytes sent\n", code,
                     static_cast<unsigned long long>(elapsed_us / 1000), w.program_bytes_sent);
        std::fprintf(stderr, "--- the program's output ---\n%s\n---\n", env.out.c_str());
        for (const Bus_Module& m : w.modules)
            std::fprintf(stderr, "module %08X type %d: %s, %zu bytes in flash, download %s\n",
                         static_cast<unsigned>(m.serial), m.mcu_type, m.heard ? "heard" : "not heard",
                         m.sim->Flash().Bytes().size(), m.sim->Download_Finished() ? "finished" : "not finished");
    }
    FUZZ_CHECK(w.bad_frame.empty(), "the program sent a frame the protocol does not allow: " + w.bad_frame);
    bool documented = code == 0;
    for (int c : kCodes) documented = documented || c == code;
    FUZZ_CHECK(documented, "exit code " + std::to_string(code));
    // The longest run here: SCAN, reads and a few records, each wait bounded.
    FUZZ_CHECK(elapsed_us < 15ull * 60 * 1000 * 1000, "the run took " + std::to_string(elapsed_us / 1000) + " ms");
    FUZZ_CHECK(w.wrong_type_erase.empty(), w.wrong_type_erase);
    if (w.aborted) {
        FUZZ_CHECK(w.after_abort.empty(), "Ctrl-C before the erase, and then " + w.after_abort + " went out");
        if (w.job_at_abort != 0)
            FUZZ_CHECK(code == 128, "Ctrl-C while a job ran, and exit " + std::to_string(code));
        FUZZ_CHECK(elapsed_us - w.aborted_at_us <= 10ull * 1000 * 1000,
                   "the run went on for " + std::to_string((elapsed_us - w.aborted_at_us) / 1000) + " ms after Ctrl-C");
    }
    // One module on the bus is never reported as several.
    if (w.module_on_bus && !w.extended && !w.report_touched)
        FUZZ_CHECK(code != 18, "one module answered, the run says several");
    if (code == 0 && !w.module_on_bus) {
        FUZZ_CHECK(w.erase_sent, "exit 0 without an erase");
        FUZZ_CHECK(w.program_bytes_sent > 0, "exit 0 without program data");
        FUZZ_CHECK(w.positive_after_last_data, "exit 0 without an answer to the last record");
    }
    if (code == 0 && w.module_on_bus) {
        bool any_heard = false;
        for (const Bus_Module& m : w.modules) {
            // The single module of the plain bus is the one selected, heard or not.
            if (!m.heard && w.extended) continue;
            any_heard = true;
            const Reference_Image& expected = Expected(m.mcu_type, *file);
            const std::string who = "module " + std::to_string(m.serial) + " (type " + std::to_string(m.mcu_type) + ")";
            FUZZ_CHECK(expected.accepted, "exit 0, but the file is not one for " + who);
            if (w.record_ack_forged) continue;
            if (type_forged || (w.extended && w.frames_altered)) {
                FUZZ_CHECK(Holds_Part_Of_File(m.sim->Flash(), All_File_Bytes(*file)),
                           "exit 0 but " + who + ", after altered frames, holds nothing of the file or other data");
                continue;
            }
            FUZZ_CHECK(m.sim->Flash().Bytes() == expected.bytes,
                       "exit 0 but the flash of " + who + " differs from the file's data in its windows");
            FUZZ_CHECK(m.sim->Download_Finished(), "exit 0 but " + who + " never took the end record");
        }
        FUZZ_CHECK(any_heard, "exit 0 with no module heard");
        if (w.record_ack_forged || type_forged) {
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
