#include "bootloader/exchange.h"

#include "bootloader/module_table.h"
#include "can/frame_text.h"
#include "common/text.h"
#include "platform/platform.h"

int16_t Limit_Retries(int16_t retries) {
    if (retries > 10) return 1;
    if (retries < 0) return 0;
    return retries;
}

std::string Trace_Text(CAN_Frame& frame) {
    if (frame.LEN > 8) frame.LEN = 8;
    return Frame_Report_Text(frame);
}

uint32_t Send_Frame(const CAN_Frame& frame, int16_t budget_ms) {
    int16_t budget = budget_ms;
    return CAN_Interface_Send(frame, 0, budget);
}

uint32_t Read_Frame_Within(CAN_Frame& frame, uint32_t left_ms, bool queue_seen_empty) {
    const uint32_t status = queue_seen_empty ? CAN_Interface_Read_Wait_After_Empty(frame, 0, left_ms)
                                             : CAN_Interface_Read_Wait(frame, 0, left_ms);
    if (status != 0 && status != kStatusQueueEmpty) Platform_Wait(kPlatformNoWaitHandle, 1);
    return status;
}

uint32_t Ms_Until_Over(uint32_t start, uint32_t limit_ms) {
    const uint32_t elapsed = Platform_Tick_Ms() - start;
    return elapsed > limit_ms ? 0 : limit_ms + 1 - elapsed;
}

namespace {

constexpr int kMaxFramesPerStep = 4096;

bool Matches(const CAN_Frame& f, const Exchange_Accept& a) {
    if (f.LEN == 0 && !a.any_length) return false;
    if (f.MSGTYPE != a.msg_type) return false;
    if (f.ID != a.id && !(a.use_other_id && f.ID == a.other_id)) return false;
    return !a.fits || a.fits(f);
}

// What is waiting before a request goes out answers something earlier: a
// second answer of a module that answers twice, or one that came too late.
// A SCAN answer among it still counts: it is no answer to a request.
void Drop_Waiting_Frames() {
    for (int n = 0; n < kMaxFramesPerStep; ++n) {
        CAN_Frame f{};
        if (CAN_Interface_Read(f, 0) != 0) break;
        Keep_Scan_Answer(f);
    }
}

}  // namespace

int16_t Blocking_Exchange(const CAN_Frame& request, int16_t retries, const Exchange_Accept& accept,
                          CAN_Frame& answer, bool stop_if_unsent) {
    const int16_t limit = Limit_Retries(retries);
    int16_t attempts = 0;
    Drop_Waiting_Frames();
    if (Send_Frame(request, 1) != 0 && stop_if_unsent) return kExchangeNotSent;
    Platform_Process_Events();
    uint32_t sent_at = Platform_Tick_Ms();
    while (true) {
        if (Platform_Tick_Ms() - sent_at > kAttemptTimeoutMs) {
            if (attempts >= limit) return kExchangeTimedOut;
            ++attempts;
            std::string ignored;
            CAN_Interface_Reset(0, ignored);
            Send_Frame(request, 1);
            sent_at = Platform_Tick_Ms();
        }
        CAN_Frame f{};
        uint32_t status = Read_Frame_Within(f, Ms_Until_Over(sent_at, kAttemptTimeoutMs));
        Platform_Process_Events();
        if (status == 0 && Matches(f, accept)) {
            answer = f;
            return kExchangeAnswered;
        }
        if (status == 0) Keep_Scan_Answer(f);
    }
}
