#include "can/can_trace.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "can/baud_rates.h"
#include "can/frame_text.h"
#include "common/utf8_path.h"

namespace {

struct Trace_State {
    std::unique_ptr<std::ofstream> out;
    // The stamp a family gave for the frame it is handing out.
    bool driver_time_pending = false;
    uint64_t driver_us = 0;
    // Host time minus driver time: the least seen (see Receive_Time_Us).
    bool anchored = false;
    int64_t offset_us = 0;
};

Trace_State g_trace;

// A frame that waited this long in the driver's queue is taken for a
// driver clock that went back (a restarted driver), and the clocks are
// paired again.
constexpr int64_t kReanchorUs = 60'000'000;

uint64_t Host_Epoch_Us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

uint64_t Receive_Time_Us() {
    const int64_t host = static_cast<int64_t>(Host_Epoch_Us());
    if (!g_trace.driver_time_pending) return static_cast<uint64_t>(host);
    g_trace.driver_time_pending = false;
    // The two clocks are paired by the frame that was read soonest after
    // the driver stamped it: its delay is the least, so the offset then
    // puts no frame after the moment it was read.
    const int64_t offset = host - static_cast<int64_t>(g_trace.driver_us);
    if (!g_trace.anchored || offset < g_trace.offset_us || offset - g_trace.offset_us > kReanchorUs) {
        g_trace.offset_us = offset;
        g_trace.anchored = true;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(g_trace.driver_us) + g_trace.offset_us);
}

}  // namespace

bool CAN_Trace_Start(const std::string& path, std::string& error_text) {
    CAN_Trace_Stop();
    auto out = std::make_unique<std::ofstream>(Utf8_Path(path),
                                               std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out->is_open() || !out->good()) {
        error_text = path;
        return false;
    }
    g_trace.out = std::move(out);
    can_trace_detail::g_open = true;
    return true;
}

void CAN_Trace_Stop() {
    g_trace = Trace_State{};
    can_trace_detail::g_open = false;
}

void CAN_Trace_Driver_Time(uint64_t driver_us) {
    g_trace.driver_us = driver_us;
    g_trace.driver_time_pending = true;
}

void CAN_Trace_Frame(const CAN_Frame& frame, bool received, const char* kind_name) {
    // Status reports of a driver (type 80h) never were on the bus.
    if (!g_trace.out || (frame.MSGTYPE & 0x80) != 0) {
        g_trace.driver_time_pending = false;
        return;
    }
    const uint64_t t = received ? Receive_Time_Us() : Host_Epoch_Us();
    const CAN_Layer_State& can = CAN_Layer();
    const int32_t rate = can.Channel_Table[0].bit_timing != 0 ? can.Channel_Table[0].bit_timing
                                                               : can.Current_Bit_Timing;
    *g_trace.out << CAN_Trace_Line(frame, received, t, CAN_Trace_Interface_Name(kind_name, rate))
                 << '\n';
    g_trace.out->flush();
    // A trace that can no longer be written (a full disk, a removed medium)
    // ends there; the run itself does not depend on it.
    if (!g_trace.out->good()) CAN_Trace_Stop();
}

std::string CAN_Trace_Line(const CAN_Frame& frame, bool received, uint64_t epoch_us,
                           const std::string& iface) {
    char head[48];
    std::snprintf(head, sizeof head, "(%llu.%06llu) ",
                  static_cast<unsigned long long>(epoch_us / 1000000),
                  static_cast<unsigned long long>(epoch_us % 1000000));
    std::string line = std::string(head) + iface + " " + Frame_Candump_Text(frame);
    line += received ? " R" : " T";
    return line;
}

std::string CAN_Trace_Interface_Name(const char* kind_name, int32_t bit_timing) {
    std::string rate = Baud_Name(bit_timing);
    if (rate.empty()) rate = "unknown";
    return std::string(kind_name) + "-" + rate;
}
