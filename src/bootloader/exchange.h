#pragma once
// Blocking exchanges with module bootloaders on channel slot 0: send, wait
// for the answer, repeat a bounded number of times; and the sends and reads
// below them that the SCAN and the download use too. The polled flasher
// state machine above them is in flasher_step.h.

#include <cstdint>
#include <functional>
#include <string>

#include "can/can_interface.h"

// Per-attempt time-out of a blocking exchange, from the latest send.
inline constexpr uint32_t kAttemptTimeoutMs = 500;

// A retry count above 10 means 1; negative means 0.
int16_t Limit_Retries(int16_t retries);

// One-line text of a frame: "1FFFFFF1h L:5   20 03 00 20 08". A length
// above 8 is corrected to 8 in the record itself.
std::string Trace_Text(CAN_Frame& frame);

// Which frames end the wait of a blocking exchange.
struct Exchange_Accept {
    uint32_t id = 0;
    // A second identifier that also ends the wait (0 = none).
    uint32_t other_id = 0;
    bool use_other_id = false;
    uint8_t msg_type = 0;
    // Frames of length 0 count too (the addressing answer).
    bool any_length = false;
    // What else a frame on those identifiers must be to answer this request
    // (empty = anything); frames that fail it are answers to something else
    // and are dropped.
    std::function<bool(const CAN_Frame&)> fits;
};

enum : int16_t {
    kExchangeAnswered = 0,
    kExchangeTimedOut = 1,
    kExchangeNotSent = 2,
};

// Drops the frames already waiting (none of them can answer a request not
// yet sent), sends request (send budget 1: up to 2 s of tries), then waits
// on the channel for a matching frame, asleep while none arrives: 500 ms per
// attempt, after each time-out a channel reset and a new send while retries
// last.
// Non-matching frames are dropped; SCAN answers among the dropped and the
// non-matching frames are entered while a SCAN runs. Returns
// kExchangeAnswered with the frame
// in answer, kExchangeTimedOut, or kExchangeNotSent when the first send
// failed and stop_if_unsent is set (otherwise an unsent request just waits
// for its time-out).
int16_t Blocking_Exchange(const CAN_Frame& request, int16_t retries, const Exchange_Accept& accept,
                          CAN_Frame& answer, bool stop_if_unsent);

// Fetches one frame on slot 0, asleep until one arrives or left_ms have
// passed (0x20 then). After a driver error it sleeps 1 ms, so a failing
// driver is not asked again and again in a tight loop. queue_seen_empty: the
// caller's last read found the queue empty and it has only written since
// (CAN_Interface_Read_Wait_After_Empty).
uint32_t Read_Frame_Within(CAN_Frame& frame, uint32_t left_ms, bool queue_seen_empty = false);

// Milliseconds until more than limit_ms have passed since start (0 once they
// have): what a wait may sleep of a time-out measured in whole ticks.
uint32_t Ms_Until_Over(uint32_t start, uint32_t limit_ms);

// Sends one frame on slot 0 with a time budget; 0 = sent.
uint32_t Send_Frame(const CAN_Frame& frame, int16_t budget_ms);
