#pragma once
// The entry points of the Sontheim driver library that the Sontheim family
// calls, resolved together when the library is loaded. Written from
// Sontheim's public description of the library: every call returns a 32-bit
// signed status (0 = success, negative = the codes of Sontheim_Error_Text);
// the handle is a Windows handle, so it is as wide as a pointer.

#include <cstdint>

#include "can/driver_call.h"
#include "can/driver_library.h"

// The file the family loads. The 32-bit Windows library and the 64-bit one
// have different names; on Linux the family loads the test stand-in's name.
// A build may override it with -DQOR_SONTHEIM_LIBRARY="...".
#if defined(QOR_SONTHEIM_LIBRARY)
inline constexpr const char* kSontheimLibraryFile = QOR_SONTHEIM_LIBRARY;
#elif defined(_WIN64)
inline constexpr const char* kSontheimLibraryFile = "sieca164.dll";
#elif defined(_WIN32)
inline constexpr const char* kSontheimLibraryFile = "sieca132.dll";
#else
inline constexpr const char* kSontheimLibraryFile = "libsieca132.so";
#endif

// The driver's message record, 20 bytes, packed as the driver has it.
struct Sontheim_Message {
    int32_t id = 0;
    uint8_t len = 0;
    uint8_t msg_lost = 0;
    uint8_t extended = 0;
    uint8_t remote = 0;
    uint8_t data[8] = {};
    uint32_t time_stamp = 0;
};
static_assert(sizeof(Sontheim_Message) == 20, "the driver takes a 20-byte message record");

using Sontheim_Handle = void*;

// canOpen(net, mode, echo on, transmit time-out ms, receive time-out ms,
// application name, receive event name, error event name, handle out).
using Sontheim_Open_Fn = int32_t(QOR_DRIVER_CALL*)(int32_t net, int32_t mode, int32_t echo_on,
                                                   int32_t tx_timeout_ms, int32_t rx_timeout_ms,
                                                   const char* application_name,
                                                   const char* receive_event_name,
                                                   const char* error_event_name,
                                                   Sontheim_Handle* handle);
using Sontheim_Close_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle);
// canSetBaudrate(handle, rate index).
using Sontheim_Set_Baudrate_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle, int32_t index);
using Sontheim_Set_Filter_Mode_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle,
                                                              int32_t mode);
// canSend(handle, messages, count in/out): count messages are handed over.
using Sontheim_Send_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle,
                                                   Sontheim_Message* messages, int32_t* count);
// canRead(handle, messages, count in/out): waits up to the receive time-out
// given at open; count says how many messages were delivered.
using Sontheim_Read_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle,
                                                   Sontheim_Message* messages, int32_t* count);

// canReadNoWait(handle, messages, count in/out): as canRead, but returns at
// once when nothing waits. Newer versions of the library have it; older ones
// only canRead, whose wait of the receive time-out then falls on every read.
using Sontheim_Read_No_Wait_Fn = int32_t(QOR_DRIVER_CALL*)(Sontheim_Handle handle,
                                                           Sontheim_Message* messages,
                                                           int32_t* count);

// Every entry point the family calls, once: the table and its resolution
// are made of this list.
#define QOR_SONTHEIM_ENTRY_POINTS(REQUIRED, OPTIONAL)        \
    REQUIRED(canOpen, Sontheim_Open_Fn)                    \
    REQUIRED(canClose, Sontheim_Close_Fn)                  \
    REQUIRED(canSetBaudrate, Sontheim_Set_Baudrate_Fn)     \
    REQUIRED(canSetFilterMode, Sontheim_Set_Filter_Mode_Fn) \
    REQUIRED(canSend, Sontheim_Send_Fn)                    \
    REQUIRED(canRead, Sontheim_Read_Fn)                    \
    OPTIONAL(canReadNoWait, Sontheim_Read_No_Wait_Fn)

// One loaded Sontheim library: all entry points set, or none, except the
// optional canReadNoWait (nullptr when the library has none).
QOR_DRIVER_API(Sontheim_Api, QOR_SONTHEIM_ENTRY_POINTS);

// What canOpen is given besides the net: mode, echo, the time-outs.
inline constexpr int32_t kSontheimOpenMode = 0;
inline constexpr int32_t kSontheimEchoOn = 0;
inline constexpr int32_t kSontheimTxTimeoutMs = 10;
inline constexpr int32_t kSontheimRxTimeoutMs = 10;
// canRead's answer when the receive time-out passed without a message.
inline constexpr int32_t kSontheimRxTimeout = -1;
// The filter mode set after the bit rate.
inline constexpr int32_t kSontheimFilterMode = 4;
