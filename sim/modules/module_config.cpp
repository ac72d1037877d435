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

bool Parse_Module_Config(const Ini_Section& section, int order, uint32_t bus_bitrate,
                         Module_Config& out, std::string& error) {
    Module_Config c;
    c.name = section.name.size() > 7 ? section.name.substr(7) : section.name;
    c.serial = 0x01000001u + static_cast<uint32_t>(order);
    c.eeprom.assign(kModuleEepromSize, 0xFF);
    bool scan_delay_given = false;
    struct Text_Field {
        const char* key;
        uint16_t at;
        size_t size;
    };
    static constexpr Text_Field kTexts[] = {
        {"part_number", eeprom_at::kPartNumber, 12}, {"drawing_number", eeprom_at::kDrawingNumber, 12},
        {"designation", eeprom_at::kDesignation, 20}, {"hw_version", eeprom_at::kHwVersion, 2},
        {"program_text", eeprom_at::kProgramText, 20}, {"module_name", eeprom_at::kModuleName, 30},
    };
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> patches;
    int pin_port = -1, pin_bit = -1;

    for (const auto& key_value : section.keys) {
        // Plain references: lambdas below use them (clang 14 cannot capture
        // structured bindings).
        const std::string& raw_key = key_value.first;
        const std::string& value = key_value.second;
        const std::string key = Lower(raw_key);
        auto fail = [&](const std::string& why) {
            error = "[" + section.name + "] " + raw_key + ": " + why;
            return false;
        };
        auto number = [&](unsigned long long max, unsigned long long& v) {
            return Ini_Number(value, v) && v <= max;
        };
        unsigned long long v = 0;
        auto num8 = [&](uint8_t& dst) {
            if (!number(0xFF, v)) return fail("wants a number 0..255, not \"" + value + "\"");
            dst = static_cast<uint8_t>(v);
            return true;
        };
        auto num32 = [&](uint32_t& dst) {
            if (!number(0xFFFFFFFFull, v)) return fail("wants a 32-bit number, not \"" + value + "\"");
            dst = static_cast<uint32_t>(v);
            return true;
        };
        auto flag = [&](bool& dst) {
            if (!number(1, v)) return fail("wants 0 or 1, not \"" + value + "\"");
            dst = v == 1;
            return true;
        };
        auto index = [&](long& dst) {
            if (!number(32767, v)) return fail("wants a record index 0..32767, not \"" + value + "\"");
            dst = static_cast<long>(v);
            return true;
        };
        bool ok = true;
        bool is_text = false;
        for (const Text_Field& f : kTexts)
            if (key == f.key) is_text = true;
        if (is_text) {
            texts.emplace_back(key, value);
        } else if (key.rfind("eeprom.", 0) == 0) {
            unsigned long long at = 0;
            std::vector<uint8_t> bytes;
            if (!Ini_Number("0x" + key.substr(7), at) || key.size() == 7)
                return fail("wants a hexadecimal address after \"eeprom.\"");
            if (!Hex_Bytes(value, bytes)) return fail("wants hexadecimal bytes, not \"" + value + "\"");
            if (at + bytes.size() > kModuleEepromSize) return fail("runs past the 4 KiB EEPROM");
            patches.emplace_back(static_cast<uint16_t>(at), bytes);
        } else if (key == "serial") ok = num32(c.serial);
        else if (key == "status") ok = num8(c.status);
        else if (key == "n") ok = num8(c.n);
        else if (key == "version") ok = num8(c.version);
        else if (key == "mcu") ok = num8(c.mcu);
        else if (key == "bl_id") {
            if (!Parse_Module_Ids(value, c.ids))
                return fail("wants an identifier with one X whose block fits, not \"" + value + "\"");
        } else if (key == "bitrate") {
            c.bitrate = Module_Bitrate(value);
            if (c.bitrate == 0) return fail("wants a rate name or bit/s, not \"" + value + "\"");
        } else if (key == "hw_pin_port" || key == "hw_pin_bit") {
            if (!number(15, v)) return fail("wants a number 0..15, not \"" + value + "\"");
            (key == "hw_pin_port" ? pin_port : pin_bit) = static_cast<int>(v);
        } else if (key == "scan_delay_ms") {
            ok = num32(c.scan_delay_ms);
            scan_delay_given = true;
        } else if (key == "answer_delay_us") ok = num32(c.answer_delay_us);
        else if (key == "erase_ms") ok = num32(c.erase_ms);
        else if (key == "program_us_per_byte") ok = num32(c.program_us_per_byte);
        else if (key == "restart_ms") ok = num32(c.restart_ms);
        else if (key == "fault_silent") ok = flag(c.faults.silent);
        else if (key == "fault_scan_only") ok = flag(c.faults.scan_only);
        else if (key == "fault_answer_delay_ms") ok = num32(c.faults.answer_delay_ms);
        else if (key == "fault_drop_answers") ok = num32(c.faults.drop_answers);
        else if (key == "fault_wrong_serial_byte") {
            if (!number(5, v) || v < 2) return fail("wants a data byte number 2..5");
            c.faults.wrong_serial_byte = static_cast<int>(v);
        } else if (key == "fault_wrong_length") ok = flag(c.faults.wrong_length);
        else if (key == "fault_wrong_type") ok = flag(c.faults.wrong_type);
        else if (key == "fault_refuse_read") ok = flag(c.faults.refuse_read);
        else if (key == "fault_silent_reads") ok = flag(c.faults.silent_reads);
        else if (key == "fault_write_error" || key == "fault_erase_fail") {
            uint8_t code = 0;
            ok = num8(code);
            (key == "fault_write_error" ? c.faults.write_error : c.faults.erase_fail) = code;
        } else if (key == "fault_checksum_error_record") ok = index(c.faults.checksum_error_record);
        else if (key == "fault_no_start_record") ok = index(c.faults.no_start_record);
        else if (key == "fault_flash_error_record") ok = index(c.faults.flash_error_record);
        else if (key == "fault_flash_error_code") {
            if (!number(0xFFFF, v)) return fail("wants a number 0..65535");
            c.faults.flash_error_code = static_cast<uint16_t>(v);
        } else if (key == "fault_no_ack_record") ok = index(c.faults.no_ack_record);
        else if (key == "fault_restart_record") ok = index(c.faults.restart_record);
        else if (key == "fault_stop_record") ok = index(c.faults.stop_record);
        else if (key == "fault_double_acks") ok = flag(c.faults.double_acks);
        else if (key == "fault_double_ack_record") ok = index(c.faults.double_ack_record);
        else if (key == "fault_end_answer_delay_ms") ok = num32(c.faults.end_answer_delay_ms);
        else if (key == "fault_double_access_answers") ok = flag(c.faults.double_access_answers);
        else if (key == "fault_extra_erase_answer") ok = flag(c.faults.extra_erase_answer);
        else if (key == "fault_refuse_end_record") ok = flag(c.faults.refuse_end_record);
        else if (key == "fault_phase") {
            static const std::pair<const char*, Fault_Phase> kPhases[] = {
                {"scan", Fault_Phase::Scan},       {"checks", Fault_Phase::Checks},
                {"erase", Fault_Phase::Erase},     {"records", Fault_Phase::Records},
                {"last", Fault_Phase::Last}};
            bool found = false;
            for (const auto& [name, phase] : kPhases)
                if (value == name) {
                    c.faults.phase = phase;
                    found = true;
                }
            if (!found) return fail("wants scan, checks, erase, records or last, not \"" + value + "\"");
        } else if (key == "fault_in_phase") {
            static const std::pair<const char*, Phase_Fault> kKinds[] = {
                {"drop", Phase_Fault::Drop},
                {"silent", Phase_Fault::Silent},
                {"wrong_length", Phase_Fault::Wrong_Length},
                {"wrong_type", Phase_Fault::Wrong_Type},
                {"wrong_serial", Phase_Fault::Wrong_Serial},
                {"restart", Phase_Fault::Restart},
                {"kill", Phase_Fault::Kill},
                {"freeze", Phase_Fault::Freeze}};
            bool found = false;
            for (const auto& [name, kind] : kKinds)
                if (value == name) {
                    c.faults.phase_fault = kind;
                    found = true;
                }
            if (!found)
                return fail("wants drop, silent, wrong_length, wrong_type, wrong_serial, restart, kill or "
                            "freeze, not \"" + value + "\"");
        } else if (key == "fault_phase_answer") {
            if (!number(0xFFFFFFFFull, v) || v < 1) return fail("wants a number from 1");
            c.faults.phase_answer = static_cast<uint32_t>(v);
        }
        else return fail("unknown key");
        if (!ok) return false;
    }

    if (!scan_delay_given) c.scan_delay_ms = 5 + c.serial % 120;
    std::vector<uint8_t>& e = c.eeprom;
    for (int i = 0; i < 4; ++i)
        e[eeprom_at::kSerial + i] = static_cast<uint8_t>(c.serial >> (8 * (3 - i)));
    for (const auto& [key, value] : texts)
        for (const Text_Field& f : kTexts)
            if (key == f.key) Put_Text(e, f.at, f.size, value);
    e[eeprom_at::kMcuType] = c.mcu;
    e[eeprom_at::kVersion] = 0;
    e[eeprom_at::kVersion + 1] = c.version;
    const bool pin_active = pin_port >= 0 || pin_bit >= 0;
    Put_Pair(e, eeprom_at::kHwPin,
             pin_active ? static_cast<uint8_t>(std::max(pin_port, 0) * 16 + std::max(pin_bit, 0)) : 0);
    const uint8_t baud = Rate_Baud_Number(c.bitrate ? c.bitrate : bus_bitrate);
    if (baud) Put_Pair(e, eeprom_at::kBaud, baud);
    Module_Ids_Bytes(c.ids, &e[eeprom_at::kBootloaderId]);
    for (const auto& [at, bytes] : patches) std::memcpy(&e[at], bytes.data(), bytes.size());
    out = std::move(c);
    return true;
}
