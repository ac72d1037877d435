#pragma once
// SHA-256 (FIPS 180-4) of bytes in memory, for the report's record of the
// file that went into a module. Pure: the same on every system.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    void Add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* p);
    std::array<uint32_t, 8> h_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256_Hex(std::string_view bytes);
