#include "can/pcan_basic.h"

#include "can/can_driver.h"
#include "can/can_layer.h"
#include "can/can_layer_writable.h"
#include "can/can_trace.h"
#include "can/driver_library.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

bool Valid_Slot(int16_t slot) { return slot >= 0 && slot < kChannelSlots; }

PCANBasic_State g_pcanbasic;

uint16_t Handle(int16_t slot) { return g_pcanbasic.slots[slot].handle; }

// Takes the channel's receive event after every successful initialisation:
// a new initialisation may come with a new one.
void Attach_Receive_Event(int16_t slot) {
    const PCANBasic_Api& api = g_pcanbasic.api;
    PCANBasic_Slot& ps = g_pcanbasic.slots[slot];
    ps.receive_event = kPlatformNoWaitHandle;
#if defined(_WIN32)
    const Platform_Wait_Handle event = Platform_Event_Create();
    if (event == kPlatformNoWaitHandle) return;
    void* handle = reinterpret_cast<void*>(event);
    if (api.CAN_SetValue(ps.handle, kPCANBasicReceiveEvent, &handle, sizeof handle) != 0) {
        Platform_Event_Close(event);
        return;
    }
    ps.receive_event = event;
#else
    int32_t fd = -1;
    if (api.CAN_GetValue(ps.handle, kPCANBasicReceiveEvent, &fd, sizeof fd) == 0 && fd >= 0)
        ps.receive_event = fd;
#endif
}

// Before the channel is uninitialised: the library lets go of the event.
void Detach_Receive_Event(int16_t slot) {
    PCANBasic_Slot& ps = g_pcanbasic.slots[slot];
    if (ps.receive_event == kPlatformNoWaitHandle) return;
#if defined(_WIN32)
    if (g_pcanbasic.api.library) {
        void* none = nullptr;
        g_pcanbasic.api.CAN_SetValue(ps.handle, kPCANBasicReceiveEvent, &none, sizeof none);
    }
    Platform_Event_Close(ps.receive_event);
#endif
    // On Linux the descriptor is the library's own.
    ps.receive_event = kPlatformNoWaitHandle;
}

uint32_t Close(int16_t slot) {
    Detach_Receive_Event(slot);
    if (!g_pcanbasic.api.library) return 0;
    return g_pcanbasic.api.CAN_Uninitialize(Handle(slot));
}

uint32_t Read(int16_t slot, CAN_Frame& frame) {
    if (!g_pcanbasic.api.library) return kStatusNotOpen;
    PCANBasic_Timestamp stamp;
    const uint32_t status = g_pcanbasic.api.CAN_Read(Handle(slot), &frame, &stamp);
    if (status == 0) {
        const uint64_t ms = (static_cast<uint64_t>(stamp.millis_overflow) << 32) + stamp.millis;
        CAN_Trace_Driver_Time(ms * 1000 + stamp.micros);
    }
    return status;
}

uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    return CAN_Event_Read_Wait(Read, g_pcanbasic.slots[slot].receive_event, slot, frame, timeout_ms);
}

uint32_t Write(int16_t slot, const CAN_Frame& frame, uint32_t, uint16_t) {
    if (!g_pcanbasic.api.library) return kStatusNotOpen;
    CAN_Frame copy = frame;  // the library takes a non-const record
    return g_pcanbasic.api.CAN_Write(Handle(slot), &copy);
}

int16_t Reset(int16_t slot, std::string&) {
    if (!g_pcanbasic.api.library) return 1;
    return g_pcanbasic.api.CAN_Reset(Handle(slot)) == 0 ? 0 : 1;
}

uint32_t Status(int16_t slot) {
    if (!g_pcanbasic.api.library) return 0;
    return g_pcanbasic.api.CAN_GetStatus(Handle(slot));
}

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    if (!g_pcanbasic.api.library &&
        !PCANBasic_Load(kPCANBasicLibraryFile, g_pcanbasic.api, error_text))
        return 2;
    return PCANBasic_Open(bit_timing, slot, error_text);
}

std::string Error_Text(int32_t code, int16_t slot) {
    return PCANBasic_Error_Text(static_cast<uint32_t>(code), slot);
}

// An adapter unplugged while its channel is initialised: the library then
// answers every call on the channel with "illegal hardware", and nothing
// will come from it again. Any other failure of a read or write leaves the
// channel to the protocol's retries and resets.
bool Lost(int16_t slot, std::string& reason) {
    if (!g_pcanbasic.api.library) return false;
    const uint32_t status = g_pcanbasic.api.CAN_GetStatus(Handle(slot));
    if (status != kPCANBasicIllegalHardware) return false;
    reason = PCANBasic_Error_Text(status, slot);
    return true;
}

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_pcanbasic.slots[0].handle = static_cast<uint8_t>(CAN_Setting_Number(settings, "/NETHANDLE"));
    return 0;
}

// The handle as the help text shows it ("0x51") or in decimal, within 0 to 98.
bool Net_Handle_Value(const std::string& value, std::string& stored) {
    double v = 0;
    if (!Parse_Decimal(value, v)) {
        // "0x51" is written as the help text shows it; only lower-case x.
        // Every "0x" of the text goes, in one pass: what the removal joins
        // ("00xx52" becomes "0x52") is not searched again, and is no number.
        std::string rest;
        for (size_t p = 0; p < value.size();) {
            if (value.compare(p, 2, "0x") == 0) {
                p += 2;
            } else {
                rest.push_back(value[p++]);
            }
        }
        uint32_t h = 0;
        if (!Parse_Hex32(rest, h)) return false;
        v = static_cast<double>(static_cast<int32_t>(h));
    }
    if (v < 0 || v > 98) return false;
    stored = std::to_string(static_cast<int32_t>(Round_Half_Even(v)));
    return true;
}

constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/NETHANDLE", .default_value = "0", .check = Net_Handle_Value, .refusal = kResultNetHandle,
     .help = {.left_text = 466, .text = 467}},
};

void Unload() { PCANBasic_Unload(g_pcanbasic.api); }

void Forget() {
    for (int16_t slot = 0; slot < kChannelSlots; ++slot) Detach_Receive_Event(slot);
    Unload();
    g_pcanbasic = PCANBasic_State{};
}

}  // namespace

PCANBasic_State& PCANBasic_Family() { return g_pcanbasic; }

const CAN_Driver& PCANBasic_Driver() {
    static const CAN_Driver kDriver{
        .kind = 5, .library_file = kPCANBasicLibraryFile, .name = "pcanbasic",
        .library_package = "PEAK-System's PCAN-Basic (www.peak-system.com)",
        .keywords = kKeywords, .kind_help = {.left_text = 458, .text = 459},
        .channel_text = [](const CAN_Channel_Settings& s) {
            const int32_t handle = CAN_Setting_Number(s, "/NETHANDLE");
            return handle == 0 ? std::string("auto") : "0x" + Hex_Upper(static_cast<uint32_t>(handle));
        },
        // The first free channel (handle 0) is one the driver finds free.
        .channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            const int32_t handle = CAN_Setting_Number(s, "/NETHANDLE");
            key = std::to_string(handle);
            return handle != 0;
        },
        .configure = Configure, .open = Open, .close = Close, .read = Read, .read_wait = Read_Wait, .write = Write,
        .reset = Reset, .status = Status, .error_text = Error_Text,
        .change_bit_timing = PCANBasic_Baudrate_Change, .lost = Lost,
        .unload = Unload, .forget = Forget};
    return kDriver;
}

const std::vector<uint8_t>& PCANBasic_Candidate_Handles() {
    static const std::vector<uint8_t> kHandles = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                                  0x47, 0x48, 0x51, 0x52, 0x53, 0x54,
                                                  0x55, 0x56, 0x57, 0x58, 0x61, 0x62};
    return kHandles;
}

bool PCANBasic_Load(const std::string& file, PCANBasic_Api& api, std::string& error_text) {
    return Driver_Library_Load(file, api, error_text);
}

void PCANBasic_Unload(PCANBasic_Api& api) { Driver_Library_Unload(api); }

uint8_t PCANBasic_Language_Code() { return Messages().LngId == 2 ? 0x09 : 0x07; }

std::vector<PCANBasic_Channel_Entry> PCANBasic_List_Channels() {
    std::vector<PCANBasic_Channel_Entry> list;
    const PCANBasic_Api& api = g_pcanbasic.api;
    if (!api.library) return list;
    for (uint8_t handle : PCANBasic_Candidate_Handles()) {
        uint32_t condition = 0;
        uint32_t status =
            api.CAN_GetValue(handle, kPCANBasicChannelCondition, &condition, sizeof condition);
        if (status != 0) continue;
        if (condition == kPCANBasicConditionAvailable || condition == kPCANBasicConditionOccupied)
            list.push_back({handle, condition == kPCANBasicConditionOccupied});
    }
    return list;
}

int16_t PCANBasic_Find_Channel(int16_t slot, std::string& error_text) {
    std::vector<PCANBasic_Channel_Entry> list = PCANBasic_List_Channels();
    if (list.empty()) {
        error_text = GetLngText(99);
        return 2;
    }
    for (const PCANBasic_Channel_Entry& e : list) {
        if (!e.occupied) {
            g_pcanbasic.slots[slot].handle = e.handle;
            return 0;
        }
    }
    error_text = GetLngText(98);
    return 2;
}

int16_t PCANBasic_Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer_Writable();
    const PCANBasic_Api& api = g_pcanbasic.api;
    if (!Valid_Slot(slot) || !api.library) return 2;
    CAN_Channel& ch = can.Channel_Table[slot];
    PCANBasic_Slot& ps = g_pcanbasic.slots[slot];
    ps.language = PCANBasic_Language_Code();
    if (ps.handle == 0 && PCANBasic_Find_Channel(slot, error_text) != 0) return 2;
    const uint16_t word = static_cast<uint16_t>(bit_timing);
    uint32_t r = api.CAN_Initialize(ps.handle, word, 0, 0, 0);
    if (r == kPCANBasicIllegalHardware) {
        // The preset handle names no channel: look for one instead.
        if (PCANBasic_Find_Channel(slot, error_text) != 0) return 2;
        api.CAN_Initialize(ps.handle, word, 0, 0, 0);
    }
    // The initialisation result is not trusted; the status tells whether the
    // channel runs. Bus warning and bus-off still count as running (a single
    // node on a bus sees no acknowledge).
    uint32_t status = api.CAN_GetStatus(ps.handle);
    if (status == 0 || (status & kPCANBasicBusStateBits) != 0) {
        can.Channel_Open[slot] = -1;
        ch.bit_timing = bit_timing;
        Attach_Receive_Event(slot);
        return 0;
    }
    api.CAN_Uninitialize(ps.handle);
    error_text = PCANBasic_Error_Text(status, slot);
    return 2;
}

int16_t PCANBasic_Baudrate_Change(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                  std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer_Writable();
    const PCANBasic_Api& api = g_pcanbasic.api;
    if (!Valid_Slot(slot) || !can.Channel_Open[slot] || !api.library) {
        error_text = GetLngText(85) + std::to_string(slot) + GetLngText(86);
        return 6;
    }
    CAN_Channel& ch = can.Channel_Table[slot];
    const PCANBasic_Slot& ps = g_pcanbasic.slots[slot];
    if (only_if_different == 1 && ch.bit_timing == bit_timing) return 0;
    Detach_Receive_Event(slot);
    api.CAN_Uninitialize(ps.handle);
    uint32_t r = api.CAN_Initialize(ps.handle, static_cast<uint16_t>(bit_timing), 0, 0, 0);
    if (r == 0 || (r & kPCANBasicBusStateBits) != 0) {
        Attach_Receive_Event(slot);
        ch.bit_timing = bit_timing;
        can.Current_Bit_Timing = bit_timing;
        // A bus warning comes back although the change took place.
        return static_cast<int16_t>(r);
    }
    error_text = PCANBasic_Error_Text(r, slot);
    if (r == kPCANBasicNetInUse) error_text += ".\r\n" + GetLngText(82);
    return 2;
}

std::string PCANBasic_Error_Text(uint32_t status, int16_t slot) {
    const PCANBasic_Api& api = g_pcanbasic.api;
    uint8_t language = Valid_Slot(slot) ? g_pcanbasic.slots[slot].language : 0;
    if (language == 0) language = PCANBasic_Language_Code();
    if (!api.library) return "n/a (0x" + Hex_Upper(status) + ")";
    // The library writes at most 256 characters; the extra byte keeps a
    // terminator even if it does not.
    char buffer[257] = {};
    api.CAN_GetErrorText(status, language, buffer);
    buffer[256] = '\0';
    return Trim_Blanks(Cut_At_Nul(std::string(buffer, sizeof buffer)));
}
