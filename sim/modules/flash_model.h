#pragma once
// The program flash of a simulated module: which addresses its bootloader
// may program for its microcontroller, what has been programmed, and the
// programmed bytes written back out as S-records.

#include <cstdint>
#include <map>
#include <string>

enum class Mcu_Family { Hcs08, Hcs08dz128, Hcs12 };

// From the MCU type byte the module keeps at 4Eh.
Mcu_Family Mcu_Family_Of(uint8_t mcu_byte);

// Whether a data record of type '1', '2' or '3' covering first..last may be
// programmed. HCS08 and HCS12 want the whole record inside one window; the
// HCS08DZ128 bootloader tests the first address only.
bool Flash_Window_Ok(Mcu_Family family, char type, uint32_t first, uint32_t last);

class Flash_Model {
public:
    void Erase() { bytes_.clear(); }
    void Program(uint32_t address, const uint8_t* data, size_t n);
    bool Empty() const { return bytes_.empty(); }
    // Address -> byte of everything programmed.
    const std::map<uint32_t, uint8_t>& Bytes() const { return bytes_; }
    // Contiguous runs as S1 lines (addresses up to FFFFh) or S2 lines (up
    // to FFFFFFh) or S3 lines, bytes_per_line data bytes each at most, then
    // the end line (S9, S8 or S7 by the widest address used). CR LF line ends.
    std::string S19_Text(size_t bytes_per_line = 16) const;

private:
    std::map<uint32_t, uint8_t> bytes_;
};
