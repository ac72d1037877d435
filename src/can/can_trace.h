#pragma once
// The frame trace (/TRACE): every frame the channel layer hands to a driver
// or takes from one, one line each in candump's log format, so that
// can-utils, python-can and CAN viewers read it:
//
//     (1734512345.123456) pcanbasic-250k 1FFFFFF1#2010000001E2 T
//
// The identifier has 3 hexadecimal digits for an 11-bit frame and 8 for a
// 29-bit one; the last field is R for a received frame and T for a sent
// one. The interface field names the interface kind and the bus's bit rate
// at that frame. Each line reaches the file before the program goes on, so
// a crash or a kill leaves everything up to the last frame. The times never
// go back from one line to the next. A line that cannot be written whole
// is cut off again and ends the trace (CAN_Trace_Failed).

#include <cstdint>
#include <string>

#include "can/can_layer.h"

// Starts the trace into path (created, or emptied when it exists). False,
// with the path, CR LF and the system's reason in error_text, when the file
// cannot be written.
bool CAN_Trace_Start(const std::string& path, std::string& error_text);
// Ends the trace and closes its file; safe when none was started.
void CAN_Trace_Stop();

namespace can_trace_detail {
// True while a trace file is open; written only by can_trace.cpp.
inline bool g_open = false;
}  // namespace can_trace_detail

// The channel layer asks this for every frame before it does anything for
// the trace, so a run without one pays a single well-predicted branch.
inline bool CAN_Trace_Active() { return can_trace_detail::g_open; }
// True when the trace started could not be completed: a line or the close
// failed (a full disk, a file-size limit). The file then holds the whole
// lines up to that frame and nothing after; text is the path, CR LF and the
// system's reason. Kept after CAN_Trace_Stop, until the next start.
bool CAN_Trace_Failed(std::string& text);

// A family whose driver stamps received frames calls this from its read,
// just before it returns the frame, with the stamp in microseconds on the
// driver's own clock. The trace line of that frame then carries the
// driver's time, carried over onto the host's clock.
void CAN_Trace_Driver_Time(uint64_t driver_us);

// Called by the channel layer for every frame that went to or came from a
// driver, with the interface kind's short name. Does nothing while no trace
// runs.
void CAN_Trace_Frame(const CAN_Frame& frame, bool received, const char* kind_name);

// One line of the trace, without its line end. epoch_us: microseconds since
// 1970-01-01 00:00 UTC.
std::string CAN_Trace_Line(const CAN_Frame& frame, bool received, uint64_t epoch_us,
                           const std::string& iface);
// The interface field: the interface kind's short name and the bit rate's
// name ("pcanbasic-250k"); at most 21 characters, as can-utils' tools
// expect of an interface name.
std::string CAN_Trace_Interface_Name(const char* kind_name, int32_t bit_timing);
