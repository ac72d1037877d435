// The wrapper library qorvxl against the stand-in XL driver library on a
// qorsim bus: the two libraries are loaded by file name as qorflash loads
// them, and the channel list and faults come from QORSIM_VXL.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "can/can_interface.h"
#include "can/vector_wrapper_api.h"
#include "platform/platform.h"
#include "support/qorsim_harness.h"

namespace {

struct Wrapper {
    void* library = nullptr;
    Vector_CAN_Config_Fn CAN_Config = nullptr;
    Vector_CAN_Init_Fn CAN_Init = nullptr;
    Vector_CAN_Baudrate_Fn CAN_Baudrate = nullptr;
    Vector_CAN_Send_Fn CAN_Send = nullptr;
    Vector_CAN_Receive_Fn CAN_Receive = nullptr;
    Vector_CAN_Close_Fn CAN_Close = nullptr;
    Vector_CAN_Notification_Fn CAN_Notification = nullptr;
};

template <typename Fn>
void Get(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(Platform_Library_Symbol(library, name));
}

class Vector_Wrapper_Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        w_.library = Platform_Library_Load(Bin_Path(kVectorWrapperFile), &error);
        ASSERT_NE(w_.library, nullptr) << error;
        Get(w_.library, "CAN_Config", w_.CAN_Config);
        Get(w_.library, "CAN_Init", w_.CAN_Init);
        Get(w_.library, "CAN_Baudrate", w_.CAN_Baudrate);
        Get(w_.library, "CAN_Send", w_.CAN_Send);
        Get(w_.library, "CAN_Receive", w_.CAN_Receive);
        Get(w_.library, "CAN_Close", w_.CAN_Close);
        Get(w_.library, "CAN_Notification", w_.CAN_Notification);
        ASSERT_TRUE(w_.CAN_Config && w_.CAN_Init && w_.CAN_Baudrate && w_.CAN_Send &&
                    w_.CAN_Receive && w_.CAN_Close && w_.CAN_Notification);
    }
    void TearDown() override {
        if (w_.library) Platform_Library_Unload(w_.library);
        unsetenv("QORSIM");
        unsetenv("QORSIM_VXL");
    }
    // qorsim with bus_config; the stand-in reads vxl_config ("" = none).
    void Start(const std::string& bus_config, const std::string& vxl_config) {
        sim_ = std::make_unique<Qorsim>(bus_config);
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
        if (vxl_config.empty()) unsetenv("QORSIM_VXL");
        else setenv("QORSIM_VXL", dir_.Write("vxl.ini", vxl_config).c_str(), 1);
    }
    // After Start: a peer on the bus at peer_rate (0: the peer's own) and a
    // port opened at bitrate, CAN_Init's text in text_.
    void Open_With_Peer(uint32_t peer_rate, uint32_t bitrate) {
        peer_ = std::make_unique<Bus_Client>(sim_->port(), peer_rate);
        ASSERT_TRUE(peer_->ok());
        port_ = 99;  // no port: CAN_Init must give one
        ASSERT_EQ(w_.CAN_Init(bitrate, 1, &port_, text_), 0) << text_;
    }
    // CAN_Receive until a frame arrives or the time is up (by default half a
    // minute: the frame must come, however busy the machine).
    int16_t Receive(uint32_t port, CAN_Frame& frame, int timeout_ms = 30000) {
        char text[kVectorTextSize];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int16_t r = w_.CAN_Receive(port, 1, &frame, text);
            if (r != kVectorQueueEmpty || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Wrapper w_;
    Temp_Dir dir_;
    std::unique_ptr<Qorsim> sim_;
    std::unique_ptr<Bus_Client> peer_;
    uint32_t port_ = 0;
    char text_[kVectorTextSize] = {};
};

TEST_F(Vector_Wrapper_Test, ConfigWithoutSettingsIsOneVirtualCanChannel) {
    Start("", "");
    auto config = std::make_unique<Vector_Config_Record>();
    char text[kVectorTextSize] = "stale";
    ASSERT_EQ(w_.CAN_Config(config.get(), text), 0) << text;
    EXPECT_STREQ(text, "");
    ASSERT_EQ(config->count, 1);
    const Vector_Channel_Record& c = config->channel[0];
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.mask, 1u);
    EXPECT_STREQ(c.name, "Virtual Channel 1");
    EXPECT_STREQ(c.cable, "Virtual CAN");
    EXPECT_NE(c.capabilities & kVectorCanCapability, 0u);
    EXPECT_EQ(c.on_bus, 0);
}

TEST_F(Vector_Wrapper_Test, ConfigCarriesEveryFieldOfEveryChannel) {
    Start("", "[vxl channel a]\nindex = 2\nmask = 0x4\nname = VN1630A Channel 3\n"
              "cable = On board CAN 1051cap\non_bus = 1\nbitrate = 500000\n"
              "[vxl channel b]\nindex = 5\nname = VN1630A Channel 6\ncable = D/A IO 1021\ncan = 0\n"
              "[vxl channel c]\nindex = 9\nname = A name of exactly thirty-one ch\n");
    auto config = std::make_unique<Vector_Config_Record>();
    char text[kVectorTextSize];
    ASSERT_EQ(w_.CAN_Config(config.get(), text), 0) << text;
    ASSERT_EQ(config->count, 3);
    struct Expected {
        uint8_t index;
        uint32_t mask;
        const char* name;
        const char* cable;
        bool can;
        uint8_t on_bus;
        uint32_t bitrate;
    } expected[] = {
        {2, 0x4, "VN1630A Channel 3", "On board CAN 1051cap", true, 1, 500000},
        {5, 0x20, "VN1630A Channel 6", "D/A IO 1021", false, 0, 0},
        {9, 0x200, "A name of exactly thirty-one ch", "Virtual CAN", true, 0, 500000},
    };
    for (int i = 0; i < 3; ++i) {
        const Vector_Channel_Record& c = config->channel[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.index, expected[i].index);
        EXPECT_EQ(c.mask, expected[i].mask);
        EXPECT_STREQ(c.name, expected[i].name);
        EXPECT_STREQ(c.cable, expected[i].cable);
        EXPECT_EQ((c.capabilities & kVectorCanCapability) != 0, expected[i].can);
        EXPECT_EQ(c.on_bus, expected[i].on_bus);
        EXPECT_EQ(c.bitrate, expected[i].bitrate);
    }
}

TEST_F(Vector_Wrapper_Test, FramesBothWaysInBothIdentifierWidths) {
    Start("[bus]\nbitrate = 250k\n", "");
    ASSERT_NO_FATAL_FAILURE(Open_With_Peer(250000, 250000));
    EXPECT_STREQ(text_, "");

    CAN_Frame out;
    out.ID = 0x1FFFFFF1;
    out.MSGTYPE = 2;
    out.LEN = 2;
    out.DATA[0] = 0x20;
    out.DATA[1] = 0x10;
    ASSERT_EQ(w_.CAN_Send(port_, 1, &out, text_), 0) << text_;
    Bus_Message m;
    ASSERT_TRUE(peer_->Next_Frame(m));
    EXPECT_EQ(m.id, "1FFFFFF1");
    EXPECT_EQ(m.data, "2010");
    out = CAN_Frame{};
    out.ID = 0x123;
    out.LEN = 0;
    ASSERT_EQ(w_.CAN_Send(port_, 1, &out, text_), 0) << text_;
    ASSERT_TRUE(peer_->Next_Frame(m));
    EXPECT_EQ(m.id, "123");
    EXPECT_EQ(m.data, "");
    // An identifier too wide for its type is refused, not cut to another.
    for (const auto& [id, type] : {std::pair{0x800u, 0}, {0x20000000u, 2}}) {
        CAN_Frame wide;
        wide.ID = id;
        wide.MSGTYPE = static_cast<uint8_t>(type);
        EXPECT_EQ(w_.CAN_Send(port_, 1, &wide, text_), 101) << id;
        EXPECT_STREQ(text_, "CAN_Send: XL_ERR_WRONG_PARAMETER (101)");
    }

    CAN_Frame in;
    EXPECT_EQ(w_.CAN_Receive(port_, 1, &in, text_), kVectorQueueEmpty);
    ASSERT_TRUE(peer_->Send_Text("< send 1FFFFFF0 3 01 02 03 >"));
    ASSERT_TRUE(peer_->Send_Text("< send 7FF 1 AA >"));
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.ID, 0x1FFFFFF0u);
    EXPECT_EQ(in.MSGTYPE, 2);
    EXPECT_EQ(in.LEN, 3);
    EXPECT_EQ(in.DATA[2], 0x03);
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.ID, 0x7FFu);
    EXPECT_EQ(in.MSGTYPE, 0);
    EXPECT_EQ(in.LEN, 1);
    EXPECT_EQ(in.DATA[0], 0xAA);

    EXPECT_EQ(w_.CAN_Close(port_, text_), 0) << text_;
    // A closed port is gone for good.
    EXPECT_EQ(w_.CAN_Send(port_, 1, &out, text_), 118);
    EXPECT_STREQ(text_, "CAN_Send: XL_ERR_INVALID_PORT (118)");
}

TEST_F(Vector_Wrapper_Test, NotificationDescriptorWakesOnAFrame) {
    Start("", "");
    ASSERT_NO_FATAL_FAILURE(Open_With_Peer(0, 125000));
    void* handle = nullptr;
    ASSERT_EQ(w_.CAN_Notification(port_, &handle, text_), 0) << text_;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);  // nothing on the bus yet
    ASSERT_TRUE(peer_->Send_Text("< send 321 1 55 >"));
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    CAN_Frame in;
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.ID, 0x321u);
    void* again = nullptr;
    ASSERT_EQ(w_.CAN_Notification(port_, &again, text_), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(poll(&p, 1, 0), 0);  // all read

    // Frames the library has taken off its connection but not handed out
    // keep the descriptor readable until the last one is received.
    ASSERT_TRUE(peer_->Send_Text("< send 322 1 01 >< send 323 1 02 >"));
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both delivered
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.ID, 0x322u);
    EXPECT_EQ(poll(&p, 1, 0), 1);
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.ID, 0x323u);
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_EQ(w_.CAN_Close(port_, text_), 0);
}

TEST_F(Vector_Wrapper_Test, BitRateChangeMovesThePortToTheBusRate) {
    Start("[bus]\nbitrate = 125k\n", "");
    ASSERT_NO_FATAL_FAILURE(Open_With_Peer(125000, 500000));
    // At another rate than the bus the port hears nothing.
    ASSERT_TRUE(peer_->Send_Text("< send 100 1 01 >"));
    CAN_Frame in;
    EXPECT_EQ(Receive(port_, in, 300), kVectorQueueEmpty);
    ASSERT_EQ(w_.CAN_Baudrate(port_, 1, 125000, text_), 0) << text_;
    ASSERT_TRUE(peer_->Send_Text("< send 100 1 02 >"));
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.DATA[0], 0x02);
    EXPECT_EQ(w_.CAN_Close(port_, text_), 0);
}

TEST_F(Vector_Wrapper_Test, ChannelOnTheBusOpensWithoutInitAccessAtItsOwnRate) {
    Start("[bus]\nbitrate = 500k\n", "[vxl channel 0]\non_bus = 1\nbitrate = 500000\n");
    ASSERT_NO_FATAL_FAILURE(Open_With_Peer(500000, 125000));
    EXPECT_STREQ(text_,
                 "No init access: the channel keeps the bit rate set by another application.");
    ASSERT_TRUE(peer_->Send_Text("< send 100 1 07 >"));
    CAN_Frame in;
    ASSERT_EQ(Receive(port_, in), 0);
    EXPECT_EQ(in.DATA[0], 0x07);
    EXPECT_EQ(w_.CAN_Baudrate(port_, 1, 250000, text_), 112);
    EXPECT_STREQ(text_, "xlCanSetChannelBitrate: XL_ERR_INVALID_ACCESS (112)");
    EXPECT_EQ(w_.CAN_Close(port_, text_), 0);
}

struct Fault_Case {
    const char* name;
    const char* vxl_config;
    int16_t config_result;  // CAN_Config
    int16_t init_result;    // CAN_Init
    const char* text;       // of the first call that fails
};

void PrintTo(const Fault_Case& c, std::ostream* os) { *os << c.name; }

class Vector_Wrapper_Faults : public Vector_Wrapper_Test,
                              public ::testing::WithParamInterface<Fault_Case> {};

TEST_P(Vector_Wrapper_Faults, EachFailingCallIsNamedWithItsStatus) {
    const Fault_Case& c = GetParam();
    Start("", c.vxl_config);
    auto config = std::make_unique<Vector_Config_Record>();
    config->count = 77;
    char text[kVectorTextSize];
    EXPECT_EQ(w_.CAN_Config(config.get(), text), c.config_result);
    if (c.config_result != 0) {
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(config->count, 77) << "a failed read leaves the record alone";
    }
    uint32_t port = 0;
    EXPECT_EQ(w_.CAN_Init(125000, 1, &port, text), c.init_result);
    if (c.config_result == 0) {
        EXPECT_STREQ(text, c.text);
    }
    // After any failure the wrapper still opens once the fault is gone.
    unsetenv("QORSIM_VXL");
    ASSERT_EQ(w_.CAN_Init(125000, 1, &port, text), 0) << text;
    EXPECT_EQ(w_.CAN_Close(port, text), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Vector_Wrapper_Faults,
    ::testing::Values(
        Fault_Case{"OpenDriver", "[vxl]\nopen_driver = 201\n", 201, 201,
                   "xlOpenDriver: XL_ERR_CANNOT_OPEN_DRIVER (201)"},
        Fault_Case{"DriverConfig", "[vxl]\ndriver_config = 255\n", 255, 0,
                   "xlGetDriverConfig: XL_ERROR (255)"},
        Fault_Case{"OpenPort", "[vxl]\nopen_port = 129\n", 0, 129,
                   "xlOpenPort: XL_ERR_HW_NOT_PRESENT (129)"},
        Fault_Case{"NoSuchChannel", "[vxl channel x]\nindex = 3\n", 0, 112,
                   "xlOpenPort: XL_ERR_INVALID_ACCESS (112)"},
        Fault_Case{"NotCan", "[vxl channel x]\ncan = 0\n", 0, 202,
                   "xlOpenPort: XL_ERR_WRONG_BUS_TYPE (202)"},
        Fault_Case{"SetBitrate", "[vxl]\nset_bitrate = 101\n", 0, 101,
                   "xlCanSetChannelBitrate: XL_ERR_WRONG_PARAMETER (101)"},
        Fault_Case{"Activate", "[vxl]\nactivate = 121\n", 0, 121,
                   "xlActivateChannel: XL_ERROR_UNKNOWN (121)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vector_Wrapper_Test, TransmitAndReceiveFaultsComeBackAsXlStatuses) {
    Start("", "[vxl]\ntransmit = 11\nreceive = 255\n");
    uint32_t port = 0;
    char text[kVectorTextSize];
    ASSERT_EQ(w_.CAN_Init(125000, 1, &port, text), 0) << text;
    CAN_Frame f;
    f.ID = 0x100;
    f.LEN = 1;
    EXPECT_EQ(w_.CAN_Send(port, 1, &f, text), 11);
    EXPECT_STREQ(text, "xlCanTransmit: XL_ERR_QUEUE_IS_FULL (11)");
    EXPECT_EQ(w_.CAN_Receive(port, 1, &f, text), 255);
    EXPECT_STREQ(text, "xlReceive: XL_ERROR (255)");
    EXPECT_EQ(w_.CAN_Close(port, text), 0);
}

}  // namespace
