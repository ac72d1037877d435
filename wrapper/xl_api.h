/*
 * Declares the XL library's C interface for calls through function pointers: status and flag
 * constants, the event and configuration records, and one pointer type per entry point, each with
 * the QOR_DRIVER_CALL convention. The library reads and writes these records in place, so their
 * byte layout must match exactly; the static_asserts also pin the offsets the wrapper reads.
 * XL_Event and XL_Can_Msg use natural alignment, and only the bus-parameter, channel and driver
 * records are packed to single bytes.
 */
#pragma once
// The part of the Vector XL driver library's C interface that qorvxl uses,
// declared from Vector's public documentation of the library: types,
// status codes, the records with their byte layout, and the entry points.
// The library packs its channel records to single bytes; the sizes below
// are checked at compile time.

#include <cstddef>
#include <cstdint>

#include "can/driver_call.h"

using XL_Status = int16_t;
using XL_Access = uint64_t;
// A C long in the library, 32 bits on Windows; our stand-in keeps 32 bits.
using XL_Port_Handle = int32_t;
using XL_Handle = void*;

// Handle value meaning no port; CAN_Init treats it as a failed open even with a success status.
inline constexpr XL_Port_Handle kXlNoPort = -1;

// Status codes.
inline constexpr XL_Status kXlSuccess = 0;
// From xlReceive when no event waits; CAN_Receive maps it to kVectorQueueEmpty.
inline constexpr XL_Status kXlQueueIsEmpty = 10;
// CAN_Send also returns this when xlCanTransmit succeeds without taking the message.
inline constexpr XL_Status kXlQueueIsFull = 11;
inline constexpr XL_Status kXlWrongParameter = 101;
inline constexpr XL_Status kXlInvalidChanIndex = 111;
inline constexpr XL_Status kXlInvalidAccess = 112;
inline constexpr XL_Status kXlPortIsOffline = 113;
inline constexpr XL_Status kXlNotImplemented = 117;
inline constexpr XL_Status kXlInvalidPort = 118;
inline constexpr XL_Status kXlHwNotPresent = 129;
// The wrapper returns this too when the library cannot be loaded or lacks an entry point.
inline constexpr XL_Status kXlCannotOpenDriver = 201;
inline constexpr XL_Status kXlWrongBusType = 202;
inline constexpr XL_Status kXlError = 255;

// Passed to xlOpenPort and xlActivateChannel, and compared with a channel's bus_type before
// reading a CAN bit rate.
inline constexpr uint32_t kXlBusTypeCan = 0x00000001;
inline constexpr uint32_t kXlBusCompatibleCan = 0x00000001;
inline constexpr uint32_t kXlBusActiveCapCan = 0x00010000;
inline constexpr uint32_t kXlInterfaceVersion = 3;
inline constexpr uint32_t kXlActivateResetClock = 8;
// Sizes the channel array of XL_Driver_Config and bounds CAN_Channel_Mask's search.
inline constexpr int kXlConfigMaxChannels = 64;

// Event tags and the flags of a CAN message event.
inline constexpr uint8_t kXlReceiveMsg = 1;
inline constexpr uint8_t kXlChipState = 4;
inline constexpr uint8_t kXlTransmitMsg = 10;
// Top bit of XL_Can_Msg::id; the identifier itself sits in the low 29 or 11 bits.
inline constexpr uint32_t kXlCanExtMsgId = 0x80000000u;
// CAN_Receive skips received frames carrying this flag, TxCompleted or TxRequest.
inline constexpr uint16_t kXlCanMsgFlagErrorFrame = 0x01;
inline constexpr uint16_t kXlCanMsgFlagOverrun = 0x02;
// Maps to and from bit 0x01 of the flasher's MSGTYPE.
inline constexpr uint16_t kXlCanMsgFlagRemoteFrame = 0x10;
inline constexpr uint16_t kXlCanMsgFlagTxCompleted = 0x40;
inline constexpr uint16_t kXlCanMsgFlagTxRequest = 0x80;

// Natural alignment gives id at 0, flags at 4, dlc at 6, res1 at 8, data at 16 and res2 at 24: 32
// bytes.
struct XL_Can_Msg {
    uint32_t id;  // kXlCanExtMsgId set: 29-bit identifier
    uint16_t flags;
    uint16_t dlc;
    uint64_t res1;
    uint8_t data[8];
    uint64_t res2;
};
static_assert(sizeof(XL_Can_Msg) == 32);

// A 16-byte header (tag at 0, time_stamp at 8) followed by the 32-byte tag_data makes 48 bytes;
// CAN_Send fills one as the message for xlCanTransmit.
struct XL_Event {
    uint8_t tag;
    uint8_t chan_index;
    uint16_t trans_id;
    uint16_t port_handle;
    uint8_t flags;
    uint8_t reserved;
    uint64_t time_stamp;
    union {
        XL_Can_Msg msg;
        // Keeps tag_data 32 bytes whatever the tag.
        uint8_t raw[32];
    } tag_data;
};
static_assert(sizeof(XL_Event) == 48);
static_assert(offsetof(XL_Event, tag_data) == 16);

#pragma pack(push, 1)
// 4-byte bus_type plus a 28-byte union; the CAN view uses 17 of them, bit_rate first.
struct XL_Bus_Params {
    uint32_t bus_type;
    union {
        struct {
            uint32_t bit_rate;
            uint8_t sjw, tseg1, tseg2, sam, output_mode;
            uint8_t reserved[7];
            uint8_t can_op_mode;
        } can;
        uint8_t raw[28];
    } data;
};
static_assert(sizeof(XL_Bus_Params) == 32);

// Packed to 227 bytes, so fields fall on odd offsets, e.g. channel_mask at 42; the wrapper reads
// name at 0 and the fields whose offsets are asserted.
struct XL_Channel_Config {
    char name[32];
    uint8_t hw_type;
    uint8_t hw_index;
    uint8_t hw_channel;
    uint16_t transceiver_type;
    uint16_t transceiver_state;
    uint16_t config_error;
    uint8_t channel_index;
    uint64_t channel_mask;
    uint32_t channel_capabilities;
    uint32_t channel_bus_capabilities;
    uint8_t is_on_bus;
    uint32_t connected_bus_type;
    XL_Bus_Params bus_params;
    uint32_t do_not_use;
    uint32_t driver_version;
    uint32_t interface_version;
    uint32_t raw_data[10];
    uint32_t serial_number;
    uint32_t article_number;
    char transceiver_name[32];
    uint32_t special_cab_flags;
    uint32_t dominant_timeout;
    uint8_t dominant_recessive_delay;
    uint8_t recessive_dominant_delay;
    uint8_t connection_info;
    uint8_t currently_available_timestamps;
    uint16_t minimal_supply_voltage;
    uint16_t maximal_supply_voltage;
    uint32_t maximal_baudrate;
    uint8_t fpga_core_capabilities;
    uint8_t special_device_status;
    uint16_t channel_bus_active_capabilities;
    uint16_t break_offset;
    uint16_t delimiter_offset;
    uint32_t reserved[3];
};
static_assert(sizeof(XL_Channel_Config) == 227);
static_assert(offsetof(XL_Channel_Config, channel_index) == 41);
static_assert(offsetof(XL_Channel_Config, channel_mask) == 42);
static_assert(offsetof(XL_Channel_Config, channel_bus_capabilities) == 54);
static_assert(offsetof(XL_Channel_Config, is_on_bus) == 58);
static_assert(offsetof(XL_Channel_Config, bus_params) == 63);
static_assert(offsetof(XL_Channel_Config, transceiver_name) == 155);

// 48 header bytes (channel_count at 4) then 64 channel records: 14576 bytes, filled by
// xlGetDriverConfig.
struct XL_Driver_Config {
    uint32_t dll_version;
    uint32_t channel_count;
    uint32_t reserved[10];
    XL_Channel_Config channel[kXlConfigMaxChannels];
};
static_assert(offsetof(XL_Driver_Config, channel) == 48);
static_assert(sizeof(XL_Driver_Config) == 48 + 64 * 227);
#pragma pack(pop)

extern "C" {
using XL_Open_Driver_Fn = XL_Status(QOR_DRIVER_CALL*)();
using XL_Close_Driver_Fn = XL_Status(QOR_DRIVER_CALL*)();
using XL_Get_Driver_Config_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Driver_Config* config);
using XL_Open_Port_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle* port, char* user_name,
                                                    XL_Access access_mask,
                                                    XL_Access* permission_mask,
                                                    unsigned int rx_queue_size,
                                                    unsigned int interface_version,
                                                    unsigned int bus_type);
using XL_Close_Port_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port);
using XL_Can_Set_Channel_Bitrate_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port,
                                                                  XL_Access access_mask,
                                                                  uint32_t bitrate);
using XL_Activate_Channel_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port,
                                                           XL_Access access_mask,
                                                           unsigned int bus_type,
                                                           unsigned int flags);
using XL_Deactivate_Channel_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port,
                                                             XL_Access access_mask);
using XL_Can_Transmit_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port, XL_Access access_mask,
                                                       unsigned int* message_count,
                                                       void* messages);
using XL_Receive_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port, unsigned int* event_count,
                                                  XL_Event* events);
using XL_Set_Notification_Fn = XL_Status(QOR_DRIVER_CALL*)(XL_Port_Handle port, XL_Handle* handle,
                                                           int queue_level);
using XL_Get_Error_String_Fn = const char*(QOR_DRIVER_CALL*)(XL_Status status);
}
