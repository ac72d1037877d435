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
// After the last record, answers are watched until none has come for this
// long, so that a refusal that arrives after its frame's turn is not missed.
inline constexpr uint32_t kLateAnswerQuietMs = 100;
// Frames taken at most when clearing the queue before a frame is sent.
inline constexpr int kMaxDrainedFrames = 4096;
// Failed memory reads of the checks before the download gives up.
inline constexpr int16_t kMaxCheckRestarts = 3;

// Sends a record in frames of up to 8 bytes; waits after each frame for its
// acknowledgement on Id_Answer (1000 ms for the whole record). Answers
// already waiting before a frame goes out are not taken for its
// acknowledgement, and only an answer of 1 to 3 bytes is one; a refusal
// is a failure whenever it is read. 0 = every frame acknowledged; 1 =
// failure: write error, time-out, interruption (FlasherMode is then 0), or
// an error answer (kind 2: code of a 2-byte answer; kind 3: flash error code
// of a 3-byte answer).
int16_t Send_Record(uint32_t id, int16_t msg_type, const std::vector<uint8_t>& record, int16_t& kind,
                    int16_t& code);

// Watches the answers that still come after the last record until they have
// been quiet for kLateAnswerQuietMs (1000 ms at most): 1 with kind and code
// when one of them is a refusal, else 0.
int16_t Await_Late_Refusal(int16_t msg_type, int16_t& kind, int16_t& code);

// One download step of FlasherStep.
void Download_Step();

// Takes an Id_Answer frame as an erase answer when the MCU type and step
// allow it.
void Dispatch_Erase_Answer(const CAN_Frame& frame);

// Outcome of a download: Script_Step_Result 1/2, ResultCode 0/-1, and
// outside scripts the result code 0 or 1.
void Report_Download_Result(int16_t ok);
