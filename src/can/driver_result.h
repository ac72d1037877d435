#pragma once
// Driver statuses are 32-bit; several results of the channel layer are
// 16-bit. A status whose low 16 bits are all zero (0x10000 "busy or
// missing", Sontheim's "function is failing" codes) would read as success
// there, so it becomes 2, the layer's general failure.

#include <cstdint>

inline int16_t Driver_Status_To_Result(int64_t status) {
    const int16_t low = static_cast<int16_t>(static_cast<uint16_t>(status & 0xFFFF));
    return status != 0 && low == 0 ? int16_t{2} : low;
}
