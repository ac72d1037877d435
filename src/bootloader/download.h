#pragma once
// The flash download (FlasherMode 5): address, check, prepare, erase, then
// every record of the program image, each frame acknowledged by the module.

#include <cstdint>
#include <vector>

#include "can/can_interface.h"

// A whole record may take this long to be acknowledged.
inline constexpr uint32_t kRecordTimeoutMs = 1000;
// A silent module is given this long at each stage.
inline constexpr int32_t kDownloadPhaseTimeoutMs = 20000;
// Before the last frame of a download, answers are taken until none has come
// for this long (the record's time at most), so that a second answer to an
// earlier frame cannot be taken for the last frame's own.
inline constexpr uint32_t kSettleQuietMs = 100;
// Frames taken at most when clearing the queue before a frame is sent.
inline constexpr int kMaxDrainedFrames = 4096;
// Failed memory reads of the checks before the download gives up.
inline constexpr int16_t kMaxCheckRestarts = 3;

// What the answers to program data have shown in this download. The module's
// answers carry no sequence number, so they are paired with the frames by
// count: every answer read (also those taken before a frame is sent) is
// counted, and a frame is answered when the count reaches per_frame answers
// for every frame sent. A module that answers a frame twice must answer
// every frame twice.
struct Program_Answers {
    uint32_t frames = 0;
    uint32_t answers = 0;
    // 1, or 2 once more answers than frames have come.
    uint32_t per_frame = 1;
    // Tick at which the latest record began.
    uint32_t record_started = 0;
};
Program_Answers& Program_Answer_Count();
// A new download: nothing sent, nothing answered.
void Program_Answers_Reset();

// Record error kinds beyond the module's own (2, 3) and the erase's (1000).
inline constexpr int16_t kErrorAnswersUnpaired = 4;
inline constexpr int16_t kErrorModuleRestarted = 5;

// Sends a record in frames of up to 8 bytes; before each frame takes the
// answers already waiting, after it waits until every frame sent has its
// answers (1000 ms for the whole record). Only an answer of 1 to 3 bytes
// answers program data; a refusal fails whenever it is read, and so does a
// start report of the selected module. With settle_last_frame, answers are
// first taken until they have been quiet for kSettleQuietMs before the last
// frame goes out, and the last frame has the whole record time from its
// sending. 0 = every frame answered; 1 = failure: write error,
// time-out, interruption (FlasherMode is then 0), an error answer (kind 2:
// code of a 2-byte answer; kind 3: flash error code of a 3-byte answer),
// answers that do not pair with the frames (kind 4) or a restarted module
// (kind 5).
int16_t Send_Record(uint32_t id, int16_t msg_type, const std::vector<uint8_t>& record, int16_t& kind,
                    int16_t& code, bool settle_last_frame = false);

// Takes the answers that still come after the last record until the
// record's time since record_started is over: 1 with kind and code when one
// of them refuses, does not pair (kind 4) or is a start report that came
// before every frame had its answers (kind 5), else 0. A start report once
// every frame is answered is a module that restarted after its end record.
int16_t Await_Late_Answers(int16_t msg_type, uint32_t record_started, int16_t& kind, int16_t& code);

// One download step of FlasherStep.
void Download_Step();

// Takes an Id_Answer frame as an erase answer when the MCU type and step
// allow it.
void Dispatch_Erase_Answer(const CAN_Frame& frame);

// Ends a running download as the user's abort (result 128) without sending
// anything more: a download stopped before its erase request leaves the
// module's program as it was.
void Download_Abort();

// Outcome of a download: Script_Step_Result 1/2 for the script, the job's
// result 0 or 1 for the run.
void Report_Download_Result(int16_t ok);
