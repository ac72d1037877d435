// qorsim on a SocketCAN device. This machine's kernel has no CAN, so the
// device is one end of a socket pair behind the SocketCAN layer's seam and
// the test plays the kernel at the other end, in the kernel's 16-byte frame
// records; the kernel's own answers for lo and a missing device come from
// the real kernel through qorsim itself. tools/kernel-can.sh runs the same
// against vcan0 in a kernel with CAN.

#include <gtest/gtest.h>

#include <cstring>

#include "bus/can_front_end.h"
#include "support/english_texts.h"
#include "support/process.h"

namespace {

std::string Record(uint32_t word, std::initializer_list<uint8_t> data) {
    std::string r(kCanRecordSize, '\0');
    std::memcpy(r.data(), &word, 4);
    r[kCanRecordLenOffset] = static_cast<char>(data.size());
    size_t i = kCanRecordDataOffset;
    for (uint8_t b : data) r[i++] = static_cast<char>(b);
    return r;
}

void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// The kernel's link answer for an up vcan device: no bit timing, no state.
std::string Vcan_Link_Answer() {
    std::string kind;
    Put16(kind, 9);
    Put16(kind, kIflaInfoKind);
    kind += std::string("vcan\0\0\0\0", 8);
    std::string info;
    Put16(info, static_cast<uint16_t>(4 + kind.size()));
    Put16(info, kIflaLinkInfo);
    info += kind;
    std::string m;
    Put32(m, static_cast<uint32_t>(32 + info.size()));
    Put16(m, kRtmNewLink);
    Put16(m, 0);
    Put32(m, 1);
    Put32(m, 0);
    m += std::string(2, '\0');  // family, pad
    Put16(m, kArpHardwareCan);
    Put32(m, 2);  // index
    Put32(m, kIfFlagUp);
    Put32(m, 0);
    return m + info;
}

Net_Handle g_kernel_end = kNetNone;
int g_opens = 0;

Net_Handle Pair_Open(const std::string&, int&, std::string&) {
    Net_Handle device_end = kNetNone;
    if (!Net_Packet_Pair(device_end, g_kernel_end)) return kNetNone;
    ++g_opens;
    return device_end;
}
bool Any_Filters(Net_Handle, const std::vector<Net_Can_Filter>&, std::string&) { return true; }
bool Vcan_Link(const std::string&, std::string& answer, int&, std::string&) {
    answer = Vcan_Link_Answer();
    return true;
}

// A node that answers every frame with its identifier + 1, 11-bit, its
// first byte + 1.
class Echo : public Sim_Node {
public:
    explicit Echo(Sim_Bus& bus) : bus_(bus) {}
    std::string Node_Name() const override { return "echo"; }
    void On_Frame(const Sim_Frame& f, uint64_t) override {
        seen.push_back(f);
        Sim_Frame a;
        a.id = (f.id + 1) & 0x7FF;
        a.len = 1;
        a.data[0] = static_cast<uint8_t>(f.data[0] + 1);
        bus_.Transmit(this, a);
    }
    std::vector<Sim_Frame> seen;

private:
    Sim_Bus& bus_;
};

class QorsimCan : public English_Texts {
protected:
    void SetUp() override {
        English_Texts::SetUp();
        SocketCAN_Calls() = SocketCAN_Seam{Pair_Open, Any_Filters, Vcan_Link};
        g_opens = 0;
        bus.clock_ns = [this] { return now_ns; };
        bus.Attach(&echo);
        device.on_note = [this](const std::string& t) { notes += t + "\n"; };
        std::string error;
        ASSERT_TRUE(device.Open(error)) << error;
        bus.Attach(&device);
    }
    void TearDown() override {
        Net_Close(g_kernel_end);
        g_kernel_end = kNetNone;
        SocketCAN_Calls_Reset();
        English_Texts::TearDown();
    }
    void Kernel_Sends(const std::string& record) {
        std::string error;
        ASSERT_EQ(Net_Packet_Write(g_kernel_end, record.data(), record.size(), error), Net_Result::Ok);
    }
    std::vector<std::string> Kernel_Receives() {
        std::vector<std::string> got;
        for (;;) {
            char buffer[64];
            size_t n = 0;
            std::string error;
            if (Net_Packet_Read(g_kernel_end, buffer, sizeof buffer, n, error) != Net_Result::Ok) return got;
            got.emplace_back(buffer, n);
        }
    }
    // The loop's turn, a microsecond or more after the last: what the
    // device has, then every bus event due.
    void Turn(uint64_t advance_us = 1) {
        now_ns += advance_us * 1000;
        device.Read();
        bus.Run_Due();
    }

    uint64_t now_ns = 1000000;
    Sim_Bus bus{500000, false};
    Echo echo{bus};
    Can_Front_End device{bus, "vcan0"};
    std::string notes;
};

}  // namespace

TEST_F(QorsimCan, FramesFromTheDeviceReachTheNodesAndTheirAnswersGoOut) {
    Kernel_Sends(Record(0x9FFFFFF1, {0x20, 0x10, 1, 2}));  // 29-bit
    Kernel_Sends(Record(0x123, {7}));
    Turn();
    Turn();
    ASSERT_EQ(echo.seen.size(), 2u);
    EXPECT_EQ(echo.seen[0].id, 0x1FFFFFF1u);
    EXPECT_TRUE(echo.seen[0].extended);
    EXPECT_EQ(echo.seen[0].len, 4);
    EXPECT_EQ(echo.seen[0].data[1], 0x10);
    EXPECT_EQ(echo.seen[1].id, 0x123u);
    EXPECT_FALSE(echo.seen[1].extended);
    // Only the echo's answers come back, never the device's own frames.
    EXPECT_EQ(Kernel_Receives(),
              (std::vector<std::string>{Record(0x7F2, {0x21}), Record(0x124, {8})}));
    EXPECT_EQ(device.Frames_In(), 2u);
    EXPECT_EQ(device.Frames_Out(), 2u);
}

TEST_F(QorsimCan, AFullTransmitQueueKeepsTheOrderAndLosesNothing) {
    // The kernel reads nothing for a while: the socket's queue fills, the
    // front end keeps the rest and hands it over, in order, once it drains.
    constexpr int kFrames = 3000;
    for (int i = 0; i < kFrames; ++i) {
        Sim_Frame f;
        f.id = 0x100;
        f.len = 2;
        f.data[0] = static_cast<uint8_t>(i >> 8);
        f.data[1] = static_cast<uint8_t>(i);
        bus.Transmit(&echo, f);
    }
    Turn();
    std::vector<std::string> got = Kernel_Receives();
    ASSERT_LT(got.size(), static_cast<size_t>(kFrames)) << "the socket took everything: no queue was full";
    for (int n = 0; n < 100 && got.size() < static_cast<size_t>(kFrames); ++n) {
        Turn(Can_Front_End::kRejoinUs / 100);
        for (std::string& r : Kernel_Receives()) got.push_back(std::move(r));
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], Record(0x100, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}))
            << i;
    EXPECT_EQ(device.Frames_Lost(), 0u);
}

TEST_F(QorsimCan, ADeviceThatGoesAwayIsJoinedAgain) {
    Net_Close(g_kernel_end);  // the kernel's side is gone: the device went down
    g_kernel_end = kNetNone;
    Turn();
    EXPECT_EQ(device.Handle(), kNetNone);
    EXPECT_NE(notes.find("vcan0: SocketCAN: the device went down"), std::string::npos) << notes;
    // Frames of the modules meanwhile reach nobody and are counted.
    Sim_Frame f;
    f.id = 0x55;
    bus.Transmit(&echo, f);
    Turn();
    EXPECT_EQ(device.Frames_Lost(), 1u);
    // A second later it is tried again.
    Turn(Can_Front_End::kRejoinUs - 1000);
    EXPECT_EQ(g_opens, 1);
    Turn(1000);
    EXPECT_EQ(g_opens, 2);
    EXPECT_NE(notes.find("vcan0: joined again"), std::string::npos) << notes;
    ASSERT_NE(device.Handle(), kNetNone);
    Kernel_Sends(Record(0x200, {1}));
    Turn();
    Turn();
    EXPECT_EQ(Kernel_Receives(), std::vector<std::string>{Record(0x201, {2})});
}

TEST(QorsimCanDevice, DevicesItCannotJoinStopItWithTheReason) {
    // The real kernel answers for these: it knows lo and no qorno0.
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"--candevice", "lo"}, "qorsim: SocketCAN: lo is not a CAN device\n"},
        {{"--candevice", "qorno0"}, "qorsim: SocketCAN device qorno0 does not exist"},
        {{"--candevice", "vcan0", "--port-file", "p"}, "qorsim: --port-file needs --listen beside --candevice"},
    };
    for (const Case& c : cases) {
        Process_Options o;
        o.args = c.args;
        o.timeout_ms = 10000;
        Process_Result r = Run_Process(Bin_Path("qorsim"), o);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
}
