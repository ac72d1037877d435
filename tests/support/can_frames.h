#pragma once
// Frames in tests: building one, and comparing what the layer read or a bus
// peer saw with what was meant, whole (identifier, type, length, every data
// byte), with a message that shows both.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

#include "can/can_interface.h"
#include "support/qorsim_harness.h"

inline CAN_Frame Make_Frame(uint32_t id, uint8_t type, std::initializer_list<uint8_t> data) {
    CAN_Frame f;
    f.ID = id;
    f.MSGTYPE = type;
    f.LEN = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.DATA);
    return f;
}

inline std::string Frame_Text(const CAN_Frame& f) {
    std::ostringstream s;
    s << std::hex << std::uppercase << f.ID << " type " << int{f.MSGTYPE} << " [" << int{f.LEN} << "]";
    for (int i = 0; i < f.LEN && i < 8; ++i) s << ' ' << int{f.DATA[i]};
    return s.str();
}

// The frame read is the one meant: identifier, type, length and the bytes
// within the length.
inline ::testing::AssertionResult Frame_Is(const CAN_Frame& got, uint32_t id, uint8_t type,
                                           std::initializer_list<uint8_t> data) {
    const CAN_Frame want = Make_Frame(id, type, data);
    if (got.ID == want.ID && got.MSGTYPE == want.MSGTYPE && got.LEN == want.LEN &&
        std::equal(want.DATA, want.DATA + want.LEN, got.DATA))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "read " << Frame_Text(got) << ", meant " << Frame_Text(want);
}

// The peer's next frame on the bus has this identifier (as written: 3 or 8
// digits) and data (hexadecimal, upper case).
inline ::testing::AssertionResult Next_Frame_Is(Bus_Client& peer, const std::string& id,
                                                const std::string& data) {
    Bus_Message m;
    if (!peer.Next_Frame(m)) return ::testing::AssertionFailure() << "no frame on the bus";
    if (m.id == id && m.data == data) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the bus saw " << m.id << "#" << m.data << ", meant " << id
                                         << "#" << data;
}

// A waiting read on a quiet bus: it answers "no frame" (0x20, the frame's
// identifier cleared) at its deadline, not before and not long after.
inline ::testing::AssertionResult Quiet_Read_Wait(int16_t slot, uint32_t timeout_ms) {
    CAN_Frame f = Make_Frame(0x123, 0, {1});
    const auto start = std::chrono::steady_clock::now();
    const uint32_t status = CAN_Interface_Read_Wait(f, slot, timeout_ms);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // "Not much after" is ten seconds: a busy machine may wake the reader
    // late, and a wait that forgot its deadline would still never end.
    if (status == kStatusQueueEmpty && f.ID == 0 && ms >= static_cast<long long>(timeout_ms) &&
        ms <= static_cast<long long>(timeout_ms) + 10000)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status 0x" << std::hex << status << ", identifier 0x" << f.ID
                                         << std::dec << ", after " << ms << " ms of " << timeout_ms;
}
