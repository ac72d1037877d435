#include "module_config.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "bus/bus.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Baud_Entry {
    uint8_t number;
    uint32_t bitrate;
};

// The rates a bootloader can be set to, by the number it stores. 83k and 33k
// are the rates the adapters really run (83333 and 33333 bit/s).
constexpr Baud_Entry kBauds[] = {
    {1, 1000000}, {2, 800000}, {3, 500000}, {4, 250000}, {5, 125000}, {9, 100000},
    {10, 83333},  {6, 50000},  {11, 33333}, {7, 20000},  {8, 10000},
};

void Put_Text(std::vector<uint8_t>& e, uint16_t at, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; ++i)
        e[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : static_cast<uint8_t>(' ');
}

void Put_Pair(std::vector<uint8_t>& e, uint16_t at, uint8_t b) {
    e[at] = static_cast<uint8_t>(255 - b);
    e[at + 1] = b;
}

bool Hex_Bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

}  // namespace

bool Parse_Module_Ids(const std::string& text, Module_Ids& ids) {
    std::string t;
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t x = t.find('X');
    if (x == std::string::npos || t.find('X', x + 1) != std::string::npos || t.size() > 8)
        return false;
    std::string digits = t;
    digits[x] = '0';
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    Module_Ids out;
    out.base = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    out.nibble = static_cast<uint8_t>(t.size() - 1 - x);
    out.step = 1u << (4 * out.nibble);
    out.extended = out.base >= 0x7FF;
    const uint64_t last = static_cast<uint64_t>(out.base) + 7ull * out.step;
    if (last > (out.extended ? 0x1FFFFFFFull : 0x7FFull)) return false;
    ids = out;
    return true;
}

void Module_Ids_Bytes(const Module_Ids& ids, uint8_t out[6]) {
    out[0] = static_cast<uint8_t>(ids.nibble * 16 + (ids.extended ? 1 : 0));
    out[1] = static_cast<uint8_t>(ids.base >> 24);
    out[2] = static_cast<uint8_t>(ids.base >> 16);
    out[3] = static_cast<uint8_t>(ids.base >> 8);
    out[4] = static_cast<uint8_t>(ids.base);
    unsigned sum = 0;
    for (int i = 0; i < 5; ++i) sum += out[i];
    out[5] = static_cast<uint8_t>(255 - (sum % 256));
}

bool Module_Ids_From_Bytes(const uint8_t in[6], Module_Ids& ids) {
    unsigned sum = 0;
    for (int i = 0; i < 5; ++i) sum += in[i];
    if (in[5] != static_cast<uint8_t>(255 - (sum % 256))) return false;
    Module_Ids out;
    out.nibble = static_cast<uint8_t>(in[0] >> 4);
    if (out.nibble > 7 || (in[0] & 0x0F) > 1) return false;
    out.extended = (in[0] & 0x0F) == 1;
    out.step = 1u << (4 * out.nibble);
    out.base = (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | in[4];
    const uint64_t last = static_cast<uint64_t>(out.base) + 7ull * out.step;
    if (last > (out.extended ? 0x1FFFFFFFull : 0x7FFull)) return false;
    ids = out;
    return true;
}

uint32_t Baud_Number_Rate(uint8_t number) {
    for (const Baud_Entry& b : kBauds)
        if (b.number == number) return b.bitrate;
    return 0;
}

uint8_t Rate_Baud_Number(uint32_t bitrate) {
    for (const Baud_Entry& b : kBauds)
        if (b.bitrate == bitrate) return b.number;
    return 0;
}

uint32_t Module_Bitrate(const std::string& text) { return Parse_Bitrate(text); }

namespace {

// The keys that set one field from a number, by the field's kind. Each
// kind has its range and its refusal text.
template <typename T>
struct Field_Key {
    const char* key;
    T& (*field)(Module_Config&);
};
#define QOR_FIELD(type, member) [](Module_Config& c) -> type& { return c.member; }
constexpr Field_Key<uint8_t> kByteKeys[] = {
    {"status", QOR_FIELD(uint8_t, status)},
    {"n", QOR_FIELD(uint8_t, n)},
    {"version", QOR_FIELD(uint8_t, version)},
    {"mcu", QOR_FIELD(uint8_t, mcu)},
};
constexpr Field_Key<uint32_t> kWordKeys[] = {
    {"answer_delay_us", QOR_FIELD(uint32_t, answer_delay_us)},
    {"erase_ms", QOR_FIELD(uint32_t, erase_ms)},
    {"program_us_per_byte", QOR_FIELD(uint32_t, program_us_per_byte)},
    {"restart_ms", QOR_FIELD(uint32_t, restart_ms)},
    {"fault_answer_delay_ms", QOR_FIELD(uint32_t, faults.answer_delay_ms)},
    {"fault_drop_answers", QOR_FIELD(uint32_t, faults.drop_answers)},
    {"fault_end_answer_delay_ms", QOR_FIELD(uint32_t, faults.end_answer_delay_ms)},
};
constexpr Field_Key<bool> kFlagKeys[] = {
    {"fault_silent", QOR_FIELD(bool, faults.silent)},
    {"fault_scan_only", QOR_FIELD(bool, faults.scan_only)},
    {"fault_wrong_length", QOR_FIELD(bool, faults.wrong_length)},
    {"fault_wrong_type", QOR_FIELD(bool, faults.wrong_type)},
    {"fault_refuse_read", QOR_FIELD(bool, faults.refuse_read)},
    {"fault_silent_reads", QOR_FIELD(bool, faults.silent_reads)},
    {"fault_double_acks", QOR_FIELD(bool, faults.double_acks)},
    {"fault_double_access_answers", QOR_FIELD(bool, faults.double_access_answers)},
    {"fault_extra_erase_answer", QOR_FIELD(bool, faults.extra_erase_answer)},
    {"fault_refuse_end_record", QOR_FIELD(bool, faults.refuse_end_record)},
};
constexpr Field_Key<long> kRecordKeys[] = {
    {"fault_checksum_error_record", QOR_FIELD(long, faults.checksum_error_record)},
    {"fault_no_start_record", QOR_FIELD(long, faults.no_start_record)},
    {"fault_flash_error_record", QOR_FIELD(long, faults.flash_error_record)},
    {"fault_no_ack_record", QOR_FIELD(long, faults.no_ack_record)},
    {"fault_restart_record", QOR_FIELD(long, faults.restart_record)},
    {"fault_stop_record", QOR_FIELD(long, faults.stop_record)},
    {"fault_double_ack_record", QOR_FIELD(long, faults.double_ack_record)},
};
// Numbers 0..255 kept in an int whose -1 means "off".
constexpr Field_Key<int> kCodeKeys[] = {
    {"fault_write_error", QOR_FIELD(int, faults.write_error)},
    {"fault_erase_fail", QOR_FIELD(int, faults.erase_fail)},
};
#undef QOR_FIELD

template <typename T, size_t N>
const Field_Key<T>* Find_Key(const Field_Key<T> (&table)[N], const std::string& key) {
    for (const Field_Key<T>& k : table)
        if (key == k.key) return &k;
    return nullptr;
}

struct Text_Field {
    const char* key;
    uint16_t at;
    size_t size;
};
constexpr Text_Field kTexts[] = {
    {"part_number", eeprom_at::kPartNumber, 12}, {"drawing_number", eeprom_at::kDrawingNumber, 12},
    {"designation", eeprom_at::kDesignation, 20}, {"hw_version", eeprom_at::kHwVersion, 2},
    {"program_text", eeprom_at::kProgramText, 20}, {"module_name", eeprom_at::kModuleName, 30},
};

constexpr std::pair<const char*, Fault_Phase> kPhases[] = {
    {"scan", Fault_Phase::Scan},       {"checks", Fault_Phase::Checks},
    {"erase", Fault_Phase::Erase},     {"records", Fault_Phase::Records},
    {"last", Fault_Phase::Last}};
constexpr std::pair<const char*, Phase_Fault> kPhaseFaults[] = {
    {"drop", Phase_Fault::Drop},
    {"silent", Phase_Fault::Silent},
    {"wrong_length", Phase_Fault::Wrong_Length},
    {"wrong_type", Phase_Fault::Wrong_Type},
    {"wrong_serial", Phase_Fault::Wrong_Serial},
    {"restart", Phase_Fault::Restart},
    {"kill", Phase_Fault::Kill},
    {"freeze", Phase_Fault::Freeze}};

// Reads a module section key by key, then builds the EEPROM image from
// what it read.
class Module_Reader {
public:
    Module_Reader(const Ini_Section& section, int order) : section_(section) {
        c_.name = section.name.size() > 7 ? section.name.substr(7) : section.name;
        c_.serial = 0x01000001u + static_cast<uint32_t>(order);
        c_.eeprom.assign(kModuleEepromSize, 0xFF);
    }

    // One key; false with the reason in error.
    bool Key(const std::string& raw_key, const std::string& value, std::string& error) {
        raw_key_ = &raw_key;
        value_ = &value;
        error_ = &error;
        const std::string key = Lower(raw_key);
        if (Is_Text(key)) {
            texts_.emplace_back(key, value);
            return true;
        }
        if (key.rfind("eeprom.", 0) == 0) return Eeprom_Patch(key);
        if (const auto* k = Find_Key(kByteKeys, key)) return Byte(k->field(c_));
        if (const auto* k = Find_Key(kWordKeys, key)) return Word(k->field(c_));
        if (const auto* k = Find_Key(kFlagKeys, key)) return Flag(k->field(c_));
        if (const auto* k = Find_Key(kRecordKeys, key)) return Record(k->field(c_));
        if (const auto* k = Find_Key(kCodeKeys, key)) {
            uint8_t code = 0;
            if (!Byte(code)) return false;
            k->field(c_) = code;
            return true;
        }
        return Special_Key(key);
    }

    // The module with its EEPROM image; bus_bitrate is the rate a module
    // without its own stores.
    Module_Config Finish(uint32_t bus_bitrate) {
        if (!scan_delay_given_) c_.scan_delay_ms = 5 + c_.serial % 120;
        std::vector<uint8_t>& e = c_.eeprom;
        for (int i = 0; i < 4; ++i)
            e[eeprom_at::kSerial + i] = static_cast<uint8_t>(c_.serial >> (8 * (3 - i)));
        for (const auto& [key, value] : texts_)
            for (const Text_Field& f : kTexts)
                if (key == f.key) Put_Text(e, f.at, f.size, value);
        e[eeprom_at::kMcuType] = c_.mcu;
        e[eeprom_at::kVersion] = 0;
        e[eeprom_at::kVersion + 1] = c_.version;
        const bool pin_active = pin_port_ >= 0 || pin_bit_ >= 0;
        Put_Pair(e, eeprom_at::kHwPin,
                 pin_active ? static_cast<uint8_t>(std::max(pin_port_, 0) * 16 + std::max(pin_bit_, 0)) : 0);
        const uint8_t baud = Rate_Baud_Number(c_.bitrate ? c_.bitrate : bus_bitrate);
        if (baud) Put_Pair(e, eeprom_at::kBaud, baud);
        Module_Ids_Bytes(c_.ids, &e[eeprom_at::kBootloaderId]);
        for (const auto& [at, bytes] : patches_) std::memcpy(&e[at], bytes.data(), bytes.size());
        return std::move(c_);
    }

private:
    static bool Is_Text(const std::string& key) {
        for (const Text_Field& f : kTexts)
            if (key == f.key) return true;
        return false;
    }

    bool Fail(const std::string& why) {
        *error_ = "[" + section_.name + "] " + *raw_key_ + ": " + why;
        return false;
    }
    bool Number(unsigned long long max, unsigned long long& v) const {
        return Ini_Number(*value_, v) && v <= max;
    }
    std::string Not_Value() const { return ", not \"" + *value_ + "\""; }

    bool Byte(uint8_t& dst) {
        unsigned long long v = 0;
        if (!Number(0xFF, v)) return Fail("wants a number 0..255" + Not_Value());
        dst = static_cast<uint8_t>(v);
        return true;
    }
    bool Word(uint32_t& dst) {
        unsigned long long v = 0;
        if (!Number(0xFFFFFFFFull, v)) return Fail("wants a 32-bit number" + Not_Value());
        dst = static_cast<uint32_t>(v);
        return true;
    }
    bool Flag(bool& dst) {
        unsigned long long v = 0;
        if (!Number(1, v)) return Fail("wants 0 or 1" + Not_Value());
        dst = v == 1;
        return true;
    }
    bool Record(long& dst) {
        unsigned long long v = 0;
        if (!Number(32767, v)) return Fail("wants a record index 0..32767" + Not_Value());
        dst = static_cast<long>(v);
        return true;
    }

    // "eeprom.<hex address> = <hex bytes>": bytes laid over the image.
    bool Eeprom_Patch(const std::string& key) {
        unsigned long long at = 0;
        std::vector<uint8_t> bytes;
        if (!Ini_Number("0x" + key.substr(7), at) || key.size() == 7)
            return Fail("wants a hexadecimal address after \"eeprom.\"");
        if (!Hex_Bytes(*value_, bytes)) return Fail("wants hexadecimal bytes" + Not_Value());
        if (at + bytes.size() > kModuleEepromSize) return Fail("runs past the 4 KiB EEPROM");
        patches_.emplace_back(static_cast<uint16_t>(at), bytes);
        return true;
    }

    template <typename T, size_t N>
    bool Keyword(const std::pair<const char*, T> (&table)[N], T& dst, const std::string& wants) {
        for (const auto& [name, meaning] : table)
            if (*value_ == name) {
                dst = meaning;
                return true;
            }
        return Fail(wants + Not_Value());
    }

    // The keys with a rule of their own.
    bool Special_Key(const std::string& key) {
        const std::string& value = *value_;
        unsigned long long v = 0;
        if (key == "serial") return Word(c_.serial);
        if (key == "scan_delay_ms") {
            scan_delay_given_ = true;
            return Word(c_.scan_delay_ms);
        }
        if (key == "bl_id") {
            if (!Parse_Module_Ids(value, c_.ids))
                return Fail("wants an identifier with one X whose block fits" + Not_Value());
            return true;
        }
        if (key == "bitrate") {
            c_.bitrate = Module_Bitrate(value);
            if (c_.bitrate == 0) return Fail("wants a rate name or bit/s" + Not_Value());
            return true;
        }
        if (key == "hw_pin_port" || key == "hw_pin_bit") {
            if (!Number(15, v)) return Fail("wants a number 0..15" + Not_Value());
            (key == "hw_pin_port" ? pin_port_ : pin_bit_) = static_cast<int>(v);
            return true;
        }
        if (key == "fault_wrong_serial_byte") {
            if (!Number(5, v) || v < 2) return Fail("wants a data byte number 2..5");
            c_.faults.wrong_serial_byte = static_cast<int>(v);
            return true;
        }
        if (key == "fault_restart_after_end_ms") {
            if (!Number(60000, v)) return Fail("wants milliseconds 0..60000" + Not_Value());
            c_.faults.restart_after_end_ms = static_cast<long>(v);
            return true;
        }
        if (key == "fault_flash_error_code") {
            if (!Number(0xFFFF, v)) return Fail("wants a number 0..65535");
            c_.faults.flash_error_code = static_cast<uint16_t>(v);
            return true;
        }
        if (key == "fault_phase")
            return Keyword(kPhases, c_.faults.phase, "wants scan, checks, erase, records or last");
        if (key == "fault_in_phase")
            return Keyword(kPhaseFaults, c_.faults.phase_fault,
                           "wants drop, silent, wrong_length, wrong_type, wrong_serial, restart, kill or freeze");
        if (key == "fault_phase_answer") {
            if (!Number(0xFFFFFFFFull, v) || v < 1) return Fail("wants a number from 1");
            c_.faults.phase_answer = static_cast<uint32_t>(v);
            return true;
        }
        return Fail("unknown key");
    }

    const Ini_Section& section_;
    Module_Config c_;
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> patches_;
    int pin_port_ = -1, pin_bit_ = -1;
    bool scan_delay_given_ = false;
    // The key being read.
    const std::string* raw_key_ = nullptr;
    const std::string* value_ = nullptr;
    std::string* error_ = nullptr;
};

}  // namespace

bool Parse_Module_Config(const Ini_Section& section, int order, uint32_t bus_bitrate,
                         Module_Config& out, std::string& error) {
    Module_Reader reader(section, order);
    for (const auto& [key, value] : section.keys)
        if (!reader.Key(key, value, error)) return false;
    out = reader.Finish(bus_bitrate);
    return true;
}
