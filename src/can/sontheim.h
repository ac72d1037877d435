#pragma once
// The Sontheim family (interface kind 2): one channel per program through
// the Sontheim driver library, the message record conversions and the rate
// index. The driver has no reset of its own: a reset is a close and an open.

#include <cstdint>
#include <string>

#include "can/can_layer.h"
#include "can/sontheim_api.h"

// The frame as the driver's record: identifier, length and the 8 data bytes
// copied; extended flag 1 for every message type but 0; message lost and
// remote flag 0; the time stamp as given.
Sontheim_Message To_Sontheim_Message(const CAN_Frame& frame, uint32_t time_stamp);
// The driver's record as a frame: identifier, length and the 8 data bytes
// copied; message type 1 for a remote frame whatever its extended flag,
// otherwise 0 (extended flag 0), 2 (extended flag 1) or 128 (any other flag).
CAN_Frame From_Sontheim_Message(const Sontheim_Message& message);
// The time stamp the family puts into a sent message: the seconds since
// local midnight, rounded to the nearest whole second.
uint32_t Sontheim_Time_Stamp_Now();

// Loads the library file and resolves every entry point. On failure api is
// left empty and error_text names the file and, when the file loaded, the
// missing entry point.
bool Sontheim_Load(const std::string& file, Sontheim_Api& api, std::string& error_text);
void Sontheim_Unload(Sontheim_Api& api);

struct Sontheim_State {
    Sontheim_Api api;
    // nullptr = no handle.
    Sontheim_Handle handle = nullptr;
    // The net the family opens (/SH_NETNUMBER).
    int16_t net_number = 21;
};
Sontheim_State& Sontheim();

// canOpen on the family's net number, then the rate index of bit_timing and
// filter mode 4. The result is the first non-zero code, -107 for a
// bit timing the adapter has no index for (even when canOpen succeeded, so
// the handle may be set); 0 = open. The library must be loaded.
int32_t Sontheim_Open(int32_t bit_timing);
