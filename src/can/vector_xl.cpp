#include "can/vector_xl.h"

#include <memory>

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "can/driver_error_text.h"
#include "can/driver_library.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

Vector_State g_vector;

// Loads the wrapper and resolves every entry point together. The wrapper
// is loaded from the program's folder but named by its file name alone.
bool Load_Wrapper(std::string& error_text) {
    if (g_vector.wrapper.library) return true;
    return Driver_Library_Load(Vector_Wrapper_Path(), g_vector.wrapper, error_text, nullptr,
                               kVectorWrapperFile);
}

void Unload() { Driver_Library_Unload(g_vector.wrapper); }

// The wrapper's message, up to its first NUL.
std::string Buffer_Text(const char (&buffer)[kVectorTextSize]) {
    return Cut_At_Nul(std::string(buffer, kVectorTextSize));
}

// "000" + the word in hexadecimal, last 4 characters.
std::string Word_Hex(int32_t word) {
    std::string s = "000" + Hex_Upper(static_cast<uint32_t>(word));
    return s.substr(s.size() - 4);
}

// The notification goes with the port: a later open asks for the new one.
uint32_t Close(int16_t slot) {
    g_vector.receive_event = kPlatformNoWaitHandle;
    if (!g_vector.wrapper.library || !CAN_Layer().Channel_Open[slot]) return 0;
    char buffer[kVectorTextSize] = {};
    return static_cast<uint16_t>(g_vector.wrapper.CAN_Close(g_vector.port_handle, buffer));
}

uint32_t Read(int16_t, CAN_Frame& frame) {
    if (!g_vector.wrapper.library) return kStatusNotOpen;
    char buffer[kVectorTextSize] = {};
    return static_cast<uint16_t>(
        g_vector.wrapper.CAN_Receive(g_vector.port_handle, g_vector.channel_mask, &frame, buffer));
}

uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    return CAN_Event_Read_Wait(Read, g_vector.receive_event, slot, frame, timeout_ms);
}

// The driver's receive notification of the port just opened: a Win32 event
// handle on Windows, a descriptor elsewhere. A driver that gives none is
// waited on in short sleeps.
void Attach_Receive_Event() {
    g_vector.receive_event = kPlatformNoWaitHandle;
    char buffer[kVectorTextSize] = {};
    void* handle = nullptr;
    if (g_vector.wrapper.CAN_Notification(g_vector.port_handle, &handle, buffer) != 0) return;
    const auto value = static_cast<Platform_Wait_Handle>(reinterpret_cast<intptr_t>(handle));
#if defined(_WIN32)
    if (handle == nullptr) return;
#else
    if (value < 0) return;
#endif
    g_vector.receive_event = value;
}

uint32_t Write(int16_t, const CAN_Frame& frame, uint32_t, uint16_t) {
    if (!g_vector.wrapper.library) return kStatusNotOpen;
    char buffer[kVectorTextSize] = {};
    CAN_Frame copy = frame;  // the wrapper takes a non-const record
    return static_cast<uint16_t>(
        g_vector.wrapper.CAN_Send(g_vector.port_handle, g_vector.channel_mask, &copy, buffer));
}

// The XL driver keeps no queue of ours to empty.
int16_t Reset(int16_t, std::string&) { return 0; }

// The family has no status call.
uint32_t Status(int16_t) { return 0; }

void Forget() {
    Unload();
    g_vector = Vector_State{};
}

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_vector.channel_index = static_cast<int16_t>(CAN_Setting_Number(settings, "/CHANNELINDEX"));
    return 0;
}

constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/CHANNELINDEX", .default_value = "0",
     .check = [](const std::string& value, std::string& stored) { return CAN_Number_In_Range(value, 0, 63, stored); },
     .refusal = kResultVectorIndex, .help = {.left = "/channelindex <Nr>", .text = 563}},
};

// The start's listing: the driver's channels, and whether the index asked
// for names one that can do CAN.
int16_t List_Channels(std::string& listing, std::string& detail, std::string& index_list) {
    auto config = std::make_unique<Vector_Config>();
    if (Vector_Get_Config(*config, detail) != 0) return kResultVectorConfig;
    if (config->count == 0) return kResultNoVectorInterface;
    const Vector_Listing l = Vector_List_Channels_Text(*config, g_vector.channel_index);
    listing = l.text;
    index_list = l.index_list;
    detail = l.detail;
    return l.result;
}

}  // namespace

Vector_State& Vector_Family() { return g_vector; }

std::string Vector_Wrapper_Path() {
    const std::string exe = Platform_Executable_Path();
    const size_t cut = exe.find_last_of("/\\");
    if (cut == std::string::npos) return kVectorWrapperFile;
    const std::string beside = exe.substr(0, cut + 1) + kVectorWrapperFile;
#if defined(_WIN32)
    return beside;
#else
    // A build keeps the wrapper beside the program. An installed program
    // has it in its private library folder, which the loader finds through
    // the program's run path when asked for the bare file name.
    return Platform_File_Exists(beside) ? beside : kVectorWrapperFile;
#endif
}

const CAN_Driver& Vector_Driver() {
    static const CAN_Driver kDriver = [] {
        CAN_Driver d;
        d.kind = 8;
        d.library_file = kVectorXlFile;
        d.name = "vectorxl";
        d.library_package = "Vector's XL Driver Library (Vector driver setup)";
        d.keywords = kKeywords;
        d.kind_help = {.left = "/interface 8", .text = 1180};
        d.channel_text = [](const CAN_Channel_Settings& s) { return CAN_Setting(s, "/CHANNELINDEX"); };
        d.channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            key = CAN_Setting(s, "/CHANNELINDEX");
            return true;
        };
        d.configure = Configure;
        d.list_channels = List_Channels;
        d.open = Vector_Open;
        d.close = Close;
        d.read = Read;
        d.read_wait = Read_Wait;
        d.write = Write;
        d.reset = Reset;
        d.status = Status;
        d.error_text = [](int32_t code, int16_t) { return Vector_Error_Text(code); };
        d.change_bit_timing = Vector_Baudrate_Change;
        d.unload = Unload;
        d.forget = Forget;
        return d;
    }();
    return kDriver;
}

int16_t Vector_Get_Config(Vector_Config& config, std::string& text) {
    std::string reason;
    if (!Driver_Library_Probe(kVectorXlFile, reason)) {
        text = With_Loader_Reason(std::string(kVectorXlFile) + GetLngText(102), reason);
        if (reason.empty()) CAN_Layer_Writable().Missing_Library = kVectorXlFile;
        return 2;
    }
    if (!Driver_Library_Probe(Vector_Wrapper_Path(), reason)) {
        text = With_Loader_Reason(std::string(kVectorWrapperFile) + GetLngText(103), reason);
        return 2;
    }
    if (!Load_Wrapper(text)) return 2;
    auto record = std::make_unique<Vector_Config_Record>();
    char buffer[kVectorTextSize] = {};
    if (g_vector.wrapper.CAN_Config(record.get(), buffer) != 0) {
        // A driver that cannot report its channels is an error of its own,
        // not an adapter without channels.
        text = Buffer_Text(buffer);
        return 2;
    }
    Vector_Config out;
    out.count = record->count > kVectorMaxChannels ? kVectorMaxChannels : record->count;
    for (int i = 0; i < out.count; ++i) {
        const Vector_Channel_Record& r = record->channel[i];
        Vector_Channel& c = out.channel[i];
        c.index = r.index;
        c.mask = r.mask;
        c.name = Cut_At_Nul(std::string(r.name, sizeof r.name));
        c.cable = Cut_At_Nul(std::string(r.cable, sizeof r.cable));
        c.capabilities = r.capabilities;
        c.on_bus = r.on_bus;
        c.bitrate = r.bitrate;
    }
    config = std::move(out);
    return 0;
}

int16_t Vector_Open(int32_t bit_timing, int16_t slot, std::string& text) {
    std::string reason;
    if (!Driver_Library_Probe(Vector_Wrapper_Path(), reason)) {
        text = With_Loader_Reason(GetLngText(105) + kVectorWrapperFile + GetLngText(106), reason);
        return 2;
    }
    if (!Load_Wrapper(reason)) {
        text = GetLngText(105) + kVectorWrapperFile + GetLngText(106);
        return 2;
    }
    const int32_t bitrate = Bit_Timing_To_Bitrate(bit_timing);
    if (bitrate == 0) {
        text = GetLngText(112) + Word_Hex(bit_timing);
        return 2;
    }
    auto config = std::make_unique<Vector_Config>();
    std::string config_text;
    if (Vector_Get_Config(*config, config_text) == 0) {
        for (int i = 0; i < config->count; ++i) {
            const Vector_Channel& c = config->channel[i];
            if (c.index != g_vector.channel_index) continue;
            if (c.on_bus == 1) {
                const int32_t rate = static_cast<int32_t>(c.bitrate);
                if (Bitrate_To_Bit_Timing(rate) != 0)
                    text = GetLngText(108) + std::to_string(c.bitrate / 1000) + GetLngText(109);
                else
                    text = GetLngText(110) + std::to_string(c.bitrate) + GetLngText(111);
            }
            break;
        }
    }
    // The channel named is the channel opened: its full 64-bit mask from
    // the driver (the configuration record holds only 32 bits, so an index
    // from 32 on reads 0 there), and no other channel in its place when the
    // driver does not list it.
    uint64_t mask = 0;
    char buffer[kVectorTextSize] = {};
    const int16_t index = g_vector.channel_index;
    if (index < 0 || index >= kVectorMaxChannels ||
        g_vector.wrapper.CAN_Channel_Mask(static_cast<uint8_t>(index), &mask, buffer) != 0 ||
        mask == 0) {
        const std::string why = Buffer_Text(buffer);
        text = GetLngText(1014) + std::to_string(index) + (why.empty() ? "" : " (" + why + ")");
        return 2;
    }
    uint32_t port = 0;
    const int16_t r =
        g_vector.wrapper.CAN_Init(static_cast<uint32_t>(bitrate), mask, &port, buffer);
    if (r == 0) {
        g_vector.port_handle = port;
        g_vector.channel_mask = mask;
        // The slot runs at the rate it was opened with: asking for that
        // rate again changes nothing.
        CAN_Slot_Opened(slot, bit_timing);
        Attach_Receive_Event();
        if (text.empty()) text = Buffer_Text(buffer);
        return 0;
    }
    text = Buffer_Text(buffer);
    char discarded[kVectorTextSize] = {};
    g_vector.wrapper.CAN_Close(port, discarded);
    return 2;
}

int16_t Vector_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                               std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer_Writable();
    if (!can.Channel_Open[slot] || !g_vector.wrapper.library) {
        error_text = GetLngText(83) + std::to_string(slot) + GetLngText(84);
        return 6;
    }
    // The slot's bit timing is set by a successful change only, so the
    // first change after the open always reaches the driver.
    CAN_Channel& ch = can.Channel_Table[slot];
    if (only_if_different == 1 && ch.bit_timing == bit_timing) return 0;
    const int32_t bitrate = Bit_Timing_To_Bitrate(bit_timing);
    if (bitrate == 0) {
        error_text = GetLngText(107) + Word_Hex(bit_timing);
        return 6;
    }
    char buffer[kVectorTextSize] = {};
    const int16_t r = g_vector.wrapper.CAN_Baudrate(g_vector.port_handle, g_vector.channel_mask,
                                                    static_cast<uint32_t>(bitrate), buffer);
    if (r != 0) {
        error_text = Buffer_Text(buffer);
        return r;
    }
    ch.bit_timing = bit_timing;
    can.Current_Bit_Timing = bit_timing;
    return 0;
}

namespace {

bool Can_Do_Can(const Vector_Channel& c) { return (c.capabilities & kVectorCanCapability) != 0; }

}  // namespace

std::string Vector_Listing_Line(const Vector_Channel& c) {
    std::string rate = std::to_string(c.bitrate);
    rate = rate.size() > 7 ? rate.substr(rate.size() - 7) : Right_Align(rate, 7);
    return std::to_string(c.index) + " " + Zero_Pad(Hex_Upper(c.mask), 3) + " " +
           std::to_string(c.on_bus) + " " + rate + " " + (Can_Do_Can(c) ? "CAN" : "-  ") + " " +
           Right_Align(c.name, 25) + " " + c.cable;
}

Vector_Listing Vector_List_Channels_Text(const Vector_Config& config, int16_t requested_index) {
    const std::string nl = "\r\n";
    Vector_Listing out;
    out.text = GetLngText(270) + nl + nl;
    out.text += "<Index><Mask><Active><Baudrate><Type><Name><Cab>" + nl;
    out.text += std::string(48, '-') + nl;
    out.result = kResultVectorIndexMissing;
    out.detail = std::to_string(requested_index);
    for (int i = 0; i < config.count; ++i) {
        const Vector_Channel& c = config.channel[i];
        if (Can_Do_Can(c)) {
            if (!out.index_list.empty()) out.index_list += ",";
            out.index_list += std::to_string(c.index);
        }
        out.text += Vector_Listing_Line(c) + nl;
        if (c.index == requested_index) {
            out.result = Can_Do_Can(c) ? kResultOk : kResultVectorNoCanCab;
            out.detail = Can_Do_Can(c) ? "" : std::to_string(requested_index);
        }
    }
    out.text += nl + GetLngText(271) + std::to_string(requested_index) + nl + nl;
    return out;
}
