#pragma once
// The Vector wrapper library (qorvxl): six C functions over the Vector XL
// driver library that the flasher calls for interface kind 8. The wrapper
// is our own product and installed beside the program; its file name is a
// build setting (QOR_VXL_WRAPPER_LIBRARY).
//
// Every function takes a text buffer of kVectorTextSize bytes into which it
// writes a NUL-terminated message: empty after a plain success, a notice or
// the reason of a failure otherwise.

#include <cstddef>
#include <cstdint>

#include "can/driver_call.h"

struct CAN_Frame;

#if defined(QOR_VXL_WRAPPER_LIBRARY)
inline constexpr const char* kVectorWrapperFile = QOR_VXL_WRAPPER_LIBRARY;
#elif defined(_WIN32)
inline constexpr const char* kVectorWrapperFile = "qorvxl.dll";
#else
inline constexpr const char* kVectorWrapperFile = "libqorvxl.so";
#endif

// The XL driver library the wrapper loads: Vector ships a 32-bit and a
// 64-bit file on Windows; the Linux name is that of our stand-in.
#if defined(QOR_VXL_DRIVER_LIBRARY)
inline constexpr const char* kVectorXlFile = QOR_VXL_DRIVER_LIBRARY;
#elif defined(_WIN64)
inline constexpr const char* kVectorXlFile = "vxlapi64.dll";
#elif defined(_WIN32)
inline constexpr const char* kVectorXlFile = "vxlapi.dll";
#else
inline constexpr const char* kVectorXlFile = "libvxlapi.so";
#endif

inline constexpr size_t kVectorTextSize = 256;
inline constexpr int kVectorMaxChannels = 64;
// Bus capability bit of a channel that can be activated for CAN.
inline constexpr uint32_t kVectorCanCapability = 0x00010000;
// CAN_Receive: nothing waiting (the channel layer's "queue empty").
inline constexpr int16_t kVectorQueueEmpty = 0x20;

// One channel of the driver configuration (84 bytes).
struct Vector_Channel_Record {
    uint8_t index;
    uint8_t pad0[3];
    uint32_t mask;
    char name[32];
    char cable[32];
    uint32_t capabilities;
    uint8_t on_bus;
    uint8_t pad1[3];
    uint32_t bitrate;
};
static_assert(sizeof(Vector_Channel_Record) == 84);
static_assert(offsetof(Vector_Channel_Record, mask) == 4);
static_assert(offsetof(Vector_Channel_Record, name) == 8);
static_assert(offsetof(Vector_Channel_Record, cable) == 40);
static_assert(offsetof(Vector_Channel_Record, capabilities) == 72);
static_assert(offsetof(Vector_Channel_Record, on_bus) == 76);
static_assert(offsetof(Vector_Channel_Record, bitrate) == 80);

// The whole configuration CAN_Config fills (5380 bytes).
struct Vector_Config_Record {
    uint8_t count;
    uint8_t pad[3];
    Vector_Channel_Record channel[kVectorMaxChannels];
};
static_assert(sizeof(Vector_Config_Record) == 5380);

extern "C" {
// 0 = filled; otherwise the record is untouched and text says why.
using Vector_CAN_Config_Fn = int16_t(QOR_DRIVER_CALL*)(Vector_Config_Record* config, char* text);
// Channel masks are the XL driver's 64 bits (one per channel index up to 63);
// the configuration record has room for 32 of them only, so the mask of a
// channel comes from CAN_Channel_Mask.
//
// The mask of the channel of index `index`: 0 = the driver lists such a
// channel, *mask set; otherwise *mask is 0 and text says why.
using Vector_CAN_Channel_Mask_Fn = int16_t(QOR_DRIVER_CALL*)(uint8_t index, uint64_t* mask,
                                                             char* text);
// Opens the channel of mask at bitrate bit/s and puts it on the bus; 0 = open
// with *port set (text may hold a notice).
using Vector_CAN_Init_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t bitrate, uint64_t mask,
                                                     uint32_t* port, char* text);
// 0 = the channel runs at bitrate.
using Vector_CAN_Baudrate_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t port, uint64_t mask,
                                                         uint32_t bitrate, char* text);
// 0 = handed to the driver; otherwise the XL driver's status. A frame whose
// identifier does not fit its type is refused (XL_ERR_WRONG_PARAMETER).
using Vector_CAN_Send_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t port, uint64_t mask,
                                                     CAN_Frame* frame, char* text);
// 0 = one frame fetched; kVectorQueueEmpty = none waiting; else the XL status.
using Vector_CAN_Receive_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t port, uint64_t mask,
                                                        CAN_Frame* frame, char* text);
// Takes the channel off the bus and closes the port; 0 = closed.
using Vector_CAN_Close_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t port, char* text);
// The driver's receive notification of an open port, for waiting on
// frames: a Win32 event handle on Windows, a file descriptor (as an
// integer) elsewhere. 0 = *handle set.
using Vector_CAN_Notification_Fn = int16_t(QOR_DRIVER_CALL*)(uint32_t port, void** handle,
                                                             char* text);
}
