#pragma once
// The records PEAK's libraries hand over, as their C headers lay them out:
// the frame of the light drivers, PCAN-Basic and PCAN API2 (16 bytes, the
// same in all three) and the receive time beside it.

#include <cstdint>

struct Peak_Frame {
    uint32_t id;
    uint8_t type;  // message type bits: extended, remote, status
    uint8_t len;
    uint8_t data[8];
    uint8_t pad[2];
};
static_assert(sizeof(Peak_Frame) == 16);

// Milliseconds, their overflow past 2^32 and the microseconds within the
// millisecond.
struct Peak_Timestamp {
    uint32_t millis;
    uint16_t millis_overflow;
    uint16_t micros;
};
static_assert(sizeof(Peak_Timestamp) == 8);
