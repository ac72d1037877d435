// A stand-in for one of PEAK's light drivers (PCAN-USB or PCAN-PCI; the
// build compiles this file once for each, with STANDIN_SETTINGS naming the
// prefix of its settings) that puts its one channel on the qorsim bus
// (QORSIM, HOST:PORT, default 127.0.0.1:29536). With no settings the
// interface is present.
//
// Settings, read from the environment at every call (PREFIX is
// QORSIM_PCAN_USB_ or QORSIM_PCAN_PCI_):
//   PREFIX PRESENT = 0     the interface is missing: CAN_Init answers 100h
//                          and CAN_Status 10000h
//   PREFIX <CALL> = code   that call returns the code at once, doing nothing,
//                          for CALL = INIT, CLOSE, STATUS, RESETCLIENT, READ,
//                          WRITE, SETRCVEVENT (STATUS: the status of an
//                          initialised channel)
//
// CAN_SetRcvEvent takes the caller's event object on Windows and a
// descriptor of the caller's on Linux (made a duplicate of the link's
// receive descriptor). Built with STANDIN_NO_RECEIVE_EVENT the library has
// no such entry point, as older versions of the drivers.
//
// Only what the flasher relies on is modelled: the entry points, their
// argument widths and the codes below.

#include <cstdint>
#include <cstring>
#include <string>

#include "standin_abi.h"
#include "peak_records.h"
#include "standin_bus.h"
#include "standin_faults.h"

#ifndef STANDIN_SETTINGS
#error "STANDIN_SETTINGS must name the settings prefix"
#endif

namespace {

using Frame = Peak_Frame;

constexpr uint32_t kOk = 0;
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kNoHardware = 0x100;
constexpr uint32_t kInvalidClient = 0x1C00;
constexpr uint32_t kWrongParameter = 0x4000;
constexpr uint32_t kBusyOrMissing = 0x10000;

struct Driver_State {
    bool initialized = false;
    Standin_Bus_Link bus;
};

Driver_State g_driver;

bool Fault(const char* call, uint32_t& code) {
    int64_t value = 0;
    if (!Standin_Env_Number(std::string(STANDIN_SETTINGS) + call, value)) return false;
    code = static_cast<uint32_t>(value);
    return true;
}

bool Present() {
    int64_t value = 1;
    Standin_Env_Number(std::string(STANDIN_SETTINGS) + "PRESENT", value);
    return value != 0;
}

void Uninitialize() {
    g_driver.bus.Close();
    g_driver.initialized = false;
}

}  // namespace

// A second CAN_Init replaces the first, as with the real driver.
STANDIN_API uint32_t STANDIN_CALL CAN_Init(uint16_t btr0btr1, int32_t msg_type) {
    (void)msg_type;
    uint32_t code = 0;
    if (Fault("INIT", code)) return code;
    Uninitialize();
    if (!Present()) return kNoHardware;
    // An unreachable qorsim is an interface that is not plugged in.
    if (!g_driver.bus.Open_Raw("can0", Standin_Bitrate_Of_Btr(btr0btr1))) return kNoHardware;
    g_driver.initialized = true;
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Close() {
    uint32_t code = 0;
    if (Fault("CLOSE", code)) return code;
    Uninitialize();
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Status() {
    if (!g_driver.initialized) return kBusyOrMissing;
    uint32_t code = 0;
    if (Fault("STATUS", code)) return code;
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_ResetClient() {
    uint32_t code = 0;
    if (Fault("RESETCLIENT", code)) return code;
    if (!g_driver.initialized) return kInvalidClient;
    g_driver.bus.Pump();
    g_driver.bus.Clear_Queue();
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Read(Frame* frame) {
    uint32_t code = 0;
    if (Fault("READ", code)) return code;
    if (!g_driver.initialized) return kInvalidClient;
    if (!frame) return kWrongParameter;
    g_driver.bus.Pump();
    Standin_Frame f;
    const bool got = g_driver.bus.Pop(f);
    g_driver.bus.Note_Read(got);
    if (!got) return kQueueEmpty;
    *frame = Frame{};
    frame->id = f.id;
    frame->type = f.extended ? 2 : 0;
    frame->len = f.len;
    std::memcpy(frame->data, f.data, sizeof f.data);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Write(Frame* frame) {
    uint32_t code = 0;
    if (Fault("WRITE", code)) return code;
    if (!g_driver.initialized) return kInvalidClient;
    if (!frame || frame->len > 8 || (frame->type != 0 && frame->type != 2)) return kWrongParameter;
    Standin_Frame f;
    f.id = frame->id;
    f.extended = frame->type == 2;
    f.len = frame->len;
    std::memcpy(f.data, frame->data, sizeof f.data);
    if (!g_driver.bus.Send_Frame(f)) return kInvalidClient;
    return kOk;
}

#if !defined(STANDIN_NO_RECEIVE_EVENT)
// The event is forgotten when the channel is closed or initialised again.
STANDIN_API uint32_t STANDIN_CALL CAN_SetRcvEvent(void* event) {
    uint32_t code = 0;
    if (Fault("SETRCVEVENT", code)) return code;
    if (!g_driver.initialized) return kInvalidClient;
    return g_driver.bus.Set_Receive_Event(event) ? kOk : kWrongParameter;
}
#endif
