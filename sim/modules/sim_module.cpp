#include "sim_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bootloader/protocol_codes.h"
#include "bus/qorsim_os.h"

namespace {

// Module error codes the bootloader reports.
constexpr uint8_t kErrRange = 2;
constexpr uint8_t kErrValue = 3;
constexpr uint8_t kErrDisabled = 7;
constexpr uint8_t kErrProtect = 22;

// Status codes of the SCAN answer.
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusNotStop = 1;
constexpr uint8_t kStatusStopProg = 2;
constexpr uint8_t kStatusStopUser = 3;
constexpr uint8_t kStatusNoProg = 4;

// Record acknowledgements.
const std::vector<uint8_t> kRecordAck = {0x00};
const std::vector<uint8_t> kNoStartSign = {0x01, 0x00};
const std::vector<uint8_t> kChecksumError = {0x04, 0x00};

std::vector<uint8_t> Flash_Error(uint16_t code) {
    return {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0x00};
}

int Address_Bytes_Of(uint8_t type) {
    switch (type) {
        case '1': case '9': return 2;
        case '2': case '8': return 3;
        case '3': case '7': return 4;
        default: return 0;
    }
}

}  // namespace

Sim_Module::Sim_Module(Sim_Bus& bus, Module_Config config)
    : bus_(bus),
      config_(std::move(config)),
      family_(Mcu_Family_Of(config_.mcu)),
      ids_(config_.ids),
      bitrate_(config_.bitrate),
      status_(config_.status),
      eeprom_(config_.eeprom) {}

Sim_Module::~Sim_Module() = default;

void Sim_Module::Send(Out kind, int k, const std::vector<uint8_t>& data, uint64_t delay_us) {
    const Module_Faults& fault = config_.faults;
    if (fault.silent || stopped_) return;
    if (fault.scan_only && kind != Out::Scan_Answer) return;
    Sim_Frame f;
    f.id = ids_.Id(k);
    f.extended = ids_.extended;
    f.len = static_cast<uint8_t>(std::min<size_t>(data.size(), 8));
    std::copy(data.begin(), data.begin() + f.len, f.data);
    if (kind == Out::Answer) {
        if (answers_dropped_ < fault.drop_answers) {
            ++answers_dropped_;
            return;
        }
        delay_us += uint64_t{fault.answer_delay_ms} * 1000;
        if (fault.wrong_type) f.extended = !f.extended;
        if (!Phase_Fault_Lets_Through(f)) return;
    }
    bus_.Transmit(this, f, delay_us);
}

void Sim_Module::Enter_Phase(Fault_Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    phase_answers_ = 0;
}

bool Sim_Module::Phase_Fault_Lets_Through(Sim_Frame& f) {
    const Module_Faults& fault = config_.faults;
    if (fault.phase == Fault_Phase::None || phase_fault_done_ || fault.phase != phase_) return true;
    if (++phase_answers_ != fault.phase_answer) return true;
    phase_fault_done_ = true;
    switch (fault.phase_fault) {
        case Phase_Fault::Drop: return false;
        case Phase_Fault::Silent:
            stopped_ = true;
            events_.clear();
            Arm_Timer();
            return false;
        case Phase_Fault::Wrong_Length:
            if (f.len == 8) {
                f.len = 7;
            } else {
                f.data[f.len] = 0;
                ++f.len;
            }
            return true;
        case Phase_Fault::Wrong_Type:
            f.extended = !f.extended;
            if (!f.extended) f.id &= 0x7FF;
            return true;
        case Phase_Fault::Wrong_Serial:
            if (f.len >= 6) ++f.data[5];
            return true;
        case Phase_Fault::Restart:
            Forget_Session();
            Schedule(uint64_t{config_.restart_ms} * 1000, [this] { Restart(kStatusNoProg); });
            return false;
        case Phase_Fault::Kill:
            // The bus process dies at this point, as when it crashes or is killed.
            Sim_Os_Kill_Self();
            return false;
        case Phase_Fault::Freeze:
            // The whole bus stands still until someone lets it go on.
            Sim_Os_Freeze();
            return true;
    }
    return true;
}

void Sim_Module::Answer(const std::vector<uint8_t>& data, uint64_t extra_us) {
    Send(Out::Answer, 2, data, config_.answer_delay_us + extra_us);
}

void Sim_Module::Program_Answer(const std::vector<uint8_t>& data, uint64_t extra_us) {
    if (extra_erase_pending_) {
        // A progress answer that comes late, after the first program data.
        extra_erase_pending_ = false;
        std::vector<uint8_t> late = {0x00, 0x00, 99, 0x00};
        if (family_ != Mcu_Family::Hcs08) late.insert(late.end(), {0x00, 0x00});
        Answer(late);
    }
    Answer(data, extra_us);
    if (config_.faults.double_acks || double_this_record_) Answer(data, extra_us);
}

void Sim_Module::Schedule(uint64_t delay_us, std::function<void()> fn) {
    events_.push_back({bus_.Now_Us() + delay_us, event_seq_++, std::move(fn)});
    Arm_Timer();
}

void Sim_Module::Arm_Timer() {
    if (events_.empty()) {
        bus_.Cancel_Timer(this);
        return;
    }
    uint64_t due = UINT64_MAX;
    for (const Event& e : events_) due = std::min(due, e.due_us);
    const uint64_t now = bus_.Now_Us();
    bus_.Set_Timer(this, due > now ? due - now : 0);
}

void Sim_Module::On_Timer(uint64_t now_us) {
    // Each event runs once and may add or drop others (a restart drops all),
    // so take them one at a time, earliest first.
    for (;;) {
        auto next = events_.end();
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->due_us <= now_us &&
                (next == events_.end() || it->due_us < next->due_us ||
                 (it->due_us == next->due_us && it->seq < next->seq)))
                next = it;
        if (next == events_.end()) break;
        std::function<void()> fn = std::move(next->fn);
        events_.erase(next);
        fn();
    }
    Arm_Timer();
}

void Sim_Module::On_Frame(const Sim_Frame& f, uint64_t now_us) {
    (void)now_us;
    if (config_.faults.silent || stopped_ || f.extended != ids_.extended) return;
    if (f.id == ids_.Id(1)) On_Request(f);
    else if (f.id == ids_.Id(3)) On_Program_Data(f);
    else if (f.id == ids_.Id(5)) On_Write_Data(f);
}

void Sim_Module::On_Request(const Sim_Frame& f) {
    const uint8_t* d = f.data;
    const uint8_t serial[4] = {static_cast<uint8_t>(config_.serial >> 24),
                               static_cast<uint8_t>(config_.serial >> 16),
                               static_cast<uint8_t>(config_.serial >> 8),
                               static_cast<uint8_t>(config_.serial)};
    if (f.len == 2 && d[0] == 0x00 && d[1] == 0x00) {
        Send(Out::Scan_Answer, 0,
             {0x00, serial[0], serial[1], serial[2], serial[3], status_, config_.n, config_.version},
             uint64_t{config_.scan_delay_ms} * 1000);
        return;
    }
    if (f.len == 6 && d[0] == kRequestAddressed && d[1] == kSubAddress) {
        if (std::memcmp(d + 2, serial, 4) != 0) {
            // Another module is being talked to now.
            if (addressed_) Forget_Session();
            return;
        }
        addressed_ = true;
        if (++addressings_ >= 2 && phase_ == Fault_Phase::Scan) Enter_Phase(Fault_Phase::Checks);
        std::vector<uint8_t> a = {kAnswerPositive, kSubAddress, serial[0], serial[1],
                                  serial[2], serial[3], 0x00, 0x00};
        if (config_.faults.wrong_serial_byte >= 2) ++a[config_.faults.wrong_serial_byte];
        if (config_.faults.wrong_length) a.pop_back();
        Answer(a);
        return;
    }
    if (addressed_) On_Addressed_Request(f);
}

void Sim_Module::On_Addressed_Request(const Sim_Frame& f) {
    const uint8_t* d = f.data;
    if (f.len == 2 && d[0] == kEraseRequest[0] && d[1] == kEraseRequest[1]) {
        // Only a prepared bootloader erases; a stray erase request is ignored.
        if (prepared_ && !erasing_) Start_Erase();
        return;
    }
    if (f.len == 8 && (d[0] == kCmdUserStop || d[0] == kCmdUserStart || d[0] == kCmdMakerStop ||
                       d[0] == kCmdMakerStart)) {
        const uint8_t* code = d[0] == kCmdUserStop    ? kCommandUserStop
                              : d[0] == kCmdUserStart ? kCommandUserStart
                              : d[0] == kCmdMakerStop ? kCommandMakerStop
                                                      : kCommandMakerStart;
        if (std::memcmp(d + 1, code, 7) != 0) return;
        if (d[0] == kCmdUserStop) status_ = kStatusStopUser;
        else if (d[0] == kCmdUserStart) status_ = kStatusOk;
        else if (d[0] == kCmdMakerStop) status_ = kStatusStopProg;
        else Schedule(uint64_t{config_.restart_ms} * 1000, [this] { Restart(kStatusOk); });
        return;
    }
    if (f.len < 2 || d[0] != kRequestAddressed) return;
    const uint8_t sub = d[1];
    if (sub == kSubPrepare && f.len == 2) {
        Enter_Phase(Fault_Phase::Erase);
        if (status_ == kStatusOk || status_ == kStatusNotStop) {
            // The running program cannot be flashed: refuse, then come back
            // up in the bootloader with the program stopped.
            Answer({kAnswerRefused, 0xFF, 0, 0, 0, 0, 0, 0});
            Schedule(uint64_t{config_.restart_ms} * 1000, [this] { Restart(kStatusStopProg); });
            return;
        }
        prepared_ = true;
        Answer({kAnswerPositive, kSubPrepare, 0, 0, 0, 0, 0, 0});
        return;
    }
    if ((sub == kSubAccessStandard || sub == kSubAccessSettings || sub == kSubAccessArea2 ||
         sub == kSubAccessArea3) &&
        f.len == 5) {
        const uint8_t* code = sub == kSubAccessStandard   ? kAccessCodeStandard
                              : sub == kSubAccessSettings ? kAccessCodeSettings
                              : sub == kSubAccessArea2    ? kAccessCodeArea2
                                                          : kAccessCodeArea3;
        writes_open_ = std::memcmp(d + 2, code, 3) == 0;
        Answer({writes_open_ ? kAnswerPositive : kAnswerRefused, sub});
        if (config_.faults.double_access_answers) Answer({writes_open_ ? kAnswerPositive : kAnswerRefused, sub});
        return;
    }
    if (sub == kSubWriteEnd && f.len == 2) {
        writes_open_ = false;
        Answer({kAnswerPositive, kSubWriteEnd});
        return;
    }
    if (sub == kSubReadMemory && f.len == 5) {
        if (config_.faults.silent_reads) return;
        const uint32_t at = (uint32_t{d[2]} << 8) | d[3];
        const uint8_t n = d[4];
        if (config_.faults.refuse_read || n < 1 || n > 8 || at + n > eeprom_.size()) {
            Answer({kAnswerRefused, kSubReadMemory, d[2], d[3]});
            return;
        }
        Send(Out::Answer, 4, std::vector<uint8_t>(eeprom_.begin() + at, eeprom_.begin() + at + n),
             config_.answer_delay_us);
    }
}

void Sim_Module::On_Write_Data(const Sim_Frame& f) {
    if (!addressed_) return;
    auto error = [&](uint8_t code) { Answer({kAnswerPositive, 0x05, 0x01, 0x00, code}); };
    if (config_.faults.write_error >= 0) return error(static_cast<uint8_t>(config_.faults.write_error));
    if (f.len < 3) return error(kErrValue);
    if (!writes_open_) return error(kErrProtect);
    const uint32_t at = (uint32_t{f.data[0]} << 8) | f.data[1];
    const size_t n = f.len - 2u;
    if (at + n > eeprom_.size()) return error(kErrRange);
    std::memcpy(&eeprom_[at], f.data + 2, n);
    Answer({kAnswerPositive, 0x05, 0x00, 0x00, 0x00});
}

void Sim_Module::Start_Erase() {
    erasing_ = true;
    erased_ = false;
    download_finished_ = false;
    const bool short_form = family_ == Mcu_Family::Hcs08;
    auto answer = [short_form](uint8_t code, uint8_t pct, bool final) {
        std::vector<uint8_t> a = {code, 0x00, final ? uint8_t{0} : pct, final ? uint8_t{1} : uint8_t{0}};
        if (!short_form) a.insert(a.end(), {0x00, 0x00});
        return a;
    };
    const uint32_t total = config_.erase_ms;
    for (uint32_t t = 100; t < total; t += 100) {
        const uint8_t pct = static_cast<uint8_t>(uint64_t{t} * 100 / total);
        Schedule(uint64_t{t} * 1000, [this, answer, pct] { Answer(answer(0x00, pct, false)); });
    }
    Schedule(uint64_t{total} * 1000, [this, answer] {
        erasing_ = false;
        const int fail = config_.faults.erase_fail;
        if (fail >= 0) {
            Answer(answer(static_cast<uint8_t>(fail), 0, true));
            return;
        }
        flash_.Erase();
        erased_ = true;
        status_ = kStatusNoProg;
        record_.clear();
        record_index_ = 0;
        count_record_ok_ = false;
        extra_erase_pending_ = config_.faults.extra_erase_answer;
        Answer(answer(0x00, 0, true));
    });
}

void Sim_Module::On_Program_Data(const Sim_Frame& f) {
    if (!addressed_) return;
    const Module_Faults& fault = config_.faults;
    if (record_.empty()) {
        if (erased_ && f.len >= 2)
            Enter_Phase(f.data[1] == '7' || f.data[1] == '8' || f.data[1] == '9' ? Fault_Phase::Last
                                                                                : Fault_Phase::Records);
        if (fault.stop_record >= 0 && record_index_ == fault.stop_record && erased_) {
            stopped_ = true;
            events_.clear();
            Arm_Timer();
            return;
        }
        if (fault.restart_record >= 0 && record_index_ == fault.restart_record && erased_ &&
            !restart_fault_done_) {
            restart_fault_done_ = true;
            Forget_Session();
            Schedule(uint64_t{config_.restart_ms} * 1000, [this] { Restart(kStatusNoProg); });
            return;
        }
        double_this_record_ = erased_ && fault.double_ack_record == record_index_;
        if (!erased_) return Program_Answer(Flash_Error(kErrDisabled));
        if ((fault.no_start_record >= 0 && record_index_ == fault.no_start_record) || f.len < 2 ||
            f.data[0] != 'S')
            return Program_Answer(kNoStartSign);
        record_len_ = 0;
    }
    record_.insert(record_.end(), f.data, f.data + f.len);
    const bool first_frame = record_.size() == f.len;
    // The short end record of the HCS08 family carries neither count nor
    // checksum: "S900".
    const bool short_end = first_frame && f.len == 4 && record_[1] == '9' && record_[2] == '0' &&
                           record_[3] == '0';
    if (!short_end && record_len_ == 0 && record_.size() >= 3) record_len_ = 3u + record_[2];
    if (short_end || (record_len_ != 0 && record_.size() >= record_len_)) {
        if (!short_end) record_.resize(record_len_);
        if (first_frame && fault.no_ack_record >= 0 && record_index_ == fault.no_ack_record) {
            record_.clear();
            return;
        }
        return Finish_Record();
    }
    if (first_frame && fault.no_ack_record >= 0 && record_index_ == fault.no_ack_record) return;
    Program_Answer(kRecordAck);
}

void Sim_Module::Finish_Record() {
    const std::vector<uint8_t> r = std::move(record_);
    record_.clear();
    const Module_Faults& fault = config_.faults;
    const long index = record_index_;
    const bool short_end = r.size() == 4 && r[1] == '9' && r[2] == '0' && r[3] == '0';
    uint8_t type = r[1];
    uint32_t address = 0;
    std::vector<uint8_t> data;
    // The fault answers even the short end record, which has no checksum.
    if (short_end && fault.checksum_error_record == index) return Program_Answer(kChecksumError);
    if (!short_end) {
        unsigned sum = 0;
        for (size_t i = 2; i < r.size(); ++i) sum += r[i];
        const int ab = Address_Bytes_Of(type);
        if (fault.checksum_error_record == index || (sum & 0xFF) != 0xFF ||
            (ab != 0 && r[2] < ab + 1))
            return Program_Answer(kChecksumError);
        if (ab == 0) return Program_Answer(Flash_Error(kErrRange));
        for (int i = 0; i < ab; ++i) address = (address << 8) | r[3 + i];
        data.assign(r.begin() + 3 + ab, r.end() - 1);
    }
    if (fault.flash_error_record == index) return Program_Answer(Flash_Error(fault.flash_error_code));

    if (short_end || type == '7' || type == '8' || type == '9') {
        const uint64_t late_us = uint64_t{fault.end_answer_delay_ms} * 1000;
        if (fault.refuse_end_record) return Program_Answer(Flash_Error(fault.flash_error_code), late_us);
        // The HCS12 bootloader will not finish a download whose record count
        // it has not confirmed.
        if (family_ == Mcu_Family::Hcs12 && !count_record_ok_)
            return Program_Answer(Flash_Error(kErrValue), late_us);
        ++record_index_;
        erased_ = false;
        prepared_ = false;
        status_ = kStatusOk;
        download_finished_ = true;
        Program_Answer(kRecordAck, late_us);
        if (fault.restart_after_end_ms >= 0)
            Schedule(static_cast<uint64_t>(fault.restart_after_end_ms) * 1000, [this] { Restart(kStatusOk); });
        return;
    }
    if (family_ == Mcu_Family::Hcs12 && type == '1' && address == 0x4000 && data.size() == 6) {
        // The count record: the total of records counts every data record,
        // the count record and the end record still to come.
        const long total = (long{data[0]} << 8) | data[1];
        if (total != index + 2) return Program_Answer(Flash_Error(kErrValue));
        count_record_ok_ = true;
        ++record_index_;
        return Program_Answer(kRecordAck);
    }
    const uint32_t last = address + static_cast<uint32_t>(data.empty() ? 0 : data.size() - 1);
    if (!Flash_Window_Ok(family_, static_cast<char>(type), address, last))
        return Program_Answer(Flash_Error(kErrRange));
    flash_.Program(address, data.data(), data.size());
    ++record_index_;
    Program_Answer(kRecordAck, uint64_t{config_.program_us_per_byte} * data.size());
}

void Sim_Module::Forget_Session() {
    addressed_ = false;
    prepared_ = false;
    writes_open_ = false;
    record_.clear();
}

void Sim_Module::Restart(uint8_t status) {
    Forget_Session();
    events_.clear();
    // A reset controller loses what it had waiting to send.
    bus_.Detach(this);
    bus_.Attach(this);
    erasing_ = false;
    erased_ = false;
    status_ = status;
    Apply_Stored_Settings();
    const uint32_t s = config_.serial;
    Send(Out::Start_Report, 0,
         {0x01, static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16),
          static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), status_, config_.n,
          config_.version});
}

void Sim_Module::Apply_Stored_Settings() {
    // The bootloader reads its identifier and rate when it starts; settings
    // that fail their check leave it as it was.
    Module_Ids ids;
    if (Module_Ids_From_Bytes(&eeprom_[eeprom_at::kBootloaderId], ids)) ids_ = ids;
    const uint8_t inverse = eeprom_[eeprom_at::kBaud], number = eeprom_[eeprom_at::kBaud + 1];
    if (inverse == 255 - number && Baud_Number_Rate(number) != 0) bitrate_ = Baud_Number_Rate(number);
}

void Sim_Module::On_Dump(const std::string& dir) {
    const std::string base = dir + "/" + std::to_string(config_.serial);
    auto write = [](const std::string& path, const void* bytes, size_t n) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes, 1, n, f) != n) {
            std::fprintf(stderr, "qorsim: cannot write %s\n", path.c_str());
            std::fflush(stderr);  // qorsim's stderr is fully buffered
        }
        if (f) std::fclose(f);
    };
    write(base + ".eeprom.bin", eeprom_.data(), eeprom_.size());
    const std::string s19 = flash_.S19_Text();
    write(base + ".flash.s19", s19.data(), s19.size());
}
