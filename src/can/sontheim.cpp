#include "can/sontheim.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "can/driver_error_text.h"
#include "can/driver_library.h"
#include "can/driver_result.h"
#include "common/result_codes.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

Sontheim_State g_sontheim;

}  // namespace

Sontheim_State& Sontheim() { return g_sontheim; }

Sontheim_Message To_Sontheim_Message(const CAN_Frame& frame, uint32_t time_stamp) {
    Sontheim_Message m;
    m.id = static_cast<int32_t>(frame.ID);
    m.len = frame.LEN;
    m.msg_lost = 0;
    m.extended = frame.MSGTYPE != 0 ? 1 : 0;
    m.remote = 0;
    std::memcpy(m.data, frame.DATA, sizeof m.data);
    m.time_stamp = time_stamp;
    return m;
}

CAN_Frame From_Sontheim_Message(const Sontheim_Message& message) {
    CAN_Frame f;
    f.ID = static_cast<uint32_t>(message.id);
    f.LEN = message.len;
    std::memcpy(f.DATA, message.data, sizeof f.DATA);
    if (message.remote == 1) f.MSGTYPE = 1;
    else if (message.extended == 0) f.MSGTYPE = 0;
    else if (message.extended == 1) f.MSGTYPE = 2;
    else f.MSGTYPE = 128;
    return f;
}

uint32_t Sontheim_Time_Stamp_Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t whole = system_clock::to_time_t(now);
    std::tm local{};
    if (const std::tm* t = std::localtime(&whole)) local = *t;
    const double fraction =
        duration<double>(now - system_clock::from_time_t(whole)).count();
    const double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
    return static_cast<uint32_t>(std::lround(seconds));
}

bool Sontheim_Load(const std::string& file, Sontheim_Api& api, std::string& error_text) {
    return Driver_Library_Load(file, api, error_text);
}

void Sontheim_Unload(Sontheim_Api& api) { Driver_Library_Unload(api); }

int32_t Sontheim_Open(int32_t bit_timing) {
    Sontheim_State& s = g_sontheim;
    int32_t r = s.api.canOpen(s.net_number, kSontheimOpenMode, kSontheimEchoOn,
                              kSontheimTxTimeoutMs, kSontheimRxTimeoutMs, "", "", "", &s.handle);
    int16_t index = 0;
    if (!Sontheim_Baud_Index(bit_timing, index)) r = kSontheimNoRate;
    if (r == 0) r = s.api.canSetBaudrate(s.handle, index);
    if (r == 0) r = s.api.canSetFilterMode(s.handle, kSontheimFilterMode);
    return r;
}

namespace {

bool Loaded() { return g_sontheim.api.library != nullptr; }

std::string Code_Text(const std::string& what, int32_t code) {
    return what + std::to_string(code) + " (" + Sontheim_Error_Text(code) + ")";
}

// canClose of the handle; the handle is forgotten once the driver let it go.
int32_t Close_Handle() {
    if (!Loaded() || !g_sontheim.handle) return 0;
    const int32_t r = g_sontheim.api.canClose(g_sontheim.handle);
    if (r == 0) g_sontheim.handle = nullptr;
    return r;
}

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    if (!Loaded() && !Sontheim_Load(kSontheimLibraryFile, g_sontheim.api, error_text)) return 2;
    const int32_t r = Sontheim_Open(bit_timing);
    if (r != 0) {
        error_text = Code_Text(GetLngText(1235), r);
        // canOpen may have handed out a handle before the rate was refused.
        Close_Handle();
        return 2;
    }
    return CAN_Slot_Opened(slot, bit_timing);
}

uint32_t Close(int16_t) { return static_cast<uint32_t>(Close_Handle()); }

// A read that looks whether a frame is there: canReadNoWait where the
// library has it, else canRead, which waits its receive time-out (10 ms) when
// nothing is.
uint32_t Read(int16_t, CAN_Frame& frame) {
    if (!Loaded()) return kStatusNotOpen;
    const Sontheim_Api& api = g_sontheim.api;
    Sontheim_Message m;
    int32_t count = 1;
    const int32_t r = api.canReadNoWait ? api.canReadNoWait(g_sontheim.handle, &m, &count)
                                        : api.canRead(g_sontheim.handle, &m, &count);
    // Only the count tells that a message came: a driver may answer an empty
    // queue with success and a count of 0, and that is no frame. An empty
    // queue answered with the receive time-out's code goes up as the
    // driver's own status, as before.
    if (count == 1) {
        frame = From_Sontheim_Message(m);
        return static_cast<uint32_t>(r);
    }
    return r == 0 ? kStatusQueueEmpty : static_cast<uint32_t>(r);
}

// canRead itself sleeps on the driver's receive event for up to its receive
// time-out, so the loop costs nothing while the bus is quiet.
uint32_t Read_Wait(int16_t, CAN_Frame& frame, uint32_t timeout_ms) {
    if (!Loaded()) return kStatusNotOpen;
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        const uint32_t before = Platform_Tick_Ms();
        Sontheim_Message m;
        int32_t count = 1;
        const int32_t r = g_sontheim.api.canRead(g_sontheim.handle, &m, &count);
        if (count == 1) {
            frame = From_Sontheim_Message(m);
            return static_cast<uint32_t>(r);
        }
        // Success with a count of 0 is an empty queue too.
        if (r != 0 && r != kSontheimRxTimeout) return static_cast<uint32_t>(r);
        // Whole ticks: one more than the time-out, so that the full time has
        // passed however far into its first tick the wait began.
        if (Platform_Tick_Ms() - start > timeout_ms) return kStatusQueueEmpty;
        // A driver that came back at once would make this a busy loop.
        if (Platform_Tick_Ms() == before) Platform_Sleep_Ms(1);
    }
}

uint32_t Write(int16_t, const CAN_Frame& frame, uint32_t, uint16_t) {
    if (!Loaded()) return kStatusNotOpen;
    Sontheim_Message m = To_Sontheim_Message(frame, Sontheim_Time_Stamp_Now());
    int32_t count = 1;
    return static_cast<uint32_t>(g_sontheim.api.canSend(g_sontheim.handle, &m, &count));
}

// The driver has no status call.
uint32_t Status(int16_t) { return 0; }

// The adapter cannot tell its rate, so a change reopens; the rate the slot
// was opened or last changed at is known, and asking for it again changes
// nothing (a reopen would drop the frames still queued for sending).
int16_t Change_Bit_Timing(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                          std::string& error_text) {
    CAN_Layer_State& can = CAN_Layer_Writable();
    if (!can.Channel_Open[slot] || !Loaded()) return 6;
    if (only_if_different == 1 && can.Channel_Table[slot].bit_timing == bit_timing) return 0;
    int32_t r = Close_Handle();
    if (r == 0) r = Sontheim_Open(bit_timing);
    if (r != 0) error_text = Code_Text(GetLngText(1236), r);
    else can.Channel_Table[slot].bit_timing = bit_timing;
    can.Current_Bit_Timing = bit_timing;
    return Driver_Status_To_Result(r);
}

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_sontheim.net_number = static_cast<int16_t>(CAN_Setting_Number(settings, "/SH_NETNUMBER"));
    return 0;
}

constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/SH_NETNUMBER", .default_value = "21",
     .check = [](const std::string& value, std::string& stored) { return CAN_Number_In_Range(value, 0, 1000, stored); },
     .refusal = kResultSontheimNet, .help = {.left_text = 464, .text = 465}},
};

void Unload() {
    // A handle left by a failed close goes with the library.
    g_sontheim.handle = nullptr;
    Sontheim_Unload(g_sontheim.api);
}

void Forget() {
    Unload();
    g_sontheim = Sontheim_State{};
}

}  // namespace

const CAN_Driver& Sontheim_Driver() {
    static const CAN_Driver kDriver{
        .kind = 2, .library_file = kSontheimLibraryFile, .name = "sontheim",
        .library_package = "Sontheim's CAN driver package (SIECA)",
        .rounded_kind = true, .keywords = kKeywords, .kind_help = {.left_text = 458, .text = 459},
        .channel_text = [](const CAN_Channel_Settings& s) { return CAN_Setting(s, "/SH_NETNUMBER"); },
        .channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            key = CAN_Setting(s, "/SH_NETNUMBER");
            return true;
        },
        .configure = Configure, .open = Open, .close = Close, .read = Read, .read_wait = Read_Wait, .write = Write,
        // The driver has no reset of its own: close and open again.
        .reset = [](int16_t, std::string&) { return kResetByReopen; },
        .status = Status, .error_text = [](int32_t code, int16_t) { return Sontheim_Error_Text(code); },
        .change_bit_timing = Change_Bit_Timing,
        .unload = Unload, .forget = Forget};
    return kDriver;
}
