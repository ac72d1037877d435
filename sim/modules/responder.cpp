#include "responder.h"

#include <cctype>

namespace {

bool Hex_Value(const std::string& text, unsigned long long& v) {
    if (text.empty()) return false;
    v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<unsigned long long>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    return true;
}

}  // namespace

bool Parse_Candump_Frame(const std::string& text, Sim_Frame& frame) {
    const size_t hash = text.find('#');
    if (hash == std::string::npos) return false;
    const std::string id = text.substr(0, hash), data = text.substr(hash + 1);
    unsigned long long v = 0;
    if ((id.size() != 3 && id.size() != 8) || !Hex_Value(id, v)) return false;
    if (data.size() % 2 != 0 || data.size() > 16) return false;
    frame = Sim_Frame{};
    frame.id = static_cast<uint32_t>(v);
    frame.extended = id.size() == 8;
    if ((frame.extended && v > 0x1FFFFFFF) || (!frame.extended && v > 0x7FF)) return false;
    frame.len = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < frame.len; ++i) {
        if (!Hex_Value(data.substr(2 * i, 2), v)) return false;
        frame.data[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool Parse_Responder_Config(const Ini_Section& section, Responder_Config& out, std::string& error) {
    out = Responder_Config{};
    out.name = section.name;
    auto fail = [&](const std::string& key) {
        error = "[" + section.name + "] " + key + ": invalid value";
        return false;
    };
    for (const auto& [key, value] : section.keys) {
        unsigned long long n = 0;
        if (key == "match") {
            if (!Parse_Candump_Frame(value, out.match)) return fail(key);
            out.has_match = true;
        } else if (key == "reply") {
            if (!Parse_Candump_Frame(value, out.reply)) return fail(key);
        } else if (key == "delay_ms") {
            if (!Ini_Number(value, n)) return fail(key);
            out.delay_us = n * 1000;
        } else if (key == "period_ms") {
            if (!Ini_Number(value, n) || n == 0) return fail(key);
            out.period_us = n * 1000;
        } else if (key == "bitrate") {
            uint32_t rate = Parse_Bitrate(value);
            if (rate == 0) return fail(key);
            out.bitrate = rate;
        } else {
            error = "[" + section.name + "] unknown key " + key;
            return false;
        }
    }
    if (!section.Has("reply")) return fail("reply");
    if (!out.has_match && out.period_us == 0) {
        error = "[" + section.name + "] needs match or period_ms";
        return false;
    }
    return true;
}

Sim_Responder::Sim_Responder(Sim_Bus& bus, Responder_Config config) : bus_(bus), config_(std::move(config)) {
    if (!config_.has_match) bus_.Set_Timer(this, config_.period_us);
}

void Sim_Responder::On_Frame(const Sim_Frame& frame, uint64_t) {
    if (!config_.has_match) return;
    const Sim_Frame& m = config_.match;
    if (frame.id != m.id || frame.extended != m.extended || frame.len < m.len) return;
    for (size_t i = 0; i < m.len; ++i)
        if (frame.data[i] != m.data[i]) return;
    bus_.Transmit(this, config_.reply, config_.delay_us);
}

void Sim_Responder::On_Timer(uint64_t) {
    bus_.Transmit(this, config_.reply, 0);
    bus_.Set_Timer(this, config_.period_us);
}
