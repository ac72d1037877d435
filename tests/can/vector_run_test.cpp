// The Vector family (interface kind 8) in the flasher: the channel listing,
// the open with its notices, the bit-timing change, and whole runs of the
// real program through qorvxl and the stand-in XL driver library.

#include <gtest/gtest.h>

#include <filesystem>

#include "can/vector_xl.h"
#include "can/can_driver.h"
#include "can/vector_xl.h"
#include "support/can_frames.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"
#include "support/test_env.h"
#include "support/vector_channels.h"
#include "support/writable_state.h"

namespace {

Vector_Channel Channel(uint8_t index, uint32_t mask, const char* name, const char* cable, bool can,
                       uint8_t on_bus, uint32_t bitrate) {
    Vector_Channel c;
    c.index = index;
    c.mask = mask;
    c.name = name;
    c.cable = cable;
    c.capabilities = can ? kVectorCanCapability | 1 : 0;
    c.on_bus = on_bus;
    c.bitrate = bitrate;
    return c;
}

TEST(VectorListing, LinesKeepTheirColumns) {
    Test_Env env;
    struct Case {
        Vector_Channel channel;
        const char* line;
    } cases[] = {
        {Channel(0, 0x1, "VN1630A Channel 1", "On board CAN 1051cap", true, 1, 500000),
         "0 001 1  500000 CAN         VN1630A Channel 1 On board CAN 1051cap"},
        {Channel(2, 0x4, "VN1630A Channel 3", "D/A IO 1021", false, 0, 0),
         "2 004 0       0 -           VN1630A Channel 3 D/A IO 1021"},
        // Masks beyond three digits and rates beyond seven keep their last
        // digits; a long name pushes the cable name to the right.
        {Channel(12, 0x1000, "Virtual Channel Name Longer 25", "", true, 0, 12345678),
         "12 000 0 2345678 CAN Virtual Channel Name Longer 25 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Vector_Listing_Line(c.channel), c.line);
}

TEST(VectorListing, RequestedIndexDecidesTheResult) {
    Test_Env env;
    Vector_Config config;
    config.count = 3;
    config.channel[0] = Channel(0, 1, "A", "a", true, 0, 0);
    config.channel[1] = Channel(3, 8, "B", "b", false, 0, 0);
    config.channel[2] = Channel(1, 2, "C", "c", true, 0, 0);
    struct Case {
        int16_t requested;
        int16_t result;
        const char* detail;
    } cases[] = {{0, 0, ""}, {1, 0, ""}, {3, 92, "3"}, {2, 91, "2"}, {63, 91, "63"}};
    for (const Case& c : cases) {
        Vector_Listing l = Vector_List_Channels_Text(config, c.requested);
        EXPECT_EQ(l.result, c.result) << c.requested;
        EXPECT_EQ(l.detail, c.detail) << c.requested;
        EXPECT_EQ(l.index_list, "0,1") << c.requested;
        EXPECT_NE(l.text.find("\r\n\r\nSelected Vector interface [Index]: " +
                              std::to_string(c.requested) + "\r\n\r\n"),
                  std::string::npos);
    }
}

// The family in process, over a qorsim bus.
class Vector_Family_Test : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<Test_Env>(2);
        CAN_Layer_Reset();
    }
    void TearDown() override {
        CAN_Layer_Reset();
        unsetenv("QORSIM");
        unsetenv("QORSIM_VXL");
        env_.reset();
    }
    void Start(const std::string& vxl_config, int16_t channel_index = 0) {
        sim_ = std::make_unique<Qorsim>("[bus]\nbitrate = 500k\n");
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
        if (vxl_config.empty()) unsetenv("QORSIM_VXL");
        else setenv("QORSIM_VXL", dir_.Write("vxl.ini", vxl_config).c_str(), 1);
        CAN_Layer_Writable().Interface_Kind = 8;
        Vector_Family().channel_index = channel_index;
    }
    Temp_Dir dir_;
    std::unique_ptr<Qorsim> sim_;
    std::unique_ptr<Test_Env> env_;
};

TEST_F(Vector_Family_Test, OpenChoosesTheRequestedChannelAndNamesABusyOne) {
    struct Case {
        const char* vxl_config;
        int16_t index;
        int32_t word;
        uint64_t mask;
        const char* notice;
    } cases[] = {
        {"", 0, 0x001C, 1, ""},
        {"[vxl channel a]\nindex = 0\n[vxl channel b]\nindex = 1\nmask = 0x10\n", 1, 0x001C, 0x10,
         ""},
        {"[vxl channel a]\non_bus = 1\nbitrate = 500000\n", 0, 0x031C, 1,
         "Interface is already busy with baudrate 500k and cannot be changed. CAN functionality "
         "is available."},
        {"[vxl channel a]\non_bus = 1\nbitrate = 666666\n", 0, 0x001C, 1,
         "Interface is already busy with not possible PCAN baudrate 666666 and cannot be changed. "
         "CAN functionality is available."},
        {"[vxl channel a]\non_bus = 1\nbitrate = 83333\n", 0, 0x001C, 1,
         "Interface is already busy with baudrate 83k and cannot be changed. CAN functionality is "
         "available."},
        // Without init access and not on the bus: the wrapper's own notice.
        {"[vxl channel a]\ninit_access = 0\n", 0, 0x001C, 1,
         "No init access: the channel keeps the bit rate set by another application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vxl_config);
        Start(c.vxl_config, c.index);
        std::string text;
        ASSERT_EQ(CAN_Interface_Init(c.word, 0, text), 0) << text;
        EXPECT_EQ(text, c.notice);
        EXPECT_EQ(Vector_Family().channel_mask, c.mask);
        EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
        CAN_Layer_Reset();
    }
}

TEST_F(Vector_Family_Test, OpenFailuresCarryTheirText) {
    struct Case {
        const char* vxl_config;
        int32_t word;
        const char* text;
    } cases[] = {
        {"", -30584, "PCAN baudrate invalid: 0x8888"},
        {"", 0x0001, "PCAN baudrate invalid: 0x0001"},
        {"[vxl]\nopen_port = 129\n", 0x001C, "xlOpenPort: XL_ERR_HW_NOT_PRESENT (129)"},
        {"[vxl]\nactivate = 118\n", 0x001C, "xlActivateChannel: XL_ERR_INVALID_PORT (118)"},
    };
    for (const Case& c : cases) {
        Start(c.vxl_config);
        std::string text;
        EXPECT_EQ(CAN_Interface_Init(c.word, 0, text), 2) << c.text;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    }
}

TEST_F(Vector_Family_Test, GetConfigReportsADriverThatCannotListItsChannels) {
    Start("[vxl]\ndriver_config = 255\n");
    Vector_Config config;
    config.count = 5;
    std::string text;
    EXPECT_EQ(Vector_Get_Config(config, text), 2);
    EXPECT_EQ(text, "xlGetDriverConfig: XL_ERROR (255)");
    EXPECT_EQ(config.count, 5);
    // Which channel is which cannot be told: none is opened in its place.
    text.clear();
    EXPECT_EQ(CAN_Interface_Init(0x001C, 0, text), 2);
    EXPECT_EQ(text, "Vector channel not found in the driver's configuration, index 0 "
                    "(xlGetDriverConfig: XL_ERROR (255))");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
}

// The configuration record holds 32 mask bits; channel 40's mask is 1 << 40.
// The channel named is the one opened, and an index the driver does not
// list opens nothing, not channel 0.
TEST_F(Vector_Family_Test, TheChannelNamedIsTheChannelOpened) {
    // Channel 0 belongs to another application without init access for us:
    // opening it would leave the wrapper's notice.
    const std::string two_channels =
        "[vxl channel a]\nindex = 0\ninit_access = 0\n[vxl channel b]\nindex = 40\n";
    Start(two_channels, 40);
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x001C, 0, text), 0) << text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(Vector_Family().channel_mask, uint64_t{1} << 40);
    Bus_Client peer(sim_->port(), 500000);
    ASSERT_TRUE(peer.ok());
    CAN_Frame out;
    out.ID = 0x123;
    out.LEN = 1;
    out.DATA[0] = 0x40;
    EXPECT_EQ(CAN_Interface_Write(out, 0, 0, 0), 0u);
    EXPECT_TRUE(Next_Frame_Is(peer, "123", "40"));
    CAN_Layer_Reset();

    for (int16_t index : {7, 41}) {
        SCOPED_TRACE(index);
        Start(two_channels, index);
        text.clear();
        EXPECT_EQ(CAN_Interface_Init(0x001C, 0, text), 2);
        EXPECT_EQ(text, "Vector channel not found in the driver's configuration, index " +
                            std::to_string(index) + " (no channel of index " + std::to_string(index) + ")");
        EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
        CAN_Layer_Reset();
    }
}

TEST_F(Vector_Family_Test, BitTimingChangeRules) {
    Start("");
    std::string text;
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x001C, 1, 0, text), 6);
    EXPECT_EQ(text, "Index 0 not initialized.");
    ASSERT_EQ(CAN_Interface_Init(0x011C, 0, text), 0) << text;
    // The slot runs at the rate it was opened with: asking for it again
    // changes nothing.
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x011C);
    text.clear();
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 1, 0, text), 0) << text;
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x011C);
    text.clear();
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x001C, 0, 0, text), 0) << text;
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x001C);
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x001C);
    // Now the port is at the bus rate: a frame from the bus arrives.
    Bus_Client peer(sim_->port(), 500000);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF0 2 AB CD >"));
    CAN_Frame in;
    ASSERT_EQ(CAN_Interface_Read_Wait(in, 0, 2000), 0u);
    EXPECT_EQ(in.ID, 0x1FFFFFF0u);
    EXPECT_EQ(in.MSGTYPE, 2);
    EXPECT_EQ(in.DATA[1], 0xCD);
    text.clear();
    EXPECT_EQ(CAN_Interface_Baudrate_Change(-30584, 0, 0, text), 6);
    EXPECT_EQ(text, "PCAN baudrate invalid: 0x8888");
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x001C);
}

TEST_F(Vector_Family_Test, RefusedBitTimingChangeGivesTheWrappersResult) {
    Start("[vxl channel a]\non_bus = 1\nbitrate = 500000\n");
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x001C, 0, text), 0) << text;
    text.clear();
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 0, 0, text), 112);
    EXPECT_EQ(text, "xlCanSetChannelBitrate: XL_ERR_INVALID_ACCESS (112)");
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x001C);
}

int g_receives = 0;
Vector_CAN_Receive_Fn g_real_receive = nullptr;
int16_t QOR_DRIVER_CALL Counting_Receive(uint32_t port, uint64_t mask, CAN_Frame* frame, char* text) {
    ++g_receives;
    return g_real_receive(port, mask, frame, text);
}

TEST_F(Vector_Family_Test, WaitsSleepOnTheDriversNotification) {
    Start("");
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x001C, 0, text), 0) << text;
    EXPECT_NE(Vector_Family().receive_event, kPlatformNoWaitHandle);
    Bus_Client peer(sim_->port(), 500000);
    ASSERT_TRUE(peer.ok());
    g_receives = 0;
    g_real_receive = Vector_Family().wrapper.CAN_Receive;
    Vector_Family().wrapper.CAN_Receive = Counting_Receive;

    // A quiet wait asks the driver a few times, not once per millisecond.
    EXPECT_FALSE(CAN_Interface_Wait(0, 200));
    EXPECT_LE(g_receives, 5);

    // Two frames taken off the connection together: the notification stays
    // set for the one still queued, so the second wait does not sleep.
    ASSERT_TRUE(peer.Send_Text("< send 101 1 01 >< send 102 1 02 >"));
    CAN_Frame f;
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 5000), 0u);
    EXPECT_EQ(f.ID, 0x101u);
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 5000), 0u);
    EXPECT_EQ(f.ID, 0x102u);
    g_receives = 0;
    EXPECT_EQ(CAN_Interface_Read_Wait(f, 0, 100), kStatusQueueEmpty);
    EXPECT_LE(g_receives, 5);

    CAN_Interface_Close(0);
    EXPECT_EQ(Vector_Family().receive_event, kPlatformNoWaitHandle);
}

// The real program.
Process_Options Vector_Options(const std::string& vxl_ini, std::vector<std::string> args,
                               const Qorsim* sim = nullptr) {
    Process_Options o;
    o.args = std::move(args);
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "QORSIM", "QORSIM_VXL"};
    o.env["LD_LIBRARY_PATH"] = Lib_Dir();
    if (!vxl_ini.empty()) o.env["QORSIM_VXL"] = vxl_ini;
    if (sim) o.env["QORSIM"] = sim->Address();
    o.timeout_ms = 120000;
    return o;
}

// A run's arguments: a small program file in dir, then extra.
std::vector<std::string> Run_Args(const Temp_Dir& dir, std::vector<std::string> extra) {
    std::vector<std::string> args = {"/S19_FILE", dir.Write("app.s19", Small_Hcs08_S19())};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(VectorRun, ListingAtStartUpIsByteExact) {
    Temp_Dir dir;
    const std::string ini = dir.Write("vxl.ini", kFourChannels);
    Process_Result r = Run_Process(
        Bin_Path("qorflash"),
        Vector_Options(ini, Run_Args(dir, {"/INTERFACE", "8", "/CHANNELINDEX", "5", "/LNGID", "2"})));
    EXPECT_EQ(r.exit_code, 91);
    EXPECT_EQ(r.out, Read_File(Golden_Path("vector_listing_91_en.txt")));
}

TEST(VectorRun, StartUpResultsOfTheListing) {
    struct Case {
        const char* vxl_config;
        const char* index;
        int exit_code;
        const char* result_line;
    } cases[] = {
        {"[vxl]\nopen_driver = 201\n", "0", 89,
         "Programm finshed: 0x59 (89): Error during reading Vector interface configuration:\r\n"
         "xlOpenDriver: XL_ERR_CANNOT_OPEN_DRIVER (201)\r\n"},
        {"[vxl]\nno_channels = 1\n", "0", 90,
         "Programm finshed: 0x5A (90): No Vector interfaces found\r\n"},
        {kFourChannels, "7", 91,
         "Programm finshed: 0x5B (91): The specified Vector channel index 7 couldn't be found. "
         "Possible are index numbers 0,1,12.\r\n"},
        {kFourChannels, "2", 92,
         "Programm finshed: 0x5C (92): At specified Vector channel index 2 no CAN CAP is "
         "connected. Possible are the index numbers 0,1,12.\r\n"},
    };
    for (const Case& c : cases) {
        Temp_Dir dir;
        Process_Result r = Run_Process(
            Bin_Path("qorflash"), Vector_Options(dir.Write("vxl.ini", c.vxl_config),
                                                 Run_Args(dir, {"/INTERFACE", "8", "/CHANNELINDEX",
                                                                c.index, "/LNGID", "2"})));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.result_line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
    }
}

TEST(VectorRun, MissingLibrariesAreNamedAndEndTheRun) {
    // The XL driver library is not on the search path.
    Temp_Dir dir;
    Process_Options o = Vector_Options("", Run_Args(dir, {"/INTERFACE", "8", "/LNGID", "2"}));
    o.env["LD_LIBRARY_PATH"] = "/nonexistent";
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 89);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("Error during reading Vector interface configuration:\r\nlibvxlapi.so "
                         "not found!\r\n"),
              std::string::npos)
        << r.out;

    // A copy of the program without the wrapper beside it.
    const std::string exe = dir.File("qorflash");
    std::filesystem::copy_file(Bin_Path("qorflash"), exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    r = Run_Process(exe, Vector_Options("", Run_Args(dir, {"/INTERFACE", "8", "/LNGID", "2"})));
    EXPECT_EQ(r.exit_code, 89);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("Error during reading Vector interface configuration:\r\nlibqorvxl.so "
                         "not found!\r\n"),
              std::string::npos)
        << r.out;
}

TEST(VectorRun, NoticesBeforeTheStartedLine) {
    struct Case {
        const char* bus_rate;
        const char* channel_rate;
        const char* notice;
    } cases[] = {
        {"500k", "500000",
         "ATTENTION: Interface is already busy with baudrate 500k and cannot be changed. CAN "
         "functionality is available.\r\n\r\nCAN interface started with 125k ...\r\n"},
        {"125k", "666666",
         "ATTENTION: Interface is already busy with not possible PCAN baudrate 666666 and cannot "
         "be changed. CAN functionality is available.\r\n\r\nCAN interface started with 125k "
         "...\r\n"},
    };
    for (const Case& c : cases) {
        Qorsim sim(std::string("[bus]\nbitrate = ") + c.bus_rate + "\n");
        ASSERT_TRUE(sim.ok());
        Temp_Dir dir;
        const std::string ini = dir.Write(
            "vxl.ini", std::string("[vxl channel 0]\non_bus = 1\nbitrate = ") + c.channel_rate + "\n");
        Process_Result r = Run_Process(
            Bin_Path("qorflash"),
            Vector_Options(ini, Run_Args(dir, {"/INTERFACE", "8", "/BAUDRATE", "125k", "/LNGID", "2"}),
                           &sim));
        EXPECT_NE(r.out.find(c.notice), std::string::npos) << r.out;
        // No module on the bus: the run goes on to its SCAN and ends there.
        EXPECT_EQ(r.exit_code, 16) << r.out;
    }
}

TEST(VectorRun, OpenFailureEndsWith21) {
    Qorsim sim;
    ASSERT_TRUE(sim.ok());
    Temp_Dir dir;
    Process_Result r = Run_Process(
        Bin_Path("qorflash"),
        Vector_Options(dir.Write("vxl.ini", "[vxl]\nactivate = 129\n"),
                       Run_Args(dir, {"/INTERFACE", "8", "/LNGID", "2"}), &sim));
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_NE(r.out.find("xlActivateChannel: XL_ERR_HW_NOT_PRESENT (129)"), std::string::npos)
        << r.out;
}

TEST(VectorRun, DownloadIntoAModuleEqualsTheFile) {
    Temp_Dir dir;
    std::string file = S0_Line("HDR") + "\r\n";
    for (uint32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> data(16);
        for (uint32_t k = 0; k < 16; ++k) data[k] = static_cast<uint8_t>(i * 7 + k);
        file += Srec("S1", 0x1900 + 16 * i, data) + "\r\n";
    }
    file += "S9030000FC\r\n";
    const std::string s19 = dir.Write("app.s19", file);
    Qorsim sim("[bus]\nbitrate = 500k\n[module A]\nserial = 5150\n",
               {"--dump", dir.File("dump")});
    ASSERT_TRUE(sim.ok());
    Process_Result r = Run_Process(
        Bin_Path("qorflash"),
        Vector_Options("", {"/INTERFACE", "8", "/BAUDRATE", "500k", "/S19_FILE", s19, "/LNGID", "2"},
                       &sim));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
    ASSERT_TRUE(sim.Stop());
    Process_Options cmp;
    cmp.args = {dir.File("dump/5150.flash.s19"), s19};
    EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", cmp).exit_code, 0)
        << Read_File(dir.File("dump/5150.flash.s19"));
}

}  // namespace
