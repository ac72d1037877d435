#pragma once
// The entry points of the PCAN-Basic library, resolved together when the
// library is loaded. The argument widths are those of PEAK's library on both
// Windows and Linux: channel handles and bit-timing words travel as 16-bit
// values, the status as a 32-bit value.

#include <cstdint>

#include "can/driver_call.h"
#include "can/driver_library.h"

struct CAN_Frame;

// What the library writes beside a received frame: when the driver took it.
struct PCANBasic_Timestamp {
    uint32_t millis = 0;
    uint16_t millis_overflow = 0;
    uint16_t micros = 0;
};

// Parameter of CAN_GetValue/CAN_SetValue for the receive event. PEAK's
// Linux library hands out a descriptor that is readable while frames wait
// (CAN_GetValue, 4-byte value; setting it is refused); on Windows the caller
// gives the library an event object to signal (CAN_SetValue with the handle,
// its own size) and sets it back to 0 before closing the channel.
inline constexpr uint8_t kPCANBasicReceiveEvent = 3;
// Parameter of CAN_GetValue that asks whether a channel is free.
inline constexpr uint8_t kPCANBasicChannelCondition = 13;
inline constexpr uint32_t kPCANBasicConditionAvailable = 1;
inline constexpr uint32_t kPCANBasicConditionOccupied = 2;
// CAN_Initialize: the handle names no channel.
inline constexpr uint32_t kPCANBasicIllegalHardware = 0x1400;
// CAN_Initialize during a bit-timing change: another client holds the net.
inline constexpr uint32_t kPCANBasicNetInUse = 0x800;
// Status bits that leave a channel running: bus warning levels and bus-off.
inline constexpr uint32_t kPCANBasicBusStateBits = 0x04 | 0x08 | 0x10;

using PCANBasic_Initialize_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel, uint16_t btr0btr1, uint8_t hw_type,
                                             uint32_t io_port, uint16_t interrupt);
using PCANBasic_Uninitialize_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel);
using PCANBasic_Reset_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel);
using PCANBasic_GetStatus_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel);
using PCANBasic_Read_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel, CAN_Frame* frame,
                                       PCANBasic_Timestamp* timestamp);
using PCANBasic_Write_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel, CAN_Frame* frame);
using PCANBasic_GetValue_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel, uint8_t parameter, void* buffer,
                                           uint32_t buffer_length);
using PCANBasic_SetValue_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t channel, uint8_t parameter, void* buffer,
                                           uint32_t buffer_length);
using PCANBasic_GetErrorText_Fn = uint32_t(QOR_DRIVER_CALL*)(uint32_t error, uint16_t language, char* buffer);

// Every entry point of the library, once: the table and its resolution
// are made of this list.
#define QOR_PCANBASIC_ENTRY_POINTS(REQUIRED, OPTIONAL)     \
    REQUIRED(CAN_Initialize, PCANBasic_Initialize_Fn)     \
    REQUIRED(CAN_Uninitialize, PCANBasic_Uninitialize_Fn) \
    REQUIRED(CAN_GetStatus, PCANBasic_GetStatus_Fn)       \
    REQUIRED(CAN_Read, PCANBasic_Read_Fn)                 \
    REQUIRED(CAN_Write, PCANBasic_Write_Fn)               \
    REQUIRED(CAN_Reset, PCANBasic_Reset_Fn)               \
    REQUIRED(CAN_GetValue, PCANBasic_GetValue_Fn)         \
    REQUIRED(CAN_SetValue, PCANBasic_SetValue_Fn)         \
    REQUIRED(CAN_GetErrorText, PCANBasic_GetErrorText_Fn)

// One loaded PCAN-Basic library: its handle and every entry point. All
// pointers are set, or none (library is then nullptr).
QOR_DRIVER_API(PCANBasic_Api, QOR_PCANBASIC_ENTRY_POINTS);
