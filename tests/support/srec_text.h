#pragma once
// Builds S-record lines for test fixtures, with their checksums, so a test
// states only what matters to it: type, address and data.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline int Srec_Address_Bytes(const std::string& type) {
    if (type == "S2" || type == "S6" || type == "S8") return 3;
    if (type == "S3" || type == "S7") return 4;
    return 2;
}

inline std::string Srec_Hex2(unsigned v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

// One record line without a line end.
inline std::string Srec(const std::string& type, uint32_t address,
                        const std::vector<uint8_t>& data = {}) {
    const int ab = Srec_Address_Bytes(type);
    const unsigned count = static_cast<unsigned>(ab + data.size() + 1);
    unsigned sum = count;
    std::string line = type + Srec_Hex2(count);
    for (int i = ab - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFFu;
        sum += b;
        line += Srec_Hex2(b);
    }
    for (uint8_t b : data) {
        sum += b;
        line += Srec_Hex2(b);
    }
    return line + Srec_Hex2(~sum);
}

// A record of n data bytes, all of one value.
inline std::string Srec_Fill(const std::string& type, uint32_t address, size_t n,
                             uint8_t value = 0xA5) {
    return Srec(type, address, std::vector<uint8_t>(n, value));
}

// An S0 line carrying text (one byte per character, as given).
inline std::string S0_Line(const std::string& bytes) {
    return Srec("S0", 0, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The bytes an image record holds for a line: type characters, then one byte
// per digit pair.
inline std::vector<uint8_t> Srec_Bytes(const std::string& line) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(line[0]), static_cast<uint8_t>(line[1])};
    for (size_t i = 2; i + 1 < line.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// An HCS08 program file: S0 lines with the given texts, n data records of 16
// bytes from 1900h (record i filled with the value i), the end record.
inline std::string Srec_Hcs08_File(int n, const std::vector<std::string>& s0_texts = {"HDR"}) {
    std::string s;
    for (const std::string& t : s0_texts) s += S0_Line(t) + "\r\n";
    for (int i = 0; i < n; ++i)
        s += Srec_Fill("S1", 0x1900 + 16 * static_cast<uint32_t>(i), 16, static_cast<uint8_t>(i)) + "\r\n";
    return s + "S9030000FC\r\n";
}
