#include "can/sontheim.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "can/baud_rates.h"
#include "platform/platform.h"

namespace {

Sontheim_State g_sontheim;

template <typename Fn>
void Resolve(void* library, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(Platform_Library_Symbol(library, name));
    if (!out && missing.empty()) missing = name;
}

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
    api = Sontheim_Api{};
    std::string reason;
    void* library = Platform_Library_Load(file, &reason);
    if (!library) {
        error_text = file + ": " + reason;
        return false;
    }
    Sontheim_Api t;
    std::string missing;
    Resolve(library, "canOpen", t.canOpen, missing);
    Resolve(library, "canClose", t.canClose, missing);
    Resolve(library, "canSetBaudrate", t.canSetBaudrate, missing);
    Resolve(library, "canSetFilterMode", t.canSetFilterMode, missing);
    Resolve(library, "canSend", t.canSend, missing);
    Resolve(library, "canRead", t.canRead, missing);
    if (!missing.empty()) {
        Platform_Library_Unload(library);
        error_text = file + ": entry point " + missing + " not found";
        return false;
    }
    t.library = library;
    api = t;
    return true;
}

void Sontheim_Unload(Sontheim_Api& api) {
    if (api.library) Platform_Library_Unload(api.library);
    api = Sontheim_Api{};
}

int32_t Sontheim_Open(int32_t bit_timing) {
    Sontheim_State& s = g_sontheim;
    int32_t r = s.api.canOpen(CAN_Layer().Sontheim_Net_Number, kSontheimOpenMode, kSontheimEchoOn,
                              kSontheimTxTimeoutMs, kSontheimRxTimeoutMs, "", "", "", &s.handle);
    int16_t index = 0;
    if (!Sontheim_Baud_Index(bit_timing, index)) r = kSontheimNoRate;
    if (r == 0) r = s.api.canSetBaudrate(s.handle, index);
    if (r == 0) r = s.api.canSetFilterMode(s.handle, kSontheimFilterMode);
    return r;
}
