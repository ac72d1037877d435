// A stand-in for the Sontheim driver library that puts its nets on the
// qorsim bus (QORSIM, HOST:PORT, default 127.0.0.1:29536). With no settings
// nets 21 and 22 (the two channels of a CANUSB adapter) are present.
//
// Settings, read from the environment at every call:
//   QORSIM_SIECA_NETS           the nets present, e.g. "21 22 105" (default "21 22")
//   QORSIM_SIECA_<CALL>         a code that call returns at once, doing nothing,
//                               for CALL = OPEN, CLOSE, SETBAUDRATE,
//                               SETFILTERMODE, SEND, READ
//   QORSIM_SIECA_EMPTY_READ     the code canRead and canReadNoWait answer, with
//                               a count of 0, when no message came (default
//                               -1, the receive time-out; 0 answers success)
//
// canRead sleeps on the connection up to the receive time-out given at
// open; canReadNoWait returns at once. Built with STANDIN_NO_RECEIVE_EVENT
// the library has no canReadNoWait, as older versions.
//
// Only what the flasher relies on is modelled: the entry points, their
// argument widths, the message record and the codes below.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "standin_abi.h"
#include "standin_bus.h"
#include "standin_faults.h"

namespace {

struct Message {
    int32_t id;
    uint8_t len;
    uint8_t msg_lost;
    uint8_t extended;
    uint8_t remote;
    uint8_t data[8];
    uint32_t time_stamp;
};
static_assert(sizeof(Message) == 20);

constexpr int32_t kOk = 0;
constexpr int32_t kRxTimeout = -1;
constexpr int32_t kInvalidParameter = -7;
constexpr int32_t kInvalidHandle = -8;
constexpr int32_t kHardwareInit = -10;
constexpr int32_t kBaudrateNotSet = -14;
constexpr int32_t kNetNotAvailable = -17;

// Rate index → bit/s.
constexpr uint32_t kBitrates[] = {1000000, 800000, 500000, 250000, 125000,
                                  100000,  50000,  20000,  10000};

struct Handle_State {
    int32_t net = 0;
    int32_t rx_timeout_ms = 0;
    bool rate_set = false;
    Standin_Bus_Link bus;
};

std::map<uintptr_t, Handle_State> g_handles;
uintptr_t g_next_handle = 0x5100;

bool Fault(const char* call, int32_t& code) {
    int64_t value = 0;
    if (!Standin_Env_Number(std::string("QORSIM_SIECA_") + call, value)) return false;
    code = static_cast<int32_t>(value);
    return true;
}

bool Net_Present(int32_t net) {
    std::string nets = Standin_Env_Text("QORSIM_SIECA_NETS", "21 22");
    for (char& c : nets)
        if (c == ',') c = ' ';
    std::istringstream in(nets);
    int32_t n = 0;
    while (in >> n)
        if (n == net) return true;
    return false;
}

Handle_State* Find(void* handle) {
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_handles.end() ? nullptr : &it->second;
}

uint32_t Millis_Now() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

STANDIN_API int32_t STANDIN_CALL canOpen(int32_t net, int32_t mode, int32_t echo_on,
                                         int32_t tx_timeout_ms, int32_t rx_timeout_ms,
                                         const char* application_name,
                                         const char* receive_event_name,
                                         const char* error_event_name, void** handle) {
    (void)mode;
    (void)echo_on;
    (void)tx_timeout_ms;
    (void)application_name;
    (void)receive_event_name;
    (void)error_event_name;
    int32_t code = 0;
    if (Fault("OPEN", code)) return code;
    if (!handle) return kInvalidParameter;
    if (!Net_Present(net)) return kNetNotAvailable;
    const uintptr_t id = g_next_handle++;
    Handle_State& h = g_handles[id];
    h.net = net;
    h.rx_timeout_ms = rx_timeout_ms < 0 ? 0 : rx_timeout_ms;
    *handle = reinterpret_cast<void*>(id);
    return kOk;
}

STANDIN_API int32_t STANDIN_CALL canClose(void* handle) {
    int32_t code = 0;
    if (Fault("CLOSE", code)) return code;
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) return kInvalidHandle;
    g_handles.erase(it);
    return kOk;
}

STANDIN_API int32_t STANDIN_CALL canSetBaudrate(void* handle, int32_t index) {
    int32_t code = 0;
    if (Fault("SETBAUDRATE", code)) return code;
    Handle_State* h = Find(handle);
    if (!h) return kInvalidHandle;
    if (index < 0 || index >= static_cast<int32_t>(std::size(kBitrates))) return kInvalidParameter;
    h->bus.Close();
    h->rate_set = false;
    if (!h->bus.Open_Raw("can0", kBitrates[index])) return kHardwareInit;
    h->rate_set = true;
    return kOk;
}

STANDIN_API int32_t STANDIN_CALL canSetFilterMode(void* handle, int32_t mode) {
    (void)mode;
    int32_t code = 0;
    if (Fault("SETFILTERMODE", code)) return code;
    return Find(handle) ? kOk : kInvalidHandle;
}

STANDIN_API int32_t STANDIN_CALL canSend(void* handle, Message* messages, int32_t* count) {
    int32_t code = 0;
    if (Fault("SEND", code)) return code;
    Handle_State* h = Find(handle);
    if (!h) return kInvalidHandle;
    if (!messages || !count || *count < 0) return kInvalidParameter;
    if (!h->rate_set) return kBaudrateNotSet;
    for (int32_t i = 0; i < *count; ++i) {
        const Message& m = messages[i];
        // The bus carries data frames only.
        if (m.len > 8 || m.remote != 0) return kInvalidParameter;
        Standin_Frame f;
        f.id = static_cast<uint32_t>(m.id);
        f.extended = m.extended != 0;
        f.len = m.len;
        std::memcpy(f.data, m.data, sizeof f.data);
        if (!h->bus.Send_Frame(f)) return kHardwareInit;
    }
    return kOk;
}

namespace {

// With wait, waits up to the receive time-out given at open for the first
// message; without, takes only what is there.
int32_t Read_Messages(void* handle, Message* messages, int32_t* count, bool wait) {
    int32_t code = 0;
    if (Fault("READ", code)) {
        if (count) *count = 0;
        return code;
    }
    Handle_State* h = Find(handle);
    if (!h) return kInvalidHandle;
    if (!messages || !count || *count < 1) return kInvalidParameter;
    const int32_t wanted = *count;
    *count = 0;
    if (!h->rate_set) return kBaudrateNotSet;
    // Sleeps on the connection until a frame comes, as the driver sleeps on
    // its receive event, not in steps.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(wait ? h->rx_timeout_ms : 0);
    h->bus.Pump();
    while (h->bus.Queued() == 0 && h->bus.Connected()) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        if (Standin_Socket_Wait_Readable(h->bus.Descriptor(), static_cast<int>((left + 999) / 1000)) < 0)
            break;
        h->bus.Pump();
    }
    Standin_Frame f;
    while (*count < wanted && h->bus.Pop(f)) {
        Message& m = messages[*count];
        m = Message{};
        m.id = static_cast<int32_t>(f.id);
        m.len = f.len;
        m.extended = f.extended ? 1 : 0;
        std::memcpy(m.data, f.data, sizeof m.data);
        m.time_stamp = Millis_Now();
        ++*count;
    }
    if (*count > 0) return kOk;
    int64_t empty = kRxTimeout;
    Standin_Env_Number("QORSIM_SIECA_EMPTY_READ", empty);
    return static_cast<int32_t>(empty);
}

}  // namespace

// Waits up to the receive time-out given at open for the first message.
STANDIN_API int32_t STANDIN_CALL canRead(void* handle, Message* messages, int32_t* count) {
    return Read_Messages(handle, messages, count, true);
}

#if !defined(STANDIN_NO_RECEIVE_EVENT)
STANDIN_API int32_t STANDIN_CALL canReadNoWait(void* handle, Message* messages, int32_t* count) {
    return Read_Messages(handle, messages, count, false);
}
#endif
