#pragma once
// The PCAN-Basic family (interface kind 5): loading the library, channel
// detection, opening, bit-timing change, and the family's record of channel
// operations.

#include <cstdint>
#include <string>
#include <vector>

#include "can/can_layer.h"
#include "can/pcan_basic_api.h"
#include "platform/platform.h"

// The file the family loads; PEAK ships the library under this name on each
// platform, so the same binary runs against real adapters. A build may
// override it with -DQOR_PCANBASIC_LIBRARY="...".
#if defined(QOR_PCANBASIC_LIBRARY)
inline constexpr const char* kPCANBasicLibraryFile = QOR_PCANBASIC_LIBRARY;
#elif defined(_WIN32)
inline constexpr const char* kPCANBasicLibraryFile = "PCANBasic.dll";
#else
inline constexpr const char* kPCANBasicLibraryFile = "libpcanbasic.so";
#endif

// What the family keeps of a slot.
struct PCANBasic_Slot {
    // 0 = find a free channel at open; preset from /NETHANDLE.
    uint8_t handle = 0;
    // Language code for the library's error texts (0x09 English, 0x07 German).
    uint8_t language = 0;
    // The channel's receive event while it is initialised; waits sleep on
    // it. kPlatformNoWaitHandle: the library gave none (waits then sleep in
    // 1 ms steps).
    Platform_Wait_Handle receive_event = kPlatformNoWaitHandle;
};

struct PCANBasic_State {
    // Loaded by the first open and kept until the last slot closes.
    PCANBasic_Api api;
    PCANBasic_Slot slots[kChannelSlots]{};
};

PCANBasic_State& PCANBasic_Family();

// Candidate channel handles in search order: PCI 1..8, USB 1..8, PC-Card 1..2.
const std::vector<uint8_t>& PCANBasic_Candidate_Handles();

// Loads the library file and resolves every entry point. On failure api is
// left empty and error_text names the file and, when the file loaded, the
// missing entry point.
bool PCANBasic_Load(const std::string& file, PCANBasic_Api& api, std::string& error_text);
// Unloads the library; safe on an empty table.
void PCANBasic_Unload(PCANBasic_Api& api);

struct PCANBasic_Channel_Entry {
    uint8_t handle = 0;
    bool occupied = false;
};

// The channels the library reports present, in search order.
std::vector<PCANBasic_Channel_Entry> PCANBasic_List_Channels();
// Sets the slot's handle to the first free channel: 0, or 2 with message 99
// (none present) or 98 (all occupied) in error_text.
int16_t PCANBasic_Find_Channel(int16_t slot, std::string& error_text);
// The kind-5 open of a slot (the library must be loaded): 0 = open, else 2.
int16_t PCANBasic_Open(int32_t bit_timing, int16_t slot, std::string& error_text);
// The kind-5 bit-timing change; the result is the driver's answer when the
// change took place (0 or a bus-state bit), 2 when refused, 6 when the slot
// is not open.
int16_t PCANBasic_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                  std::string& error_text);
// The library's text of a status in the slot's language, blanks stripped.
std::string PCANBasic_Error_Text(uint32_t status, int16_t slot);
// 0x09 when the program speaks English, 0x07 otherwise.
uint8_t PCANBasic_Language_Code();
