// qorvxl: the flasher's Vector wrapper. Seven C functions (the six the
// flasher needs and the receive notification) on top of the Vector XL
// driver library, which is loaded by file name when the first call needs
// the driver and unloaded when the last user is gone.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "can/can_interface.h"
#include "can/vector_wrapper_api.h"
#include "library_loader.h"
#include "xl_api.h"

#if defined(_WIN32)
// extern "C" keeps the exported names unmangled, and the attribute exports them from the shared
// library.
#define QORVXL_EXPORT extern "C" __declspec(dllexport)
#else
#define QORVXL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Large enough for a whole download's answers while the flasher is busy.
constexpr unsigned kRxQueueEvents = 8192;
// Events that are not received frames (chip states, transmit
// confirmations) are skipped; this bounds one CAN_Receive call.
constexpr int kReceiveSkipLimit = 64;
constexpr char kApplicationName[] = "qorflash";

// Entry points of the loaded library, set together by Load_Library; all null while nothing is
// loaded, which Status_Text uses to choose its name source.
struct Xl_Library {
    void* handle = nullptr;
    XL_Open_Driver_Fn xlOpenDriver = nullptr;
    XL_Close_Driver_Fn xlCloseDriver = nullptr;
    XL_Get_Driver_Config_Fn xlGetDriverConfig = nullptr;
    XL_Open_Port_Fn xlOpenPort = nullptr;
    XL_Close_Port_Fn xlClosePort = nullptr;
    XL_Can_Set_Channel_Bitrate_Fn xlCanSetChannelBitrate = nullptr;
    XL_Activate_Channel_Fn xlActivateChannel = nullptr;
    XL_Deactivate_Channel_Fn xlDeactivateChannel = nullptr;
    XL_Can_Transmit_Fn xlCanTransmit = nullptr;
    XL_Receive_Fn xlReceive = nullptr;
    XL_Set_Notification_Fn xlSetNotification = nullptr;
    XL_Get_Error_String_Fn xlGetErrorString = nullptr;
};

// Per open port: the channel mask CAN_Init opened it with, which CAN_Close deactivates, and the
// notification handle, fetched at most once.
struct Port_State {
    XL_Access mask = 0;
    XL_Handle notification = nullptr;
    bool notification_set = false;
};

// driver_users counts holders of the open driver, one per open port plus one during each
// configuration read; at zero the library is unloaded and xl is empty.
struct Wrapper_State {
    Xl_Library xl;
    int driver_users = 0;
    std::map<XL_Port_Handle, Port_State> ports;
};

// Shared by every exported function with no lock, so calls must not overlap.
Wrapper_State g_state;

// Writes into the caller's buffer, if any, truncated to kVectorTextSize bytes with the terminator;
// an empty message clears old text.
void Put_Text(char* text, const std::string& message) {
    if (!text) return;
    std::snprintf(text, kVectorTextSize, "%s", message.c_str());
}

// The names of the statuses the wrapper gives itself, for when the
// library that knows every name is not loaded.
const char* Own_Status_Name(XL_Status status) {
    switch (status) {
        case kXlWrongParameter: return "XL_ERR_WRONG_PARAMETER";
        case kXlInvalidPort: return "XL_ERR_INVALID_PORT";
        case kXlCannotOpenDriver: return "XL_ERR_CANNOT_OPEN_DRIVER";
        default: return nullptr;
    }
}

// Gives "call: NAME (number)"; with no library loaded, CAN_Close on an unknown port yields
// "CAN_Close: XL_ERR_INVALID_PORT (118)", and a status without a name shows "XL status".
std::string Status_Text(const char* call, XL_Status status) {
    const char* name = g_state.xl.xlGetErrorString ? g_state.xl.xlGetErrorString(status)
                                                   : Own_Status_Name(status);
    return std::string(call) + ": " + (name && *name ? name : "XL status") + " (" +
           std::to_string(status) + ")";
}

// Keeps only the first missing name, so all twelve lookups run and the error names the first
// absent one.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn& fn, std::string& missing) {
    fn = reinterpret_cast<Fn>(Loader_Symbol(library, name));
    if (!fn && missing.empty()) missing = name;
    return fn != nullptr;
}

// Loads the library and resolves every entry point together: a library
// that lacks one is not used at all.
bool Load_Library(std::string& error) {
    std::string why;
    void* h = Loader_Open(kVectorXlFile, why);
    if (!h) {
        error = std::string(kVectorXlFile) + " not found (" + why + ")";
        return false;
    }
    // Built locally so g_state.xl stays empty when any entry point is missing.
    Xl_Library xl;
    xl.handle = h;
    std::string missing;
    Resolve(h, "xlOpenDriver", xl.xlOpenDriver, missing);
    Resolve(h, "xlCloseDriver", xl.xlCloseDriver, missing);
    Resolve(h, "xlGetDriverConfig", xl.xlGetDriverConfig, missing);
    Resolve(h, "xlOpenPort", xl.xlOpenPort, missing);
    Resolve(h, "xlClosePort", xl.xlClosePort, missing);
    Resolve(h, "xlCanSetChannelBitrate", xl.xlCanSetChannelBitrate, missing);
    Resolve(h, "xlActivateChannel", xl.xlActivateChannel, missing);
    Resolve(h, "xlDeactivateChannel", xl.xlDeactivateChannel, missing);
    Resolve(h, "xlCanTransmit", xl.xlCanTransmit, missing);
    Resolve(h, "xlReceive", xl.xlReceive, missing);
    Resolve(h, "xlSetNotification", xl.xlSetNotification, missing);
    Resolve(h, "xlGetErrorString", xl.xlGetErrorString, missing);
    if (!missing.empty()) {
        Loader_Close(h);
        error = std::string(kVectorXlFile) + " has no entry point " + missing;
        return false;
    }
    g_state.xl = xl;
    return true;
}

void Unload_Library() {
    Loader_Close(g_state.xl.handle);
    // Null pointers mark the library as gone for Status_Text and the next Load_Library.
    g_state.xl = Xl_Library{};
}

// The driver is opened once for all users (configuration reads and ports).
XL_Status Driver_Acquire(std::string& error) {
    // Only the first user loads the library and opens the driver; a configuration read while a
    // port is open just raises the count.
    if (g_state.driver_users == 0) {
        if (!Load_Library(error)) return kXlCannotOpenDriver;
        XL_Status st = g_state.xl.xlOpenDriver();
        if (st != kXlSuccess) {
            // Formatted before unloading, while the library can still name the status.
            error = Status_Text("xlOpenDriver", st);
            Unload_Library();
            return st;
        }
    }
    ++g_state.driver_users;
    return kXlSuccess;
}

// Releases at zero are ignored; the last one closes the driver and unloads the library.
void Driver_Release() {
    if (g_state.driver_users <= 0) return;
    if (--g_state.driver_users > 0) return;
    g_state.xl.xlCloseDriver();
    Unload_Library();
}

// Stops at the first NUL, at from_size or at 31 characters, and zero-fills the rest, so a
// 32-character unterminated name keeps 31 and ends in NUL.
void Copy_Name(char (&to)[32], const char* from, size_t from_size) {
    size_t n = 0;
    while (n < from_size && n < sizeof to - 1 && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
    std::memset(to + n, 0, sizeof to - n);
}

// A port is valid only while CAN_Init's entry is in ports, which also means the driver is open and
// every xl pointer set.
Port_State* Find_Port(uint32_t port) {
    auto it = g_state.ports.find(static_cast<XL_Port_Handle>(port));
    return it == g_state.ports.end() ? nullptr : &it->second;
}

// The XL driver's configuration, read with the driver opened only for the
// call; nullptr, with the reason in text, when it cannot be had.
std::unique_ptr<XL_Driver_Config> Read_Driver_Config(char* text, XL_Status& st) {
    std::string error;
    st = Driver_Acquire(error);
    if (st != kXlSuccess) {
        Put_Text(text, error);
        return nullptr;
    }
    // Heap-allocated since the record is 48 + 64 × 227 = 14576 bytes; zeroed so anything the
    // driver leaves unwritten reads as zero.
    auto xl_config = std::make_unique<XL_Driver_Config>();
    std::memset(xl_config.get(), 0, sizeof(XL_Driver_Config));
    st = g_state.xl.xlGetDriverConfig(xl_config.get());
    // The status text comes from the driver: asked before it is unloaded.
    if (st != kXlSuccess) Put_Text(text, Status_Text("xlGetDriverConfig", st));
    // With no port open this unloads the library again, so each such read loads and opens the
    // driver anew.
    Driver_Release();
    return st == kXlSuccess ? std::move(xl_config) : nullptr;
}

}  // namespace

// config is written only on success; a failed read returns the driver's or the wrapper's status
// with the text Read_Driver_Config set.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Config(Vector_Config_Record* config, char* text) {
    if (!config) {
        Put_Text(text, "CAN_Config: no configuration record");
        return kXlWrongParameter;
    }
    XL_Status st = kXlSuccess;
    const auto xl_config = Read_Driver_Config(text, st);
    if (!xl_config) return st;
    Vector_Config_Record out{};
    // Channels beyond the record's kVectorMaxChannels slots are left out.
    const uint32_t count = std::min<uint32_t>(xl_config->channel_count, kVectorMaxChannels);
    out.count = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const XL_Channel_Config& c = xl_config->channel[i];
        Vector_Channel_Record& r = out.channel[i];
        r.index = c.channel_index;
        // The record has room for 32 channel bits; Vector numbers channel
        // masks by channel index, so every index below 32 fits.
        r.mask = static_cast<uint32_t>(c.channel_mask);
        Copy_Name(r.name, c.name, sizeof c.name);
        Copy_Name(r.cable, c.transceiver_name, sizeof c.transceiver_name);
        r.capabilities = c.channel_bus_capabilities;
        r.on_bus = c.is_on_bus;
        // Only CAN bus parameters carry a bit rate here; any other bus type reports 0.
        r.bitrate = c.bus_params.bus_type == kXlBusTypeCan ? c.bus_params.data.can.bit_rate : 0;
    }
    *config = out;
    Put_Text(text, "");
    return 0;
}

// *mask is zeroed first, so every failure leaves 0; an index no channel has gives
// kXlInvalidChanIndex.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Channel_Mask(uint8_t index, uint64_t* mask, char* text) {
    if (!mask) {
        Put_Text(text, "CAN_Channel_Mask: no mask");
        return kXlWrongParameter;
    }
    *mask = 0;
    XL_Status st = kXlSuccess;
    const auto xl_config = Read_Driver_Config(text, st);
    if (!xl_config) return st;
    // Searches up to the driver array's 64 entries, independent of kVectorMaxChannels.
    const uint32_t count = std::min<uint32_t>(xl_config->channel_count, kXlConfigMaxChannels);
    for (uint32_t i = 0; i < count; ++i) {
        const XL_Channel_Config& c = xl_config->channel[i];
        if (c.channel_index != index) continue;
        *mask = c.channel_mask;
        Put_Text(text, "");
        return 0;
    }
    Put_Text(text, "no channel of index " + std::to_string(index));
    return kXlInvalidChanIndex;
}

// On success the port keeps its driver use until CAN_Close; any later failure closes the port and
// releases the use.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Init(uint32_t bitrate, uint64_t mask, uint32_t* port,
                                               char* text) {
    std::string error;
    if (!port || mask == 0) {
        Put_Text(text, "CAN_Init: no channel mask or port");
        return kXlWrongParameter;
    }
    XL_Status st = Driver_Acquire(error);
    if (st != kXlSuccess) {
        Put_Text(text, error);
        return st;
    }
    const Xl_Library& xl = g_state.xl;
    XL_Port_Handle handle = kXlNoPort;
    // In and out: after xlOpenPort it holds the channels this application may configure.
    XL_Access permission = mask;
    // xlOpenPort takes a non-const char*, hence the writable copy, terminator included.
    char name[sizeof kApplicationName];
    std::memcpy(name, kApplicationName, sizeof name);
    st = xl.xlOpenPort(&handle, name, mask, &permission, kRxQueueEvents, kXlInterfaceVersion,
                       kXlBusTypeCan);
    // A success with no handle counts as kXlInvalidPort.
    if (st != kXlSuccess || handle == kXlNoPort) {
        Put_Text(text, Status_Text("xlOpenPort", st != kXlSuccess ? st : kXlInvalidPort));
        if (st == kXlSuccess) st = kXlInvalidPort;
        Driver_Release();
        return st;
    }
    std::string notice;
    const char* failed_call = nullptr;
    // Init access on any channel of mask is enough; the bit rate is then set for the whole mask.
    if (permission & mask) {
        st = xl.xlCanSetChannelBitrate(handle, mask, bitrate);
        if (st != kXlSuccess) failed_call = "xlCanSetChannelBitrate";
    } else {
        // Another application holds the channel's init access: it keeps
        // the bit rate that application set.
        notice = "No init access: the channel keeps the bit rate set by another application.";
    }
    if (!failed_call) {
        st = xl.xlActivateChannel(handle, mask, kXlBusTypeCan, kXlActivateResetClock);
        if (st != kXlSuccess) failed_call = "xlActivateChannel";
    }
    if (failed_call) {
        Put_Text(text, Status_Text(failed_call, st));
        xl.xlClosePort(handle);
        Driver_Release();
        return st;
    }
    // Recorded only after every step succeeded, so Find_Port never sees a half-opened port.
    g_state.ports[handle] = Port_State{mask, nullptr, false};
    *port = static_cast<uint32_t>(handle);
    Put_Text(text, notice);
    return 0;
}

// The mask is not checked against the port's; a failed bit-rate change is reported ahead of a
// failed reactivation.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Baudrate(uint32_t port, uint64_t mask, uint32_t bitrate,
                                                   char* text) {
    if (!Find_Port(port)) {
        Put_Text(text, Status_Text("CAN_Baudrate", kXlInvalidPort));
        return kXlInvalidPort;
    }
    const Xl_Library& xl = g_state.xl;
    const XL_Port_Handle handle = static_cast<XL_Port_Handle>(port);
    // The bit rate is changed off the bus; the channel goes back on the bus
    // whatever the outcome, so a refused change leaves it as it was.
    xl.xlDeactivateChannel(handle, mask);
    XL_Status st = xl.xlCanSetChannelBitrate(handle, mask, bitrate);
    XL_Status on = xl.xlActivateChannel(handle, mask, kXlBusTypeCan, kXlActivateResetClock);
    if (st != kXlSuccess) {
        Put_Text(text, Status_Text("xlCanSetChannelBitrate", st));
        return st;
    }
    if (on != kXlSuccess) {
        Put_Text(text, Status_Text("xlActivateChannel", on));
        return on;
    }
    Put_Text(text, "");
    return 0;
}

// Bit 0x02 of MSGTYPE selects a 29-bit identifier and bit 0x01 a remote frame; LEN above 8 or,
// e.g., ID 0x800 without bit 0x02 gives kXlWrongParameter.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Send(uint32_t port, uint64_t mask, CAN_Frame* frame,
                                               char* text) {
    if (!Find_Port(port)) {
        Put_Text(text, Status_Text("CAN_Send", kXlInvalidPort));
        return kXlInvalidPort;
    }
    if (!frame || frame->LEN > 8) {
        Put_Text(text, Status_Text("CAN_Send", kXlWrongParameter));
        return kXlWrongParameter;
    }
    const bool extended = (frame->MSGTYPE & 0x02) != 0;
    // An identifier too wide for its type is refused: cut to its low bits it
    // would be another frame.
    if (frame->ID > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
        Put_Text(text, Status_Text("CAN_Send", kXlWrongParameter));
        return kXlWrongParameter;
    }
    XL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = kXlTransmitMsg;
    // The top bit marks an extended identifier: ID 0x123 with bit 0x02 goes out as 0x80000123.
    ev.tag_data.msg.id = extended ? frame->ID | kXlCanExtMsgId : frame->ID;
    ev.tag_data.msg.flags = (frame->MSGTYPE & 0x01) ? kXlCanMsgFlagRemoteFrame : 0;
    ev.tag_data.msg.dlc = frame->LEN;
    // All 8 data bytes are copied whatever LEN is; dlc carries the length.
    std::memcpy(ev.tag_data.msg.data, frame->DATA, sizeof frame->DATA);
    unsigned int count = 1;
    XL_Status st = g_state.xl.xlCanTransmit(static_cast<XL_Port_Handle>(port), mask, &count, &ev);
    // A success that took no message is returned as a full queue.
    if (st == kXlSuccess && count != 1) st = kXlQueueIsFull;
    Put_Text(text, st == kXlSuccess ? "" : Status_Text("xlCanTransmit", st));
    return st;
}

// mask is unused: xlReceive reads the port's whole queue.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Receive(uint32_t port, uint64_t mask, CAN_Frame* frame,
                                                  char* text) {
    (void)mask;
    if (!Find_Port(port)) {
        Put_Text(text, Status_Text("CAN_Receive", kXlInvalidPort));
        return kXlInvalidPort;
    }
    if (!frame) {
        Put_Text(text, Status_Text("CAN_Receive", kXlWrongParameter));
        return kXlWrongParameter;
    }
    // Up to 64 events are read per call; if all are skipped the call reports an empty queue and
    // the next call continues with the rest.
    for (int round = 0; round < kReceiveSkipLimit; ++round) {
        XL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        unsigned int count = 1;
        XL_Status st = g_state.xl.xlReceive(static_cast<XL_Port_Handle>(port), &count, &ev);
        // Emptiness can come as its own status or as success with no event.
        if (st == kXlQueueIsEmpty || (st == kXlSuccess && count == 0)) break;
        if (st != kXlSuccess) {
            Put_Text(text, Status_Text("xlReceive", st));
            return st;
        }
        const XL_Can_Msg& m = ev.tag_data.msg;
        // Chip states, transmit events and frames flagged as error frame, transmit completion or
        // transmit request are skipped.
        if (ev.tag != kXlReceiveMsg ||
            (m.flags & (kXlCanMsgFlagErrorFrame | kXlCanMsgFlagTxCompleted |
                        kXlCanMsgFlagTxRequest)) != 0)
            continue;
        const bool extended = (m.id & kXlCanExtMsgId) != 0;
        CAN_Frame out;
        // Masking drops the flag bit: 0x80000123 becomes ID 0x123 with MSGTYPE bit 0x02.
        out.ID = extended ? m.id & 0x1FFFFFFFu : m.id & 0x7FFu;
        out.MSGTYPE = static_cast<uint8_t>((extended ? 0x02 : 0x00) |
                                           ((m.flags & kXlCanMsgFlagRemoteFrame) ? 0x01 : 0x00));
        // dlc is 16 bits wide, so it is clamped to the 8 bytes the frame holds.
        out.LEN = static_cast<uint8_t>(std::min<uint16_t>(m.dlc, 8));
        std::memcpy(out.DATA, m.data, sizeof out.DATA);
        *frame = out;
        Put_Text(text, "");
        return 0;
    }
    Put_Text(text, "");
    return kVectorQueueEmpty;
}

// The port is forgotten and its driver use released even when xlClosePort fails, so the last close
// unloads the library.
QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Close(uint32_t port, char* text) {
    Port_State* p = Find_Port(port);
    if (!p) {
        Put_Text(text, Status_Text("CAN_Close", kXlInvalidPort));
        return kXlInvalidPort;
    }
    const XL_Port_Handle handle = static_cast<XL_Port_Handle>(port);
    g_state.xl.xlDeactivateChannel(handle, p->mask);
    XL_Status st = g_state.xl.xlClosePort(handle);
    g_state.ports.erase(handle);
    Put_Text(text, st == kXlSuccess ? "" : Status_Text("xlClosePort", st));
    Driver_Release();
    return st;
}

QORVXL_EXPORT int16_t QOR_DRIVER_CALL CAN_Notification(uint32_t port, void** handle, char* text) {
    Port_State* p = Find_Port(port);
    if (!p || !handle) {
        Put_Text(text, Status_Text("CAN_Notification", p ? kXlWrongParameter : kXlInvalidPort));
        return p ? kXlWrongParameter : kXlInvalidPort;
    }
    // The driver is asked only once per port; later calls return the same handle, and a failed
    // request is asked again next time.
    if (!p->notification_set) {
        XL_Handle h = nullptr;
        XL_Status st = g_state.xl.xlSetNotification(static_cast<XL_Port_Handle>(port), &h, 1);
        if (st != kXlSuccess) {
            Put_Text(text, Status_Text("xlSetNotification", st));
            return st;
        }
        p->notification = h;
        p->notification_set = true;
    }
    *handle = p->notification;
    Put_Text(text, "");
    return 0;
}
