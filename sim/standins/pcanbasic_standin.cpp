// A stand-in for the PCAN-Basic driver library that puts its channels on the
// qorsim bus. It joins qorsim at QORSIM (HOST:PORT, default
// 127.0.0.1:29536) and takes its channel inventory from there, so tests can
// drive every answer a real adapter gives.
//
// Only what the flasher relies on is modelled: the entry points, their
// argument widths, the status codes below and the error texts in English
// (language 09h) and German (07h).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <deque>

#include "bus/pcanbasic_inventory.h"
#include "peak_records.h"
#include "standin_bus.h"
#include "standin_faults.h"


namespace {

using Frame = Peak_Frame;

using Timestamp = Peak_Timestamp;

constexpr uint32_t kOk = 0;
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kIllegalHardware = 0x1400;
constexpr uint32_t kIllegalParameter = 0x4000;
constexpr uint32_t kNotInitialized = 0x4000000;
constexpr uint32_t kIllegalOperation = 0x8000000;
constexpr uint8_t kReceiveEvent = 3;
constexpr uint8_t kChannelCondition = 13;

struct Channel {
    bool initialized = false;
    uint16_t bit_timing = 0;
    uint16_t last_bit_timing = 0;  // of an earlier initialisation, 0 = none
    PCANBasic_Inventory_Entry entry;
    Standin_Bus_Link bus;
    // CAN_Read calls since the initialisation that gave a frame and that
    // found the queue empty: a caller that waits on the receive event makes
    // few empty ones, one that polls makes many.
    uint64_t reads_with_frame = 0;
    uint64_t reads_empty = 0;
    // Frames written but not on the bus yet, with the time they go out.
    struct Queued {
        Standin_Frame frame;
        std::chrono::steady_clock::time_point due;
    };
    std::deque<Queued> transmit;
};

std::map<uint16_t, Channel> g_channels;

bool Fetch_Inventory(std::vector<PCANBasic_Inventory_Entry>& out) {
    std::string body;
    if (!Standin_Bus_Query("< pcanbasic inventory >", "pcanbasic", body)) return false;
    const std::string prefix = " pcanbasic inventory";
    if (body.rfind(prefix, 0) != 0) return false;
    return PCANBasic_Inventory_Parse(body.substr(prefix.size()), out);
}

bool Find_Entry(uint16_t handle, PCANBasic_Inventory_Entry& entry, bool& reachable) {
    std::vector<PCANBasic_Inventory_Entry> inv;
    reachable = Fetch_Inventory(inv);
    for (const auto& e : inv)
        if (e.handle == handle) {
            entry = e;
            return true;
        }
    return false;
}

Channel* Initialized(uint16_t handle) {
    auto it = g_channels.find(handle);
    return it != g_channels.end() && it->second.initialized ? &it->second : nullptr;
}

// QOR_STANDIN_TRACE names a file that gets one line per opening and closing
// of a channel, so a test can see that a run closed what it opened, and what
// happened to its receive event and its reads in between.
void Trace(const char* call, uint16_t handle, const std::string& detail = "") {
    const char* path = std::getenv("QOR_STANDIN_TRACE");
    if (!path || !*path) return;
    // Binary: the same bytes on every platform.
    if (FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%s %X%s\n", call, handle, detail.c_str());
        std::fclose(f);
    }
}

// QORSIM_PCANBASIC_TX_DELAY_MS > 0 gives the channel a transmit queue as an
// adapter on a slow bus has: a written frame reaches the bus that many
// milliseconds later (at the next call on the channel), and an
// uninitialisation or reset drops what is still queued, as the driver does.
int64_t Transmit_Delay_Ms() {
    int64_t ms = 0;
    return Standin_Env_Number("QORSIM_PCANBASIC_TX_DELAY_MS", ms) && ms > 0 ? ms : 0;
}

// Puts every frame whose time has come on the bus. false when the bus
// connection is gone.
bool Transmit_Due(Channel& ch) {
    const auto now = std::chrono::steady_clock::now();
    while (!ch.transmit.empty() && ch.transmit.front().due <= now) {
        if (!ch.bus.Send_Frame(ch.transmit.front().frame)) return false;
        ch.transmit.pop_front();
    }
    return true;
}

void Drop_Transmit_Queue(uint16_t handle, Channel& ch) {
    Transmit_Due(ch);
    if (!ch.transmit.empty())
        Trace("CAN_Write", handle, " dropped " + std::to_string(ch.transmit.size()));
    ch.transmit.clear();
}

void Uninitialize(uint16_t handle, Channel& ch) {
    Drop_Transmit_Queue(handle, ch);
    Trace("CAN_Read", handle,
          " frames " + std::to_string(ch.reads_with_frame) + " empty " + std::to_string(ch.reads_empty));
    ch.bus.Close();
    ch.initialized = false;
    Trace("CAN_Uninitialize", handle);
}

// Whether the channel's connection to qorsim is gone: its adapter is
// unplugged. PEAK's library then answers every call on the initialised
// channel with "illegal hardware" until it is uninitialised.
bool Unplugged(Channel& ch) {
    ch.bus.Pump();
    return !ch.bus.Connected();
}

struct Text_Row {
    uint32_t code;
    const char* english;
    const char* german;
};

constexpr Text_Row kTexts[] = {
    {0x0, "No error", "Kein Fehler"},
    {0x1, "Transmit buffer in CAN controller is full", "Sendepuffer im CAN-Controller ist voll"},
    {0x4, "Bus error: an error counter reached the 'light' limit",
     "Busfehler: ein Fehlerzähler hat die Warnschwelle erreicht"},
    {0x8, "Bus error: an error counter reached the 'heavy' limit",
     "Busfehler: ein Fehlerzähler hat die Passivschwelle erreicht"},
    {0x10, "Bus error: the CAN controller is in bus-off state",
     "Busfehler: der CAN-Controller ist im Zustand Bus-Off"},
    {0x20, "Receive queue is empty", "Die Empfangswarteschlange ist leer"},
    {0x800, "The channel's net is in use by another client",
     "Das Netz des Kanals wird von einem anderen Client benutzt"},
    {0x1400, "Hardware handle is invalid", "Die Hardware-Kennung ist ungültig"},
    {0x4000, "Invalid parameter", "Ungültiger Parameter"},
    {0x4000000, "Channel is not initialized", "Der Kanal ist nicht initialisiert"},
};

}  // namespace

STANDIN_API uint32_t STANDIN_CALL CAN_Initialize(uint16_t channel, uint16_t btr0btr1, uint8_t hw_type,
                                                 uint32_t io_port, uint16_t interrupt) {
    (void)hw_type;
    (void)io_port;
    (void)interrupt;
    if (Initialized(channel)) return kNotInitialized;
    PCANBasic_Inventory_Entry entry;
    bool reachable = false;
    if (!Find_Entry(channel, entry, reachable)) return kIllegalHardware;
    if (entry.condition != 1) return kNotInitialized;  // held by another program
    Channel& ch = g_channels[channel];
    uint32_t result = entry.init_result;
    if (ch.last_bit_timing != 0 && ch.last_bit_timing != btr0btr1) result = entry.rate_change_result;
    if (result != 0 && (result & 0x1C) == 0) return result;
    if (!ch.bus.Open_Raw("can0", Standin_Bitrate_Of_Btr(btr0btr1))) return kIllegalHardware;
    ch.entry = entry;
    ch.reads_with_frame = 0;
    ch.reads_empty = 0;
    ch.initialized = true;
    ch.bit_timing = btr0btr1;
    ch.last_bit_timing = btr0btr1;
    Trace("CAN_Initialize", channel);
    return result;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Uninitialize(uint16_t channel) {
    if (channel == 0) {
        for (auto& [h, ch] : g_channels)
            if (ch.initialized) Uninitialize(h, ch);
        return kOk;
    }
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    Uninitialize(channel, *ch);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_GetStatus(uint16_t channel) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    if (!Transmit_Due(*ch) || Unplugged(*ch)) return kIllegalHardware;
    return ch->entry.status;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Read(uint16_t channel, Frame* frame, Timestamp* timestamp) {
    Channel* ch = Initialized(channel);
    if (!ch || !frame) return ch ? kIllegalParameter : kNotInitialized;
    const bool sent = Transmit_Due(*ch);
    ch->bus.Pump();
    Standin_Frame f;
    if (!ch->bus.Pop(f)) {
        if (!sent || !ch->bus.Connected()) return kIllegalHardware;
        ++ch->reads_empty;
        return kQueueEmpty;
    }
    ++ch->reads_with_frame;
    *frame = Frame{};
    frame->id = f.id;
    frame->type = f.extended ? 2 : 0;
    frame->len = f.len;
    std::memcpy(frame->data, f.data, sizeof f.data);
    if (timestamp) {
        using namespace std::chrono;
        uint64_t us = static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
        timestamp->millis = static_cast<uint32_t>(us / 1000);
        timestamp->millis_overflow = static_cast<uint16_t>((us / 1000) >> 32);
        timestamp->micros = static_cast<uint16_t>(us % 1000);
    }
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Write(uint16_t channel, Frame* frame) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    if (!frame || frame->len > 8 || (frame->type != 0 && frame->type != 2)) return kIllegalParameter;
    if (ch->entry.write_result != 0) return ch->entry.write_result;
    Standin_Frame f;
    f.id = frame->id;
    f.extended = frame->type == 2;
    f.len = frame->len;
    std::memcpy(f.data, frame->data, sizeof f.data);
    if (const int64_t delay = Transmit_Delay_Ms()) {
        if (!Transmit_Due(*ch) || Unplugged(*ch)) return kIllegalHardware;
        ch->transmit.push_back({f, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay)});
        return kOk;
    }
    if (Unplugged(*ch) || !ch->bus.Send_Frame(f)) return kIllegalHardware;
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Reset(uint16_t channel) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    if (Unplugged(*ch)) {
        ch->transmit.clear();
        return kIllegalHardware;
    }
    Drop_Transmit_Queue(channel, *ch);
    ch->bus.Pump();
    ch->bus.Clear_Queue();
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_GetValue(uint16_t channel, uint8_t parameter, void* buffer,
                                               uint32_t length) {
#if defined(_WIN32)
    if (parameter == kReceiveEvent) {
        // The event object the caller handed over, 0 when none.
        Channel* ch = Initialized(channel);
        if (!ch) return kNotInitialized;
        if (!buffer || length < sizeof(void*)) return kIllegalParameter;
        void* event = ch->bus.Receive_Event();
        std::memcpy(buffer, &event, sizeof event);
        return kOk;
    }
#else
    if (parameter == kReceiveEvent) {
        // As PEAK's Linux library: a descriptor that is readable while the
        // channel's receive queue holds frames.
        Channel* ch = Initialized(channel);
        if (!ch) return kNotInitialized;
        if (!buffer || length < sizeof(int)) return kIllegalParameter;
        const int fd = ch->bus.Receive_Event();
        if (fd < 0) return kNotInitialized;
        std::memcpy(buffer, &fd, sizeof fd);
        return kOk;
    }
#endif
    if (parameter != kChannelCondition || !buffer || length < 4) return kIllegalParameter;
    uint32_t condition = 0;
    PCANBasic_Inventory_Entry entry;
    bool reachable = false;
    if (Initialized(channel)) condition = 2;  // this process holds it
    else if (Find_Entry(channel, entry, reachable)) condition = entry.condition;
    else if (!reachable) return kIllegalHardware;
    std::memcpy(buffer, &condition, 4);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_SetValue(uint16_t channel, uint8_t parameter, void* buffer,
                                               uint32_t length) {
#if defined(_WIN32)
    if (parameter == kReceiveEvent) {
        // As PEAK's Windows library: the caller's event object, set whenever
        // a frame is received; 0 lets go of it.
        Channel* ch = Initialized(channel);
        if (!ch) return kNotInitialized;
        if (!buffer || length < sizeof(void*)) return kIllegalParameter;
        void* event = nullptr;
        std::memcpy(&event, buffer, sizeof event);
        if (!ch->bus.Set_Receive_Event(event)) return kIllegalOperation;
        Trace("CAN_SetValue", channel, event ? " receive event set" : " receive event cleared");
        return kOk;
    }
    return kIllegalParameter;
#else
    (void)channel;
    (void)buffer;
    (void)length;
    // PEAK's Linux library keeps its receive event on and refuses to have it
    // set; nothing else is settable here.
    return parameter == kReceiveEvent ? kIllegalOperation : kIllegalParameter;
#endif
}

STANDIN_API uint32_t STANDIN_CALL CAN_GetErrorText(uint32_t error, uint16_t language, char* buffer) {
    if (!buffer) return kIllegalParameter;
    const bool german = language == 0x07;
    std::string text;
    for (const Text_Row& r : kTexts)
        if (r.code == error) text = german ? r.german : r.english;
    if (text.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, german ? "Undefinierter Fehler %Xh" : "Undefined error %Xh",
                      error);
        text = buf;
    }
    // The library pads its texts; callers strip them.
    text += " ";
    std::snprintf(buffer, 256, "%s", text.c_str());
    return kOk;
}
