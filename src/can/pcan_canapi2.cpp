/*
 * Drives PEAK's CAN-API2 library as CAN interface kind 1, keeping the loaded entry-point table and
 * each slot's device, client, net, hardware handle and receive event in one file-wide state,
 * g_api2. A net is first checked against the device's registry net list. An open then loads the
 * library, selects the device, registers a client named CL<slot + 1>_<net>, connects it, opens the
 * filter to every identifier, sets or reads the bit timing and attaches a receive event. The CAN
 * layer's Channel_Open marks which slots count as open. A bit-timing change goes to the hardware
 * or re-registers the net, and the new value is then written back into the registry net list.
 */
#include "can/pcan_canapi2.h"

#include <vector>

#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "can/can_trace.h"
#include "can/driver_error_text.h"
#include "can/driver_library.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

constexpr const char* kRegistryRoot = "HKEY_LOCAL_MACHINE";
// The registry values Net1 through Net32 are the only ones scanned for a net.
constexpr int kNetValues = 32;
// Longer client names are refused; the driver receives them padded to one more than this.
constexpr size_t kClientNameMax = 20;
const std::string kBreak = "\r\n";

CANAPI2_State g_api2;

bool Valid_Slot(int16_t slot) { return slot >= 0 && slot < kChannelSlots; }

// Valid_Slot runs first, so Channel_Open is never indexed out of range.
bool Open_Slot(int16_t slot) { return Valid_Slot(slot) && CAN_Layer().Channel_Open[slot] != 0; }

// The driver carries no texts: the message catalogue's.
std::string Text_Of(uint32_t status, int16_t) {
    // The slot argument is ignored: the text depends only on the status.
    return Pcan_Catalogue_Error_Text(static_cast<int32_t>(status));
}

std::string Error_Text(int32_t code, int16_t slot) { return Text_Of(static_cast<uint32_t>(code), slot); }

// Loads the library and resolves every entry point; false with the reason,
// and whether an entry point was what failed.
bool Load(std::string& reason, bool& entry_point_missing) {
    // Cleared even when the library is already loaded, so a caller never sees a leftover true.
    entry_point_missing = false;
    if (g_api2.api.library) return true;
    return Driver_Library_Load(kCanApi2LibraryFile, g_api2.api, reason, &entry_point_missing);
}

// Splits on every comma: "ANALYZER,1,0x001C" gives three fields, "a,,b" keeps the empty middle
// one, and empty text gives one empty field, so fields[0] always exists. When no comma is left,
// substr runs to the end.
std::vector<std::string> Split_Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string Padded_Client_Name(const std::string& name) {
    std::string padded = name;
    // With kClientNameMax 20 the name is blank-padded to 21 characters: "CL1_ANALYZER" (12) gains
    // nine blanks. A name of 21 or more is returned unchanged.
    if (padded.size() < kClientNameMax + 1) padded.resize(kClientNameMax + 1, ' ');
    return padded;
}

// A text out of a driver buffer: up to its NUL, blanks stripped.
std::string Buffer_Text(const char* buffer, size_t size) {
    return Trim_Blanks(Cut_At_Nul(std::string(buffer, size)));
}

// Removes stale clients: the program's own leftover, clients of its naming
// scheme on the same net, and clients connected to no net. 0, or 2 with the
// reason.
int16_t Remove_Stale_Clients(int16_t slot, const std::string& client_name,
                             const std::string& net_name, std::string& error_text) {
    const CANAPI2_Api& api = g_api2.api;
    // Probes client handles 1 to 32; a handle whose name or net block cannot be read is skipped.
    for (int c = 1; c <= 32; ++c) {
        const uint8_t handle = static_cast<uint8_t>(c);
        char name_buffer[kClientNameMax] = {};
        uint8_t block[32] = {};
        if (api.CAN_GetClientParam(handle, kCanApi2ClientName, name_buffer, sizeof name_buffer) != 0)
            continue;
        if (api.CAN_GetClientParam(handle, kCanApi2ClientBlock, block, sizeof block) != 0) continue;
        const std::string name = Buffer_Text(name_buffer, sizeof name_buffer);
        bool connected = false;
        // Byte 0 is left out; any non-zero byte from 1 on marks the client as connected to some
        // net.
        for (size_t i = 1; i < sizeof block; ++i) connected = connected || block[i] != 0;
        // A name CL1_ to CL6_ on the same net is treated as unconnected, so it is removed.
        for (int k = 1; k <= 6; ++k)
            if (name == "CL" + std::to_string(k) + "_" + net_name) connected = false;
        // A name that extends client_name and ends in a digit is removed unless that digit's slot
        // is open: with client_name "CL1_NET", "CL1_NET2" goes while slot 2 is closed.
        if (name.size() > client_name.size() && name.rfind(client_name, 0) == 0) {
            const char last = name.back();
            if (last >= '0' && last <= '9' && !Open_Slot(static_cast<int16_t>(last - '0')))
                connected = false;
        }
        // Only connected clients with another name survive; the program's own name is always
        // removed.
        if (name != client_name && connected) continue;
        const uint32_t r = api.CAN_RemoveClient(handle);
        if (r != 0) {
            // The message names the client and its handle, then the driver's text.
            error_text = GetLngText(1237) + name + "'" + std::to_string(c) + ": " + kBreak +
                         Text_Of(r, slot);
            return 2;
        }
    }
    return 0;
}

// Before the client goes: the driver lets go of the event first.
void Detach_Receive_Event(int16_t slot) {
    CANAPI2_Slot& s = g_api2.slots[slot];
    if (s.receive_event == kPlatformNoWaitHandle) return;
    const CANAPI2_Api& api = g_api2.api;
    if (api.library && api.CAN_SetClientParam) {
        // The device is selected and the event parameter set to 0, so the driver stops signalling
        // before the event is closed.
        api.CAN_SetDeviceName(s.device_name.c_str());
        api.CAN_SetClientParam(s.client, kCanApi2ReceiveEventHandle, 0);
    }
    // The event is closed even when the library is gone.
    Platform_Event_Close(s.receive_event);
    s.receive_event = kPlatformNoWaitHandle;
}

// For every client the slot registers: the event belongs to the client.
void Attach_Receive_Event(int16_t slot) {
    // Any earlier event is released first, so re-registering a client never leaves one behind.
    Detach_Receive_Event(slot);
    CANAPI2_Slot& s = g_api2.slots[slot];
    const CANAPI2_Api& api = g_api2.api;
    // Without CAN_SetClientParam or a created event, receive_event stays kPlatformNoWaitHandle.
    if (!api.library || !api.CAN_SetClientParam) return;
    const Platform_Wait_Handle event = Platform_Event_Create();
    if (event == kPlatformNoWaitHandle) return;
    api.CAN_SetDeviceName(s.device_name.c_str());
    // The handle travels as a 32-bit value, as the API header describes.
    if (api.CAN_SetClientParam(s.client, kCanApi2ReceiveEventHandle,
                               static_cast<uint32_t>(event)) != 0) {
        // When the driver refuses the event, it is closed and the slot keeps none.
        Platform_Event_Close(event);
        return;
    }
    s.receive_event = event;
}

uint32_t Close_Op(int16_t slot) {
    std::string discarded;
    // Close's error text is dropped; only its code is returned.
    return static_cast<uint32_t>(CANAPI2_Close(slot, discarded));
}

int16_t Open_Op(int32_t bit_timing, int16_t slot, std::string& error_text) {
    const CANAPI2_Slot& s = g_api2.slots[slot];
    return CANAPI2_Init(slot, s.device_name, s.net_name, error_text, bit_timing);
}

uint32_t Read(int16_t slot, CAN_Frame& frame) {
    const CANAPI2_Api& api = g_api2.api;
    if (!Open_Slot(slot) || !api.library) return kStatusNotOpen;
    const CANAPI2_Slot& s = g_api2.slots[slot];
    api.CAN_SetDeviceName(s.device_name.c_str());
    uint8_t net = 0;
    CANAPI2_Timestamp stamp;
    const uint32_t status = api.CAN_Read(s.client, &frame, &net, &stamp);
    if (status == 0) {
        // The overflow word is the high 32 bits of the millisecond count: overflow 1, millis 5
        // give 4294967301 ms, and micros are added after scaling to microseconds.
        const uint64_t ms = (static_cast<uint64_t>(stamp.millis_overflow) << 32) + stamp.millis;
        CAN_Trace_Driver_Time(ms * 1000 + stamp.micros);
    }
    return status;
}

uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    // The shared wait routine polls Read and sleeps on the slot's event between tries.
    return CAN_Event_Read_Wait(Read, g_api2.slots[slot].receive_event, slot, frame, timeout_ms);
}

uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t send_ms, uint16_t send_us) {
    const CANAPI2_Api& api = g_api2.api;
    // A slot that is not open (a reopen that failed) takes no frame: a
    // frame it swallowed would count as sent.
    if (!Open_Slot(slot) || !api.library) return kStatusNotOpen;
    const CANAPI2_Slot& s = g_api2.slots[slot];
    api.CAN_SetDeviceName(s.device_name.c_str());
    CAN_Frame copy = frame;  // the library takes a non-const record
    CANAPI2_Timestamp when;
    when.millis = send_ms;
    when.micros = send_us;
    // The frame goes to the slot's own net through its client.
    return api.CAN_Write(s.client, s.net, &copy, &when);
}

int16_t Reset(int16_t slot, std::string&) {
    // 1 when the library is not loaded or the driver refuses the reset; the error text is never
    // set.
    if (!g_api2.api.library) return 1;
    return g_api2.api.CAN_ResetClient(g_api2.slots[slot].client) == 0 ? 0 : 1;
}

int16_t Reopen(int16_t slot, std::string& error_text) {
    std::string discarded;
    // The close's result is ignored, so a reopen proceeds on a slot that was not open.
    CANAPI2_Close(slot, discarded);
    const CANAPI2_Slot& s = g_api2.slots[slot];
    // Copies: the open rewrites the slot.
    const std::string device = s.device_name, net = s.net_name;
    // -1 keeps the net's own bit timing and reads it into the slot.
    return CANAPI2_Init(slot, device, net, error_text, -1);
}

uint32_t Status(int16_t slot) {
    if (!g_api2.api.library) return kStatusNotOpen;
    // The status is asked by hardware handle, which stays 0 from device selection until
    // Connect_To_Net learns it.
    return g_api2.api.CAN_Status(g_api2.slots[slot].hardware);
}

// The net is judged before any driver call: a net the driver does not list
// ends the start with its name.
int16_t Configure(const CAN_Channel_Settings& settings, std::string& detail) {
    // Only slot 0's device and net names are set here.
    CANAPI2_Slot& slot = g_api2.slots[0];
    slot.device_name = CAN_Setting(settings, "/DEVICENAME");
    slot.net_name = CAN_Setting(settings, "/NETNAME");
    // The registry lookup needs no loaded library, so a wrong net name is reported before the
    // driver is touched.
    if (CANAPI2_Find_Net(slot.device_name, slot.net_name) != 0) {
        detail = slot.net_name;
        return kResultNetName;
    }
    return 0;
}

void Unload() {
    // Events are detached while the library is still loaded, because detaching calls into it.
    for (int16_t slot = 0; slot < kChannelSlots; ++slot) Detach_Receive_Event(slot);
    Driver_Library_Unload(g_api2.api);
}

constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/DEVICENAME", .default_value = "PCAN_USB", .help = {.left_text = 460, .text = 461}},
    {.word = "/NETNAME", .default_value = "ANALYZER", .help = {.left_text = 462, .text = 463}},
};

void Forget() {
    Unload();
    // After unloading, every slot and the entry-point table return to their defaults.
    g_api2 = CANAPI2_State{};
}

}  // namespace

CANAPI2_State& CANAPI2_Family() { return g_api2; }

const CAN_Driver& CANAPI2_Driver() {
    static const CAN_Driver kDriver{
        .kind = 1, .library_file = kCanApi2LibraryFile, .name = "pcanapi2",
        .library_package = "PEAK-System's PCAN driver package with the CAN-API2 interface",
        // Its open names the library in the driver's own words.
        .reports_missing_library = true,
        .rounded_kind = true, .keywords = kKeywords, .kind_help = {.left_text = 458, .text = 459},
        .channel_text = [](const CAN_Channel_Settings& s) {
            // For example "PCAN_USB/ANALYZER" with the default keywords.
            return CAN_Setting(s, "/DEVICENAME") + "/" + CAN_Setting(s, "/NETNAME");
        },
        .channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            // Always succeeds; the default keywords give "PCAN_USB-ANALYZER".
            key = CAN_Setting(s, "/DEVICENAME") + "-" + CAN_Setting(s, "/NETNAME");
            return true;
        },
        .configure = Configure,
        .open = Open_Op, .close = Close_Op, .read = Read, .read_wait = Read_Wait, .write = Write,
        .reset = Reset, .reopen = Reopen, .status = Status, .error_text = Error_Text,
        .change_bit_timing = CANAPI2_Baudrate_Change, .unload = Unload, .forget = Forget};
    return kDriver;
}

std::string CANAPI2_Device_Key(const std::string& device_name) {
    // "PCAN_USB" gives System\CurrentControlSet\Services\PCAN_USB.
    return "System\\CurrentControlSet\\Services\\" + device_name;
}

int16_t CANAPI2_Find_Net(const std::string& device_name, const std::string& net_name) {
    for (int n = 1; n <= kNetValues; ++n) {
        Registry_Value v;
        // A missing value is skipped rather than ending the scan, so gaps in the numbering are
        // allowed.
        if (Registry_Read(kRegistryRoot, CANAPI2_Device_Key(device_name), "Net" + std::to_string(n),
                          v) != 0)
            continue;
        // Numeric values are passed over; the first field must equal net_name exactly.
        if (!v.is_number && Split_Fields(v.text)[0] == net_name) return 0;
    }
    return 6;
}

int16_t CANAPI2_Store_Net_Bit_Timing(const std::string& device_name, const std::string& net_name,
                                     int32_t bit_timing) {
    const std::string key = CANAPI2_Device_Key(device_name);
    for (int n = 1; n <= kNetValues; ++n) {
        const std::string value_name = "Net" + std::to_string(n);
        Registry_Value v;
        if (Registry_Read(kRegistryRoot, key, value_name, v) != 0 || v.is_number) continue;
        std::vector<std::string> fields = Split_Fields(v.text);
        // The first entry naming the net is the one rewritten.
        if (fields[0] != net_name) continue;
        // The driver's further fields stay; an entry too short to hold a bit
        // timing is left as it is rather than written back truncated.
        if (fields.size() < 3) return 6;
        // A negative bit timing leaves the third field as it was but still writes the entry back;
        // 28 becomes "0x001C".
        if (bit_timing >= 0)
            fields[2] = "0x" + Zero_Pad(Hex_Upper(static_cast<uint32_t>(bit_timing)), 4);
        Registry_Value out;
        // The fields are rejoined with commas in their original order.
        out.text = Join(fields, ",");
        return Registry_Write(kRegistryRoot, key, value_name, out) == 0 ? 0 : 6;
    }
    return 6;
}

namespace {

// The steps of an open, in order; each gives false with the reason in
// error_text.

bool Load_Library(std::string& error_text) {
    std::string reason;
    bool entry_point_missing = false;
    if (Load(reason, entry_point_missing)) return true;
    // Message 43 always leads; the rest depends on what failed.
    error_text = GetLngText(43);
    // A library without all its entry points says which one is missing.
    if (entry_point_missing) error_text += kBreak + reason;
    else CAN_Layer_Writable().Missing_Library = kCanApi2LibraryFile;
    return false;
}

bool Select_Device(int16_t slot, const std::string& device_name, std::string& error_text) {
    // The device is selected before any other call of the open, since the steps that follow act on
    // it.
    const uint32_t r = g_api2.api.CAN_SetDeviceName(device_name.c_str());
    if (r != 0) {
        error_text = GetLngText(44) + device_name + ": " + kBreak + Text_Of(r, slot);
        return false;
    }
    CANAPI2_Slot& s = g_api2.slots[slot];
    s.device_name = device_name;
    // The hardware handle is reset until Connect_To_Net learns the new one.
    s.hardware = 0;
    return true;
}

// The program's client on the net, "CL<slot + 1>_<net>", registered anew:
// a leftover of an earlier run goes first.
bool Register_Client(int16_t slot, const std::string& net_name, std::string& error_text) {
    // Slot 0 on net "ANALYZER" gives "CL1_ANALYZER", 12 characters; with 20 as the cap, slots 0 to
    // 8 accept nets of up to 16 characters.
    const std::string client_name = "CL" + std::to_string(slot + 1) + "_" + net_name;
    if (client_name.size() > kClientNameMax) {
        error_text = GetLngText(1238) + kBreak + GetLngText(75) + client_name + GetLngText(76) +
                     std::to_string(client_name.size());
        return false;
    }
    // Stale clients go first so the name is free when it is registered.
    if (Remove_Stale_Clients(slot, client_name, net_name, error_text) != 0) return false;
    CANAPI2_Slot& s = g_api2.slots[slot];
    s.client_name = client_name;
    uint8_t client = 0;
    const uint32_t r = g_api2.api.CAN_RegisterClient(Padded_Client_Name(client_name).c_str(), 0, &client);
    if (r != 0) {
        error_text = GetLngText(47) + client_name + ": " + kBreak + Text_Of(r, slot);
        return false;
    }
    s.client = client;
    return true;
}

// Connects the client to the net and learns the net's hardware; the slot
// counts as open from here on.
bool Connect_To_Net(int16_t slot, const std::string& net_name, std::string& error_text) {
    const CANAPI2_Api& api = g_api2.api;
    CANAPI2_Slot& s = g_api2.slots[slot];
    uint8_t net = 0;
    uint32_t r = api.CAN_ConnectToNet(s.client, net_name.c_str(), &net);
    if (r != 0) {
        error_text = GetLngText(48) + net_name + ":" + kBreak + Text_Of(r, slot);
        // The fresh client is removed, so a failed connect does not keep it registered.
        api.CAN_RemoveClient(s.client);
        return false;
    }
    s.net = net;
    s.net_name = net_name;
    uint32_t value = 0;
    r = api.CAN_GetNetParam(net, kCanApi2NetHardware, &value, nullptr);
    if (r != 0) {
        error_text = GetLngText(49) + kBreak + Text_Of(r, slot);
        return false;
    }
    s.hardware = static_cast<uint8_t>(value);
    // -1 marks the slot open; from here CANAPI2_Close can release it.
    CAN_Layer_Writable().Channel_Open[slot] = -1;
    return true;
}

// Every frame at once, of every identifier.
bool Take_Every_Frame(int16_t slot, std::string& error_text) {
    const CANAPI2_Api& api = g_api2.api;
    const CANAPI2_Slot& s = g_api2.slots[slot];
    // Sets delayed distribution to 0.
    uint32_t r = api.CAN_SetNetParam(s.net, kCanApi2DelayedDistribution, 0);
    if (r != 0) {
        error_text = GetLngText(1239) + kBreak +
                     Text_Of(r, slot);
        return false;
    }
    // 0 to 0x1FFFFFFF spans every 29-bit identifier, and so every 11-bit one as well.
    r = api.CAN_SetClientFilter(s.client, s.net, 2, 0, 0x1FFFFFFF);
    if (r != 0) {
        error_text = GetLngText(50) + s.net_name + ":" + kBreak + Text_Of(r, slot);
        return false;
    }
    return true;
}

// The net to bit_timing, or (0 or less) the net's own read into the slot.
bool Set_Bit_Timing(int16_t slot, int32_t bit_timing, std::string& error_text) {
    CAN_Channel& ch = CAN_Layer_Writable().Channel_Table[slot];
    const CANAPI2_Slot& s = g_api2.slots[slot];
    // The driver's answer is not checked: on failure the slot records 0.
    if (bit_timing <= 0) {
        uint32_t net_timing = 0;
        g_api2.api.CAN_GetNetParam(s.net, kCanApi2BitTiming, &net_timing, nullptr);
        ch.bit_timing = static_cast<int32_t>(net_timing);
        return true;
    }
    std::string scratch;
    // only_if_different 1 skips the re-registration when the net already runs at this rate.
    const int16_t change = CANAPI2_Baudrate_Change(bit_timing, 1, slot, scratch);
    if (change != 0) {
        const std::string prefix = GetLngText(1240) + s.net_name;
        error_text = prefix + kBreak +
                     (change == 7 ? GetLngText(79) : Text_Of(static_cast<uint32_t>(change), slot));
        return false;
    }
    ch.bit_timing = bit_timing;
    return true;
}

}  // namespace

int16_t CANAPI2_Init(int16_t slot, const std::string& device_name, const std::string& net_name,
                     std::string& error_text, int32_t bit_timing) {
    error_text.clear();
    if (!Valid_Slot(slot)) return 2;
    // The slot counts as closed until Connect_To_Net marks it open.
    CAN_Layer_Writable().Channel_Open[slot] = 0;
    if (!Load_Library(error_text)) return 2;
    if (Trim_Blanks(net_name).empty()) {
        error_text = GetLngText(1241) + kBreak + GetLngText(74);
        return 2;
    }
    // Short-circuited in order: each step needs the handles the one before it stored.
    const bool open = Select_Device(slot, device_name, error_text) &&
                      Register_Client(slot, net_name, error_text) &&
                      Connect_To_Net(slot, net_name, error_text) &&
                      Take_Every_Frame(slot, error_text) && Set_Bit_Timing(slot, bit_timing, error_text);
    if (!open) return 2;
    // The event is attached only after every step succeeded.
    Attach_Receive_Event(slot);
    return 0;
}

int16_t CANAPI2_Close(int16_t slot, std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer_Writable();
    const CANAPI2_Api& api = g_api2.api;
    // A slot that is not open is reported as 2 without calling the driver.
    if (!Open_Slot(slot)) return 2;
    if (!api.library) {
        // Nothing to tell the driver: it was never loaded.
        can.Channel_Open[slot] = 0;
        return 2;
    }
    Detach_Receive_Event(slot);
    const CANAPI2_Slot& s = g_api2.slots[slot];
    api.CAN_SetDeviceName(s.device_name.c_str());
    uint32_t r = api.CAN_DisconnectFromNet(s.client, s.net);
    // Bus-state bits alone still mean disconnected: 0x08 or 0x18 pass, while 0x20 fails.
    if (r != 0 && (r & ~kCanApi2BusStateBits) != 0) {
        error_text = GetLngText(51) + s.net_name + ": " + kBreak + Text_Of(r, slot);
        // A refused disconnect still marks the slot closed.
        can.Channel_Open[slot] = 0;
        return 2;
    }
    r = api.CAN_RemoveClient(s.client);
    if (r != 0) {
        error_text = GetLngText(52) + s.net_name + kBreak + Text_Of(r, slot);
        // When removing the client fails, Channel_Open keeps the slot marked open.
        return 2;
    }
    can.Channel_Open[slot] = 0;
    return 0;
}

int16_t CANAPI2_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                std::string& error_text) {
    (void)error_text;
    const CANAPI2_Api& api = g_api2.api;
    // 6 for a slot out of range or no loaded library, before anything is touched.
    if (!Valid_Slot(slot) || !api.library) return 6;
    CAN_Channel& ch = CAN_Layer_Writable().Channel_Table[slot];
    CANAPI2_Slot& s = g_api2.slots[slot];
    // Only the low 16 bits reach the driver: 0x1001C is sent as 0x001C, while the comparison and
    // registry use the full value.
    const uint16_t word = static_cast<uint16_t>(bit_timing);
    api.CAN_SetDeviceName(s.device_name.c_str());
    if (only_if_different == 1) {
        uint32_t current = 0;
        if (api.CAN_GetNetParam(s.net, kCanApi2BitTiming, &current, nullptr) == 0 &&
            current == static_cast<uint32_t>(bit_timing)) {
            ch.bit_timing = bit_timing;
            return 0;
        }
    }
    // The slot records the new rate before the driver work, whatever its outcome.
    ch.bit_timing = bit_timing;
    const bool open = Open_Slot(slot);
    // The driver's answers below are not checked: the registry update
    // decides the result.
    if (open && s.hardware != 0) {
        api.CAN_SetHwParam(s.hardware, kCanApi2BitTiming, word);
    } else {
        if (open) {
            // An open slot's event and client are released first, since the net they belong to is
            // about to be removed.
            Detach_Receive_Event(slot);
            api.CAN_SetDeviceName(s.device_name.c_str());
            api.CAN_RemoveClient(s.client);
        }
        // The net is registered again only when its removal succeeded.
        if (api.CAN_RemoveNet(s.net) == 0)
            api.CAN_RegisterNet(s.net, s.net_name.c_str(), s.hardware, word);
        if (open) {
            uint8_t client = 0;
            // The handles the driver writes back replace the slot's old client and net handles.
            api.CAN_RegisterClient(Padded_Client_Name(s.client_name).c_str(), 0, &client);
            s.client = client;
            uint8_t net = 0;
            api.CAN_ConnectToNet(s.client, s.net_name.c_str(), &net);
            s.net = net;
            Attach_Receive_Event(slot);
        }
    }
    // The registry rewrite alone decides between 0 and 7.
    return CANAPI2_Store_Net_Bit_Timing(s.device_name, s.net_name, bit_timing) == 0 ? 0 : 7;
}
