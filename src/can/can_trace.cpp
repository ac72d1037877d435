#include "can/can_trace.h"

#include <chrono>
#include <cstdio>

#include "can/baud_rates.h"
#include "can/frame_text.h"
#include "platform/platform.h"

namespace {

struct Trace_State {
    Platform_File file = kPlatformNoFile;
    std::string path;
    // The file's length in whole lines: where a line that could not be
    // written whole is cut back to.
    uint64_t whole_bytes = 0;
    // The time of the line before: no line is stamped earlier.
    uint64_t last_us = 0;
    // The stamp a family gave for the frame it is handing out.
    bool driver_time_pending = false;
    uint64_t driver_us = 0;
    // Host time minus driver time: the least seen (see Receive_Time_Us).
    bool anchored = false;
    int64_t offset_us = 0;
};

Trace_State g_trace;

// A trace that could not be completed: its path and the system's reason,
// kept after the trace ends so that the run can tell.
struct Trace_Failure {
    bool failed = false;
    std::string text;
};

Trace_Failure g_failure;

// A frame that waited this long in the driver's queue is taken for a
// driver clock that went back (a restarted driver), and the clocks are
// paired again.
constexpr int64_t kReanchorUs = 60'000'000;

// The trace ends at its first failure: a file with a gap in the middle
// would pass for a complete one.
void Fail(const std::string& reason) {
    g_failure.failed = true;
    g_failure.text = g_trace.path + "\r\n" + reason;
    std::string ignored;
    Platform_File_Close(g_trace.file, ignored);
    g_trace.file = kPlatformNoFile;
    can_trace_detail::g_open = false;
}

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
    g_failure = Trace_Failure{};
    std::string reason;
    const Platform_File file = Platform_File_Create(path, reason);
    if (file == kPlatformNoFile) {
        error_text = path + "\r\n" + reason;
        return false;
    }
    g_trace.file = file;
    g_trace.path = path;
    can_trace_detail::g_open = true;
    return true;
}

void CAN_Trace_Stop() {
    std::string reason;
    if (g_trace.file != kPlatformNoFile && !Platform_File_Close(g_trace.file, reason)) {
        g_failure.failed = true;
        g_failure.text = g_trace.path + "\r\n" + reason;
    }
    g_trace = Trace_State{};
    can_trace_detail::g_open = false;
}

bool CAN_Trace_Failed(std::string& text) {
    if (!g_failure.failed) return false;
    text = g_failure.text;
    return true;
}

void CAN_Trace_Driver_Time(uint64_t driver_us) {
    g_trace.driver_us = driver_us;
    g_trace.driver_time_pending = true;
}

void CAN_Trace_Frame(const CAN_Frame& frame, bool received, const char* kind_name) {
    // Status reports of a driver (type 80h) never were on the bus.
    if (g_trace.file == kPlatformNoFile || (frame.MSGTYPE & 0x80) != 0) {
        g_trace.driver_time_pending = false;
        return;
    }
    uint64_t t = received ? Receive_Time_Us() : Host_Epoch_Us();
    // A received frame the driver stamped before the request that the line
    // above traced, or a PC clock set back: the file's times never go back.
    if (t < g_trace.last_us) t = g_trace.last_us;
    g_trace.last_us = t;
    const CAN_Layer_State& can = CAN_Layer();
    const int32_t rate = can.Channel_Table[0].bit_timing != 0 ? can.Channel_Table[0].bit_timing
                                                               : can.Current_Bit_Timing;
    const std::string line = CAN_Trace_Line(frame, received, t, CAN_Trace_Interface_Name(kind_name, rate)) + '\n';
    // Each line reaches the system in one piece before the program goes
    // on. One that does not fit (a full disk, a file-size limit) is cut off
    // again, so no reader takes a piece of a line for a frame; the run
    // itself goes on and says at its end that the trace is incomplete.
    std::string reason;
    if (!Platform_File_Write(g_trace.file, line, reason)) {
        Platform_File_Truncate(g_trace.file, g_trace.whole_bytes);
        Fail(reason);
        return;
    }
    g_trace.whole_bytes += line.size();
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
