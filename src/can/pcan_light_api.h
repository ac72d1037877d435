#pragma once
// The entry points of PEAK's light drivers for PCAN-USB and PCAN-PCI (one
// library each, the same functions in both), resolved together when the
// library is loaded. Written from PEAK's public description: one channel per
// library and process, every call returns a 32-bit status (0 = success, the
// codes of Pcan_Catalogue_Error_Text otherwise), the frame record is the
// program's CAN_Frame.

#include <cstdint>

#include "can/driver_call.h"
#include "can/driver_library.h"

struct CAN_Frame;

// The files the two families load. PEAK names no 64-bit file for the light
// drivers, so both Windows builds load these names; on Linux the families
// load the test stand-ins' names. A build may
// override them with -DQOR_PCAN_USB_LIBRARY / -DQOR_PCAN_PCI_LIBRARY.
#if defined(QOR_PCAN_USB_LIBRARY)
inline constexpr const char* kPcanUsbLibraryFile = QOR_PCAN_USB_LIBRARY;
#elif defined(_WIN32)
inline constexpr const char* kPcanUsbLibraryFile = "PCAN_USB.dll";
#else
inline constexpr const char* kPcanUsbLibraryFile = "libpcan_usb.so";
#endif
#if defined(QOR_PCAN_PCI_LIBRARY)
inline constexpr const char* kPcanPciLibraryFile = QOR_PCAN_PCI_LIBRARY;
#elif defined(_WIN32)
inline constexpr const char* kPcanPciLibraryFile = "pcan_pci.dll";
#else
inline constexpr const char* kPcanPciLibraryFile = "libpcan_pci.so";
#endif

// The status that means the interface is busy or missing.
inline constexpr uint32_t kPcanLightBusyOrMissing = 0x10000;
// CAN_Init's frame type: standard and extended identifiers.
inline constexpr int32_t kPcanLightStandardAndExtended = 1;

// CAN_Init(bit-timing word, frame type).
using Pcan_Light_Init_Fn = uint32_t(QOR_DRIVER_CALL*)(uint16_t btr0btr1, int32_t msg_type);
using Pcan_Light_Close_Fn = uint32_t(QOR_DRIVER_CALL*)();
using Pcan_Light_Status_Fn = uint32_t(QOR_DRIVER_CALL*)();
using Pcan_Light_Reset_Client_Fn = uint32_t(QOR_DRIVER_CALL*)();
// CAN_Read: 0 = a frame delivered, 0x20 = none waiting; never waits.
using Pcan_Light_Read_Fn = uint32_t(QOR_DRIVER_CALL*)(CAN_Frame* frame);
using Pcan_Light_Write_Fn = uint32_t(QOR_DRIVER_CALL*)(CAN_Frame* frame);
// CAN_SetRcvEvent(event): the driver sets the caller's event object (a
// HANDLE) whenever a frame comes into its receive queue; nullptr lets go of
// it. Not every version of the drivers has it. PEAK ships no Linux light
// driver; the Linux stand-ins take a descriptor of the caller's in its
// place (see Platform_Event_Create).
using Pcan_Light_Set_Rcv_Event_Fn = uint32_t(QOR_DRIVER_CALL*)(void* event);

// Every entry point of the light drivers, once: the table and its
// resolution are made of this list.
#define QOR_PCAN_LIGHT_ENTRY_POINTS(REQUIRED, OPTIONAL)      \
    REQUIRED(CAN_Init, Pcan_Light_Init_Fn)                 \
    REQUIRED(CAN_Close, Pcan_Light_Close_Fn)               \
    REQUIRED(CAN_Status, Pcan_Light_Status_Fn)             \
    REQUIRED(CAN_ResetClient, Pcan_Light_Reset_Client_Fn)  \
    REQUIRED(CAN_Read, Pcan_Light_Read_Fn)                 \
    REQUIRED(CAN_Write, Pcan_Light_Write_Fn)               \
    OPTIONAL(CAN_SetRcvEvent, Pcan_Light_Set_Rcv_Event_Fn)

// One loaded light-driver library: all entry points set, or none, except
// the optional CAN_SetRcvEvent (nullptr when the library has none).
QOR_DRIVER_API(Pcan_Light_Api, QOR_PCAN_LIGHT_ENTRY_POINTS);
