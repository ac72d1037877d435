#pragma once
// The entry points of the PCAN API2 library, resolved together when the
// library is loaded. Handles of hardware, nets and clients are 8-bit values
// (the hardware handle of CAN_RegisterNet travels as a 16-bit value); every
// call returns the driver's 32-bit status, 0 = success.

#include <cstdint>

#include "can/driver_call.h"
#include "can/driver_library.h"

struct CAN_Frame;

// Send and receive time of a frame.
struct CANAPI2_Timestamp {
    uint32_t millis = 0;
    uint16_t millis_overflow = 0;
    uint16_t micros = 0;
};

// Client parameters (CAN_GetClientParam).
inline constexpr uint16_t kCanApi2ClientName = 3;     // name, up to 20 characters
inline constexpr uint16_t kCanApi2ClientBlock = 22;   // 32-byte block; bytes 1.. name the nets
// CAN_SetClientParam: the event object (a HANDLE, as a 32-bit value) the
// driver sets when a frame comes into the client's receive queue; 0 lets go.
// 64-bit Windows keeps kernel handles within 32 bits, so the value holds
// one. The Linux stand-in takes a descriptor of the caller's in its place
// (see Platform_Event_Create).
inline constexpr uint16_t kCanApi2ReceiveEventHandle = 26;
// Net parameters (CAN_GetNetParam, CAN_SetNetParam) and the hardware one.
inline constexpr uint16_t kCanApi2BitTiming = 7;
inline constexpr uint16_t kCanApi2NetHardware = 19;
inline constexpr uint16_t kCanApi2DelayedDistribution = 29;
// CAN_DisconnectFromNet statuses that still mean "disconnected": the bus
// state bits.
inline constexpr uint32_t kCanApi2BusStateBits = 0x04 | 0x08 | 0x10;

using CANAPI2_SetDeviceName_Fn = uint32_t(QOR_DRIVER_CALL*)(const char* device_name);
using CANAPI2_GetClientParam_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, uint16_t parameter,
                                                            void* buffer, uint16_t buffer_size);
using CANAPI2_SetClientParam_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, uint16_t parameter,
                                                            uint32_t value);
using CANAPI2_RemoveClient_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client);
using CANAPI2_RegisterClient_Fn = uint32_t(QOR_DRIVER_CALL*)(const char* name, uint32_t window,
                                                            uint8_t* client);
using CANAPI2_ConnectToNet_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, const char* net_name,
                                                          uint8_t* net);
using CANAPI2_DisconnectFromNet_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, uint8_t net);
using CANAPI2_GetNetParam_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t net, uint16_t parameter,
                                                         uint32_t* value, char* text);
using CANAPI2_SetNetParam_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t net, uint16_t parameter,
                                                         uint32_t value);
using CANAPI2_SetClientFilter_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, uint8_t net,
                                                             uint8_t message_type, uint32_t from,
                                                             uint32_t to);
using CANAPI2_SetHwParam_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t hardware, uint16_t parameter,
                                                        uint32_t value);
using CANAPI2_RemoveNet_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t net);
using CANAPI2_RegisterNet_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t net, const char* net_name,
                                                         uint16_t hardware, uint16_t bit_timing);
using CANAPI2_Read_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, CAN_Frame* frame, uint8_t* net,
                                                  CANAPI2_Timestamp* timestamp);
using CANAPI2_Write_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client, uint8_t net, CAN_Frame* frame,
                                                   CANAPI2_Timestamp* send_time);
using CANAPI2_ResetClient_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t client);
using CANAPI2_Status_Fn = uint32_t(QOR_DRIVER_CALL*)(uint8_t hardware);

// Every entry point of the library, once: the table and its resolution
// are made of this list.
#define QOR_CANAPI2_ENTRY_POINTS(REQUIRED, OPTIONAL)                \
    REQUIRED(CAN_SetDeviceName, CANAPI2_SetDeviceName_Fn)         \
    REQUIRED(CAN_GetClientParam, CANAPI2_GetClientParam_Fn)       \
    REQUIRED(CAN_RemoveClient, CANAPI2_RemoveClient_Fn)           \
    REQUIRED(CAN_RegisterClient, CANAPI2_RegisterClient_Fn)       \
    REQUIRED(CAN_ConnectToNet, CANAPI2_ConnectToNet_Fn)           \
    REQUIRED(CAN_DisconnectFromNet, CANAPI2_DisconnectFromNet_Fn) \
    REQUIRED(CAN_GetNetParam, CANAPI2_GetNetParam_Fn)             \
    REQUIRED(CAN_SetNetParam, CANAPI2_SetNetParam_Fn)             \
    REQUIRED(CAN_SetClientFilter, CANAPI2_SetClientFilter_Fn)     \
    REQUIRED(CAN_SetHwParam, CANAPI2_SetHwParam_Fn)               \
    REQUIRED(CAN_RemoveNet, CANAPI2_RemoveNet_Fn)                 \
    REQUIRED(CAN_RegisterNet, CANAPI2_RegisterNet_Fn)             \
    REQUIRED(CAN_Read, CANAPI2_Read_Fn)                           \
    REQUIRED(CAN_Write, CANAPI2_Write_Fn)                         \
    REQUIRED(CAN_ResetClient, CANAPI2_ResetClient_Fn)             \
    REQUIRED(CAN_Status, CANAPI2_Status_Fn)                       \
    OPTIONAL(CAN_SetClientParam, CANAPI2_SetClientParam_Fn)

// One loaded API2 library: its handle and every entry point. All pointers
// are set, or none (library is then nullptr), except the optional
// CAN_SetClientParam (nullptr when the library has none: no receive event).
QOR_DRIVER_API(CANAPI2_Api, QOR_CANAPI2_ENTRY_POINTS);
