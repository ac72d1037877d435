#include "can/can_driver.h"

#include "can/can_layer_writable.h"
#include "common/text.h"
#include "platform/platform.h"

uint32_t CAN_Poll_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&), int16_t slot,
                            CAN_Frame& frame, uint32_t timeout_ms) {
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        uint32_t status = read(slot, frame);
        if (status != kStatusQueueEmpty) return status;
        // Whole ticks: one more than the time-out so the full time has passed.
        if (timeout_ms == 0 || Platform_Tick_Ms() - start > timeout_ms) return status;
        if (Platform_Wait(kPlatformNoWaitHandle, 1) == kWaitInterrupted) return read(slot, frame);
    }
}

namespace {

// The loop of every read_wait that sleeps on something: wait(ms) sleeps at
// most ms and says whether to go on; false ends with one last read.
template <typename Wait>
uint32_t Read_Until(uint32_t (*read)(int16_t, CAN_Frame&), int16_t slot, CAN_Frame& frame,
                    uint32_t timeout_ms, Wait wait) {
    const uint32_t start = Platform_Tick_Ms();
    // The caller's own read found the queue empty just before (see
    // CAN_Interface_Read_Wait_After_Empty): a frame since then has woken the
    // wait, so asking the driver before the first sleep would only repeat it.
    bool sleep_first = timeout_ms > 0 && CAN_Layer().Sleep_Before_Read[slot];
    for (;;) {
        uint32_t elapsed = 0;
        if (!sleep_first) {
            const uint32_t status = read(slot, frame);
            if (status != kStatusQueueEmpty) return status;
            // Whole ticks, as in the poll above: a tick count of `timeout_ms` may
            // be up to a millisecond short of it, so the wait ends one tick later.
            elapsed = Platform_Tick_Ms() - start;
            if (timeout_ms == 0 || elapsed > timeout_ms) return status;
        }
        sleep_first = false;
        if (!wait(timeout_ms + 1 - elapsed)) return read(slot, frame);
    }
}

}  // namespace

// Waits in a row that ran out on the event with a frame waiting, before the
// slot's event counts as silent.
constexpr uint8_t kSilentEventMisses = 3;

uint32_t CAN_Event_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&), Platform_Wait_Handle event,
                             int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
    bool& silent = CAN_Layer_Writable().Receive_Event_Silent[slot];
    if (event == kPlatformNoWaitHandle || silent)
        return CAN_Poll_Read_Wait(read, slot, frame, timeout_ms);
    // The event may fire for frames already read, or for data that is not
    // a whole frame yet: then the loop reads nothing and sleeps again. An
    // event that stays signalled with nothing behind it (a driver that never
    // resets it) would turn that into a loop without a pause: after a few
    // empty wake-ups in a row, the rest of this wait sleeps in steps of a
    // millisecond, as a wait without an event does.
    //
    // An event that never fires (a library that takes it and never sets
    // it) would make every wait sleep its whole time while the answers lie
    // in the queue: a wait that ran out on the event, followed by a read
    // that finds a frame, shows it. The slot is polled in 1 ms steps from
    // then on; the frame is handed over as any other.
    // A wait that ran out while a frame came in may be the machine's delay
    // alone: the slot counts as silent after a few such waits in a row, and
    // a frame the event announced clears the count.
    int empty_wakeups = 0;
    bool ran_out = false;
    bool signalled = false;
    const uint32_t status =
        Read_Until(read, slot, frame, timeout_ms, [event, &empty_wakeups, &ran_out, &signalled](uint32_t ms) {
            if (empty_wakeups >= kEmptyWakeupsBeforeSteps)
                return Platform_Wait(kPlatformNoWaitHandle, ms < 1 ? ms : 1) != kWaitInterrupted;
            const int32_t woke = Platform_Wait(event, ms);
            // Called again only when the read after it found nothing.
            if (woke == kWaitSignalled) ++empty_wakeups;
            ran_out = woke == kWaitTimedOut;
            signalled = woke == kWaitSignalled;
            return woke == kWaitSignalled;
        });
    uint8_t& misses = CAN_Layer_Writable().Receive_Event_Misses[slot];
    if (status == 0 && ran_out) {
        if (++misses >= kSilentEventMisses) silent = true;
    } else if (status == 0 && signalled) {
        misses = 0;
    }
    return status;
}

uint32_t CAN_Wait_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&),
                            bool (*wait)(int16_t slot, uint32_t timeout_ms), int16_t slot,
                            CAN_Frame& frame, uint32_t timeout_ms) {
    return Read_Until(read, slot, frame, timeout_ms,
                      [wait, slot](uint32_t ms) { return wait(slot, ms); });
}

int16_t CAN_Slot_Opened(int16_t slot, int32_t bit_timing) {
    CAN_Layer_Writable().Channel_Open[slot] = -1;
    CAN_Layer_Writable().Channel_Table[slot].bit_timing = bit_timing;
    return 0;
}

int32_t CAN_Setting_Number(const CAN_Channel_Settings& settings, const char* word) {
    double v = 0;
    return Parse_Decimal(CAN_Setting(settings, word), v) ? static_cast<int32_t>(v) : 0;
}

bool CAN_Number_In_Range(const std::string& value, double lo, double hi, std::string& stored) {
    double v = 0;
    if (!Parse_Decimal(value, v) || v < lo || v > hi) return false;
    stored = std::to_string(static_cast<int32_t>(Round_Half_Even(v)));
    return true;
}
