#pragma once
// The PCAN API2 family (interface kind 1): nets named in the driver's
// registry net list, the program's own client on one of them, and the
// bit-timing change that the driver keeps in that list after the run.

#include <cstdint>
#include <string>

#include "can/can_layer.h"
#include "can/pcan_canapi2_api.h"
#include "platform/platform.h"

// The library file; a build may override it with -DQOR_CANAPI2_LIBRARY="...".
#if defined(QOR_CANAPI2_LIBRARY)
inline constexpr const char* kCanApi2LibraryFile = QOR_CANAPI2_LIBRARY;
#elif defined(_WIN32)
inline constexpr const char* kCanApi2LibraryFile = "CanApi2.dll";
#else
inline constexpr const char* kCanApi2LibraryFile = "libcanapi2.so";
#endif

// What the family keeps of a slot.
struct CANAPI2_Slot {
    std::string device_name;
    std::string client_name;
    std::string net_name;
    uint8_t client = 0;
    uint8_t net = 0;
    uint8_t hardware = 0;
    // The event the driver sets for the client; waits sleep on it.
    // kPlatformNoWaitHandle: the library offers none (1 ms steps).
    Platform_Wait_Handle receive_event = kPlatformNoWaitHandle;
};

struct CANAPI2_State {
    // Loaded by the first open and kept until the last slot closes.
    CANAPI2_Api api;
    CANAPI2_Slot slots[kChannelSlots]{};
};

CANAPI2_State& CANAPI2_Family();

// The registry key of a device's net list (under HKEY_LOCAL_MACHINE).
std::string CANAPI2_Device_Key(const std::string& device_name);

// 0 when the device's registry net list names the net (first field, exact
// case), 6 when not.
int16_t CANAPI2_Find_Net(const std::string& device_name, const std::string& net_name);

// Opens slot on the net: 0 = open, 2 = failure with error_text. A bit timing
// of 0 or less keeps the net's own and reads it into the slot.
int16_t CANAPI2_Init(int16_t slot, const std::string& device_name, const std::string& net_name,
                     std::string& error_text, int32_t bit_timing);

// Disconnects and removes the slot's client: 0 = closed, 2 = not open or a
// driver failure with error_text.
int16_t CANAPI2_Close(int16_t slot, std::string& error_text);

// Replaces the bit-timing field (the third) of the net's entry in the
// registry net list, keeping every other field. 0 = written; 6 = net not
// listed, entry with fewer than three fields, or the write failed.
int16_t CANAPI2_Store_Net_Bit_Timing(const std::string& device_name, const std::string& net_name,
                                     int32_t bit_timing);

// The kind-1 bit-timing change: 0 = changed (or already at the rate with
// only_if_different = 1), 7 = the registry entry was not rewritten, 6 = no
// library loaded.
int16_t CANAPI2_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                std::string& error_text);
