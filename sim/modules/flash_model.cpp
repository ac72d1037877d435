#include "flash_model.h"

#include <algorithm>
#include <cstdio>
#include <vector>

Mcu_Family Mcu_Family_Of(uint8_t mcu_byte) {
    if (mcu_byte == 2) return Mcu_Family::Hcs12;
    if (mcu_byte == 3) return Mcu_Family::Hcs08dz128;
    return Mcu_Family::Hcs08;
}

bool Flash_Window_Ok(Mcu_Family family, char type, uint32_t first, uint32_t last) {
    switch (family) {
        case Mcu_Family::Hcs08:
            if (type != '1') return false;
            return (first >= 0x1080 && last <= 0x13FF) || (first >= 0x1900 && last <= 0xBDFF);
        case Mcu_Family::Hcs08dz128: {
            if (type == '1')
                return (first >= 0x2180 && first <= 0x3BFF) || (first >= 0x4000 && first <= 0xA17F) ||
                       (first >= 0xBC00 && first <= 0xBFFF);
            if (type != '2') return false;
            const uint32_t page = (first >> 16) & 0xFF, offset = first & 0xFFFF;
            return (page == 0 || (page >= 4 && page <= 7)) && offset >= 0x8000 && offset <= 0xBFFF;
        }
        case Mcu_Family::Hcs12:
            if (type != '1' && type != '2' && type != '3') return false;
            return (first >= 0x4020 && last <= 0x7FFF) || (first >= 0xE08000 && last <= 0xFCBFFF);
    }
    return false;
}

void Flash_Model::Program(uint32_t address, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes_[address + static_cast<uint32_t>(i)] = data[i];
}

namespace {

std::string Line(char type, int address_bytes, uint32_t address, const std::vector<uint8_t>& data) {
    const unsigned count = static_cast<unsigned>(address_bytes + data.size() + 1);
    unsigned sum = count;
    char buf[8];
    std::string line = {'S', type};
    std::snprintf(buf, sizeof buf, "%02X", count);
    line += buf;
    for (int i = address_bytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFFu;
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    for (uint8_t b : data) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFFu);
    return line + buf + "\r\n";
}

int Address_Bytes(uint32_t address) {
    if (address <= 0xFFFF) return 2;
    if (address <= 0xFFFFFF) return 3;
    return 4;
}

}  // namespace

std::string Flash_Model::S19_Text(size_t bytes_per_line) const {
    if (bytes_per_line == 0) bytes_per_line = 16;
    std::string out;
    int widest = 2;
    auto it = bytes_.begin();
    while (it != bytes_.end()) {
        const uint32_t start = it->first;
        const int ab = Address_Bytes(start);
        widest = std::max(widest, ab);
        std::vector<uint8_t> data;
        uint32_t next = start;
        // A line never crosses into the next address width, so an S1 line
        // never wraps past FFFFh.
        while (it != bytes_.end() && it->first == next && data.size() < bytes_per_line &&
               Address_Bytes(next) == ab) {
            data.push_back(it->second);
            ++it;
            ++next;
            if (next == 0) break;
        }
        out += Line(static_cast<char>('0' + ab - 1), ab, start, data);
    }
    out += Line(static_cast<char>('0' + 11 - widest), widest, 0, {});
    return out;
}
