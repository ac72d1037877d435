// The Sontheim message record both ways and its time stamp.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>

#include "can/sontheim.h"

namespace {

TEST(SontheimMessage, RecordLayoutIsTheDrivers) {
    EXPECT_EQ(offsetof(Sontheim_Message, id), 0u);
    EXPECT_EQ(offsetof(Sontheim_Message, len), 4u);
    EXPECT_EQ(offsetof(Sontheim_Message, msg_lost), 5u);
    EXPECT_EQ(offsetof(Sontheim_Message, extended), 6u);
    EXPECT_EQ(offsetof(Sontheim_Message, remote), 7u);
    EXPECT_EQ(offsetof(Sontheim_Message, data), 8u);
    EXPECT_EQ(offsetof(Sontheim_Message, time_stamp), 16u);
}

TEST(SontheimMessage, FrameToMessage) {
    struct Case {
        uint8_t msg_type;
        uint8_t extended;
    };
    // Every type but 0 goes out as extended; remote requests are never sent.
    for (Case c : {Case{0, 0}, Case{2, 1}, Case{1, 1}, Case{128, 1}}) {
        CAN_Frame f;
        f.ID = 0x1FFFFFF1;
        f.MSGTYPE = c.msg_type;
        f.LEN = 3;
        for (uint8_t i = 0; i < 8; ++i) f.DATA[i] = static_cast<uint8_t>(0xA0 + i);
        Sontheim_Message m = To_Sontheim_Message(f, 45296);
        EXPECT_EQ(m.id, 0x1FFFFFF1);
        EXPECT_EQ(m.len, 3);
        EXPECT_EQ(m.msg_lost, 0);
        EXPECT_EQ(m.extended, c.extended) << int(c.msg_type);
        EXPECT_EQ(m.remote, 0);
        // All 8 bytes travel, not only the first len.
        for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(m.data[i], 0xA0 + i);
        EXPECT_EQ(m.time_stamp, 45296u);
    }
}

TEST(SontheimMessage, MessageToFrameTypes) {
    struct Case {
        uint8_t extended;
        uint8_t remote;
        uint8_t msg_type;
    };
    const Case cases[] = {
        {0, 0, 0},   {1, 0, 2},   {5, 0, 128}, {255, 0, 128},
        // A remote frame is a remote request whatever its extended flag.
        {0, 1, 1},   {1, 1, 1},   {5, 1, 1},
        // Only a remote flag of exactly 1 counts.
        {1, 2, 2},
    };
    for (const Case& c : cases) {
        Sontheim_Message m;
        m.id = 0x7E5;
        m.len = 8;
        m.extended = c.extended;
        m.remote = c.remote;
        m.msg_lost = 1;
        m.time_stamp = 99;
        for (uint8_t i = 0; i < 8; ++i) m.data[i] = static_cast<uint8_t>(i + 1);
        CAN_Frame f = From_Sontheim_Message(m);
        EXPECT_EQ(f.MSGTYPE, c.msg_type) << int(c.extended) << "/" << int(c.remote);
        EXPECT_EQ(f.ID, 0x7E5u);
        EXPECT_EQ(f.LEN, 8);
        for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(f.DATA[i], i + 1);
    }
}

TEST(SontheimMessage, TimeStampIsSecondsSinceLocalMidnight) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    const long expected = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
    const long got = static_cast<long>(Sontheim_Time_Stamp_Now());
    // Rounding and the moment between the two readings allow one second;
    // midnight wraps.
    long diff = (got - expected + 86400) % 86400;
    if (diff > 43200) diff -= 86400;
    EXPECT_LE(std::labs(diff), 2) << got << " vs " << expected;
}

}  // namespace
