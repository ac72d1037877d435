// A stand-in for the Vector XL driver library that puts its channels on the
// qorsim bus. The channel list and the faults come from the file named by
// QORSIM_VXL (see vxl_setup.h); each activated port joins qorsim at QORSIM
// with a connection of its own.
//
// Modelled: the calls qorvxl makes, with the library's argument widths and
// status codes. A port holds one channel. A port without init access (the
// channel is on the bus for another application) may not set the bit rate
// and runs at the channel's configured rate.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "standin_bus.h"
#include "vxl_setup.h"
#include "xl_api.h"

namespace {

struct Port {
    Vxl_Channel channel;
    bool init_access = false;
    uint32_t bitrate = 0;  // set by xlCanSetChannelBitrate; 0 = the channel's
    bool active = false;
    Standin_Bus_Link bus;
#if defined(_WIN32)
    // The notification event, made at the first xlSetNotification; the
    // driver's own, as Vector's is, so it goes with the port.
    void* notification = nullptr;

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() {
        bus.Close();
        Standin_Event_Close(notification);
    }
#endif
};

struct Driver {
    int users = 0;
    Vxl_Setup setup;
    XL_Port_Handle next_port = 0;
    std::map<XL_Port_Handle, Port> ports;
};

Driver g_driver;

Port* Find_Port(XL_Port_Handle handle) {
    auto it = g_driver.ports.find(handle);
    return it == g_driver.ports.end() ? nullptr : &it->second;
}

void Copy_Text(char (&to)[32], const std::string& from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.data(), std::min(from.size(), sizeof to - 1));
}

uint32_t Rate_Of(const Port& p) {
    return p.init_access && p.bitrate ? p.bitrate : p.channel.bitrate;
}

uint64_t Now_Ns() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Status_Name {
    XL_Status status;
    const char* name;
};

constexpr Status_Name kStatusNames[] = {
    {kXlSuccess, "XL_SUCCESS"},
    {kXlQueueIsEmpty, "XL_ERR_QUEUE_IS_EMPTY"},
    {kXlQueueIsFull, "XL_ERR_QUEUE_IS_FULL"},
    {kXlWrongParameter, "XL_ERR_WRONG_PARAMETER"},
    {kXlInvalidChanIndex, "XL_ERR_INVALID_CHAN_INDEX"},
    {kXlInvalidAccess, "XL_ERR_INVALID_ACCESS"},
    {kXlPortIsOffline, "XL_ERR_PORT_IS_OFFLINE"},
    {kXlNotImplemented, "XL_ERR_NOT_IMPLEMENTED"},
    {kXlInvalidPort, "XL_ERR_INVALID_PORT"},
    {kXlHwNotPresent, "XL_ERR_HW_NOT_PRESENT"},
    {kXlCannotOpenDriver, "XL_ERR_CANNOT_OPEN_DRIVER"},
    {kXlWrongBusType, "XL_ERR_WRONG_BUS_TYPE"},
    {kXlError, "XL_ERROR"},
};

}  // namespace

STANDIN_API XL_Status STANDIN_CALL xlOpenDriver() {
    if (g_driver.users == 0) {
        std::string error;
        if (!Vxl_Setup_Load(g_driver.setup, error)) {
            std::fprintf(stderr, "vxlapi stand-in: %s\n", error.c_str());
            return kXlCannotOpenDriver;
        }
    }
    if (g_driver.setup.open_driver != 0) return g_driver.setup.open_driver;
    ++g_driver.users;
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlCloseDriver() {
    if (g_driver.users == 0) return kXlCannotOpenDriver;
    if (--g_driver.users == 0) g_driver.ports.clear();
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlGetDriverConfig(XL_Driver_Config* config) {
    if (g_driver.users == 0) return kXlCannotOpenDriver;
    if (!config) return kXlWrongParameter;
    if (g_driver.setup.driver_config != 0) return g_driver.setup.driver_config;
    std::memset(config, 0, sizeof *config);
    config->dll_version = 0x0B000000;
    const auto& channels = g_driver.setup.channels;
    const size_t count = std::min<size_t>(channels.size(), kXlConfigMaxChannels);
    config->channel_count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        const Vxl_Channel& c = channels[i];
        XL_Channel_Config& out = config->channel[i];
        Copy_Text(out.name, c.name);
        Copy_Text(out.transceiver_name, c.cable);
        out.channel_index = c.index;
        out.channel_mask = c.mask;
        out.channel_bus_capabilities = c.can ? (kXlBusCompatibleCan | kXlBusActiveCapCan) : 0;
        out.is_on_bus = c.on_bus ? 1 : 0;
        out.connected_bus_type = c.on_bus ? kXlBusTypeCan : 0;
        out.bus_params.bus_type = c.can ? kXlBusTypeCan : 0;
        out.bus_params.data.can.bit_rate = c.bitrate;
    }
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlOpenPort(XL_Port_Handle* port, char* user_name,
                                              XL_Access access_mask,
                                              XL_Access* permission_mask,
                                              unsigned int rx_queue_size,
                                              unsigned int interface_version,
                                              unsigned int bus_type) {
    (void)user_name;
    (void)rx_queue_size;
    (void)interface_version;
    if (g_driver.users == 0) return kXlCannotOpenDriver;
    if (!port || access_mask == 0) return kXlWrongParameter;
    *port = kXlNoPort;
    if (g_driver.setup.open_port != 0) return g_driver.setup.open_port;
    const Vxl_Channel* found = nullptr;
    for (const Vxl_Channel& c : g_driver.setup.channels)
        if (c.mask & access_mask) {
            found = &c;
            break;
        }
    if (!found) return kXlInvalidAccess;
    if (bus_type != kXlBusTypeCan || !found->can) return kXlWrongBusType;
    const XL_Port_Handle handle = g_driver.next_port++;
    Port& p = g_driver.ports[handle];
    p.channel = *found;
    // The caller asks for init access through the permission mask.
    const XL_Access wanted = permission_mask ? *permission_mask : 0;
    p.init_access = found->init_access && (wanted & found->mask) != 0;
    if (permission_mask) *permission_mask = p.init_access ? found->mask : 0;
    *port = handle;
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlClosePort(XL_Port_Handle port) {
    if (!Find_Port(port)) return kXlInvalidPort;
    g_driver.ports.erase(port);
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlCanSetChannelBitrate(XL_Port_Handle port,
                                                          XL_Access access_mask,
                                                          uint32_t bitrate) {
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if ((access_mask & p->channel.mask) == 0) return kXlInvalidAccess;
    if (g_driver.setup.set_bitrate != 0) return g_driver.setup.set_bitrate;
    if (!p->init_access) return kXlInvalidAccess;
    if (bitrate == 0 || bitrate > 1000000) return kXlWrongParameter;
    p->bitrate = bitrate;
    std::string body;
    if (p->active && !p->bus.Request("< bitrate " + std::to_string(bitrate) + " >", "ok", body))
        return kXlHwNotPresent;
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlActivateChannel(XL_Port_Handle port,
                                                     XL_Access access_mask,
                                                     unsigned int bus_type,
                                                     unsigned int flags) {
    (void)flags;
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if ((access_mask & p->channel.mask) == 0) return kXlInvalidAccess;
    if (bus_type != kXlBusTypeCan) return kXlWrongBusType;
    if (g_driver.setup.activate != 0) return g_driver.setup.activate;
    if (p->active) return kXlSuccess;
    // The connection lives from the first activation to the port's close,
    // so that the notification descriptor stays valid.
    std::string body;
    const std::string rate = std::to_string(Rate_Of(*p));
    if (p->bus.Connected() ? !p->bus.Request("< bitrate " + rate + " >", "ok", body)
                           : !p->bus.Open_Raw("can0", Rate_Of(*p)))
        return kXlHwNotPresent;
#if defined(_WIN32)
    // A connection made again keeps the port's notification.
    if (p->notification && p->bus.Receive_Event() != p->notification &&
        !p->bus.Set_Receive_Event(p->notification))
        return kXlHwNotPresent;
#endif
    p->bus.Pump();
    p->bus.Clear_Queue();
    p->active = true;
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlDeactivateChannel(XL_Port_Handle port,
                                                       XL_Access access_mask) {
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if ((access_mask & p->channel.mask) == 0) return kXlInvalidAccess;
    p->active = false;
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlCanTransmit(XL_Port_Handle port, XL_Access access_mask,
                                                 unsigned int* message_count,
                                                 void* messages) {
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if (!message_count || !messages) return kXlWrongParameter;
    if ((access_mask & p->channel.mask) == 0) return kXlInvalidAccess;
    const unsigned int wanted = *message_count;
    *message_count = 0;
    if (!p->active) return kXlPortIsOffline;
    if (g_driver.setup.transmit != 0) return g_driver.setup.transmit;
    const XL_Event* events = static_cast<const XL_Event*>(messages);
    for (unsigned int i = 0; i < wanted; ++i) {
        const XL_Event& ev = events[i];
        if (ev.tag != kXlTransmitMsg || ev.tag_data.msg.dlc > 8) return kXlWrongParameter;
        // The bus carries data frames only; a remote request is refused
        // rather than sent as something else.
        if (ev.tag_data.msg.flags & kXlCanMsgFlagRemoteFrame) return kXlNotImplemented;
        Standin_Frame f;
        f.extended = (ev.tag_data.msg.id & kXlCanExtMsgId) != 0;
        f.id = ev.tag_data.msg.id & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
        f.len = static_cast<uint8_t>(ev.tag_data.msg.dlc);
        std::memcpy(f.data, ev.tag_data.msg.data, sizeof f.data);
        if (!p->bus.Send_Frame(f)) return kXlHwNotPresent;
        ++*message_count;
    }
    return kXlSuccess;
}

STANDIN_API XL_Status STANDIN_CALL xlReceive(XL_Port_Handle port, unsigned int* event_count,
                                             XL_Event* events) {
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if (!event_count || !events) return kXlWrongParameter;
    const unsigned int room = *event_count;
    *event_count = 0;
    if (g_driver.setup.receive != 0) return g_driver.setup.receive;
    p->bus.Pump();
    if (!p->active) p->bus.Clear_Queue();
    Standin_Frame f;
    while (*event_count < room && p->bus.Pop(f)) {
        XL_Event& ev = events[*event_count];
        std::memset(&ev, 0, sizeof ev);
        ev.tag = kXlReceiveMsg;
        ev.chan_index = p->channel.index;
        ev.port_handle = static_cast<uint16_t>(port);
        ev.time_stamp = Now_Ns();
        ev.tag_data.msg.id = f.extended ? f.id | kXlCanExtMsgId : f.id;
        ev.tag_data.msg.dlc = f.len;
        std::memcpy(ev.tag_data.msg.data, f.data, sizeof f.data);
        ++*event_count;
    }
    p->bus.Note_Read(*event_count > 0);
    return *event_count ? kXlSuccess : kXlQueueIsEmpty;
}

STANDIN_API XL_Status STANDIN_CALL xlSetNotification(XL_Port_Handle port, XL_Handle* handle,
                                                     int queue_level) {
    Port* p = Find_Port(port);
    if (!p) return kXlInvalidPort;
    if (!handle || queue_level < 1) return kXlWrongParameter;
#if defined(_WIN32)
    // An event object that is set while frames wait for xlReceive, those
    // already taken off the connection included; it exists once the channel
    // has been activated and stays the same until the port is closed.
    if (!p->bus.Connected()) return kXlPortIsOffline;
    if (!p->notification) {
        void* event = Standin_Event_Create();
        if (!event || !p->bus.Set_Receive_Event(event)) {
            Standin_Event_Close(event);
            return kXlHwNotPresent;
        }
        p->notification = event;
    }
    *handle = reinterpret_cast<XL_Handle>(p->notification);
    return kXlSuccess;
#else
    // A descriptor that is readable while frames wait for xlReceive, those
    // already taken off the connection included; it exists once the channel
    // has been activated and stays the same until the port is closed.
    if (!p->bus.Connected()) return kXlPortIsOffline;
    const int fd = p->bus.Receive_Event();
    if (fd < 0) return kXlHwNotPresent;
    *handle = reinterpret_cast<XL_Handle>(static_cast<intptr_t>(fd));
    return kXlSuccess;
#endif
}

STANDIN_API const char* STANDIN_CALL xlGetErrorString(XL_Status status) {
    for (const Status_Name& s : kStatusNames)
        if (s.status == status) return s.name;
    return "XL_ERROR_UNKNOWN";
}
