// The PCAN API2 family against the stand-in driver on a qorsim bus, with the
// registry net list in a test registry file; the registry file itself; and
// the real program on interface 1 end to end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "can/can_interface.h"
#include "can/pcan_canapi2.h"
#include "common/run_result.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "script/script_executor.h"
#include "script/script_reader.h"
#include "support/candump_log.h"
#include "support/run_fixture.h"
#include "support/srec_text.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\PCAN_USB\\";

// A test registry file that QOR_REGISTRY_FILE points at while it lives.
struct Test_Registry {
    Temp_Dir dir;
    std::string path;
    explicit Test_Registry(const std::string& text) {
        path = dir.Write("registry.txt", text);
        setenv("QOR_REGISTRY_FILE", path.c_str(), 1);
    }
    ~Test_Registry() { unsetenv("QOR_REGISTRY_FILE"); }
    std::string Text() const { return Read_File(path); }
};

std::string Net_List(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += kKey + "Net" + std::to_string(i + 1) + "=" + values[i] + "\n";
    return text;
}

class Api2_Test : public ::testing::Test {
protected:
    void SetUp() override {
        CAN_Layer_Reset();
        Run_Reset();
        Messages_Reset();
        Messages_Writable().LngId = 2;
        CAN_Layer_Writable().Interface_Kind = 1;
    }
    void TearDown() override {
        CAN_Layer_Reset();
        unsetenv("QORSIM");
    }
    void Start(const std::vector<std::string>& nets, const std::string& config = "") {
        registry_ = std::make_unique<Test_Registry>(Net_List(nets));
        sim_ = std::make_unique<Qorsim>(config);
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
    }
    int16_t Init(const std::string& net, int32_t bit_timing, std::string& text) {
        return CANAPI2_Init(0, "PCAN_USB", net, text, bit_timing);
    }
    // One request to qorsim; its answer without the brackets' blanks.
    std::string Ask(const std::string& command) {
        Bus_Client c(sim_->port());
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(c.Send_Text(command));
        std::string body;
        EXPECT_TRUE(c.Reply(body));
        std::istringstream in(body);
        std::string word, all;
        while (in >> word) all += (all.empty() ? "" : " ") + word;
        return all;
    }
    // The driver's tables of device PCAN_USB, as the stand-in keeps them.
    std::string Driver_State() {
        std::istringstream in(Ask("< canapi2 get PCAN_USB >"));
        std::string a, b, faults, state;
        in >> a >> b >> faults >> state;
        return state;
    }
    // The names of the driver's clients in handle order of registration.
    std::vector<std::string> Client_Names() {
        std::vector<std::string> names;
        std::stringstream in(Driver_State());
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty() && item[0] == 'c') names.push_back(item.substr(item.rfind('.') + 1));
        return names;
    }
    void Seed_Driver(const std::string& state) {
        EXPECT_EQ(Ask("< canapi2 set PCAN_USB " + state + " >"), "ok");
    }

    std::unique_ptr<Test_Registry> registry_;
    std::unique_ptr<Qorsim> sim_;
};

TEST_F(Api2_Test, OpensTheNetAtTheRequestedRateAndRewritesOnlyTheBitTimingField) {
    Start({"Other,2,0x011C", "MyNet,1,0x001C,10,0"});
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x031C);
    const CANAPI2_Slot& s = CANAPI2_Family().slots[0];
    EXPECT_EQ(s.client_name, "CL1_MyNet");
    EXPECT_EQ(s.hardware, 1);
    EXPECT_EQ(registry_->Text(), Net_List({"Other,2,0x011C", "MyNet,1,0x031C,10,0"}));
    // The driver runs the net at the new rate.
    EXPECT_NE(Driver_State().find("n2.1.031C.1.MyNet"), std::string::npos) << Driver_State();

    // A later change through the channel goes the same way.
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 0, 0, text), 0);
    EXPECT_EQ(registry_->Text(), Net_List({"Other,2,0x011C", "MyNet,1,0x011C,10,0"}));
    EXPECT_NE(Driver_State().find("n2.1.011C.1.MyNet"), std::string::npos) << Driver_State();
}

TEST_F(Api2_Test, NetAlreadyAtTheRateWritesNothing) {
    // The driver already runs the net at 125k while its registry entry says
    // 500k: an open at 125k must leave the entry alone.
    Start({"MyNet,1,0x001C"});
    Seed_Driver("n1.1.031C.1.MyNet");
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x031C);
    EXPECT_EQ(registry_->Text(), Net_List({"MyNet,1,0x001C"}));
}

TEST_F(Api2_Test, UserDefinedRateKeepsTheNetsBitTiming) {
    Start({"MyNet,1,0x4F2D,1"});
    std::string text;
    ASSERT_EQ(Init("MyNet", -30584, text), 0) << text;
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x4F2D);
    EXPECT_EQ(registry_->Text(), Net_List({"MyNet,1,0x4F2D,1"}));
}

TEST_F(Api2_Test, EntryTooShortForABitTimingIsNotRewrittenAndTheOpenFails) {
    Start({"MyNet,1"});
    Seed_Driver("n1.1.001C.1.MyNet");
    std::string text;
    EXPECT_EQ(Init("MyNet", 0x031C, text), 2);
    EXPECT_EQ(text, "Error CAN_Interface_Baudrate_Change, CanNet MyNet\r\n"
                    "Error in baudrate change of driver");
    EXPECT_EQ(registry_->Text(), Net_List({"MyNet,1"}));
}

TEST_F(Api2_Test, StoreNetBitTiming) {
    struct Case {
        std::vector<std::string> before;
        int32_t timing;
        int16_t result;
        std::vector<std::string> after;
    } cases[] = {
        {{"MyNet,1,0x001C,10,0"}, 0x031C, 0, {"MyNet,1,0x031C,10,0"}},
        {{"A,1,0x001C", "MyNet,3,0x001C"}, 0x14, 0, {"A,1,0x001C", "MyNet,3,0x0014"}},
        {{"MyNet,1,0x001C,x"}, -1, 0, {"MyNet,1,0x001C,x"}},
        {{"MyNet,1"}, 0x031C, 6, {"MyNet,1"}},
        {{"MyNetwork,1,0x001C", "mynet,1,0x001C"}, 0x031C, 6,
         {"MyNetwork,1,0x001C", "mynet,1,0x001C"}},
    };
    for (const Case& c : cases) {
        Test_Registry reg(Net_List(c.before));
        EXPECT_EQ(CANAPI2_Store_Net_Bit_Timing("PCAN_USB", "MyNet", c.timing), c.result)
            << c.before[0];
        EXPECT_EQ(reg.Text(), Net_List(c.after));
    }
}

TEST_F(Api2_Test, FindNetComparesTheFirstFieldExactly) {
    Test_Registry reg(Net_List({"Net A,1,0x001C", "MyNet,2,0x031C,5"}));
    EXPECT_EQ(CANAPI2_Find_Net("PCAN_USB", "MyNet"), 0);
    EXPECT_EQ(CANAPI2_Find_Net("PCAN_USB", "Net A"), 0);
    EXPECT_EQ(CANAPI2_Find_Net("PCAN_USB", "mynet"), 6);
    EXPECT_EQ(CANAPI2_Find_Net("PCAN_USB", "My"), 6);
    EXPECT_EQ(CANAPI2_Find_Net("PCAN_PCI", "MyNet"), 6);
}

TEST_F(Api2_Test, SeventeenCharacterNetNameFailsOnTheClientName) {
    Start({"ABCDEFGHIJKLMNOPQ,1,0x031C"});
    std::string text;
    EXPECT_EQ(Init("ABCDEFGHIJKLMNOPQ", 0x031C, text), 2);
    EXPECT_EQ(text, "Error Clientname: \r\nThe client name 'CL1_ABCDEFGHIJKLMNOPQ' may not "
                    "exceed 20 signs! Value=21");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    EXPECT_TRUE(Client_Names().empty());
    // Sixteen characters still fit.
    registry_.reset();
    registry_ = std::make_unique<Test_Registry>(Net_List({"ABCDEFGHIJKLMNOP,1,0x031C"}));
    EXPECT_EQ(Init("ABCDEFGHIJKLMNOP", 0x031C, text), 0) << text;
}

TEST_F(Api2_Test, StaleClientsAreRemovedAndOthersStayWhileConnected) {
    Start({"MyNet,1,0x031C", "Net2,2,0x031C"});
    // A leftover of a killed run, a CL2_ client of another program, another
    // program's clients connected and not, and a CL1_MyNet-like name for a
    // slot that is not open.
    Seed_Driver("n1.1.031C.1.MyNet,n2.2.031C.1.Net2,c3.1.1.CL1_MyNet,c4.1.1.CL2_MyNet,"
                "c5.1.1.PCAN-View,c6.1..Idle,c7.1.2.CL1_MyNet3,c8.1.2.Logger");
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(Client_Names(), (std::vector<std::string>{"PCAN-View", "Logger", "CL1_MyNet"}));
    // Registered anew: the leftover's handle 3 went with it.
    EXPECT_EQ(CANAPI2_Family().slots[0].client, 1);
}

TEST_F(Api2_Test, DriverFailuresEndTheOpenWithTheirText) {
    struct Case {
        const char* fault;
        const char* text;
        bool client_left;
    } cases[] = {
        {"CAN_RemoveClient 1C00", "Error CAN_RemoveClient 'CL1_MyNet'1: \r\nClienthandle was invalid",
         true},
        {"CAN_RegisterClient 2000",
         "Error CAN_RegisterClient CL1_MyNet: \r\ncould not create resource (FIFO, Client, Timeout)",
         false},
        {"CAN_ConnectToNet 1800", "Error CAN_ConnectToNet, Netname MyNet:\r\nNethandle was invalid",
         false},
        {"CAN_GetNetParam 1800", "Error CAN_GetNetParam CAN_PARAM_NETHW: \r\nNethandle was invalid",
         true},
        {"CAN_SetNetParam 4000",
         "Error SetNetParam CAN_PARAM_DELAYED_MESSAGE_DISTRIBUTION: \r\nwrong parameter", true},
        {"CAN_SetClientFilter 4000", "Error CAN_SetClientFilter, CanNet MyNet:\r\nwrong parameter",
         true},
    };
    Start({"MyNet,1,0x031C"});
    for (const Case& c : cases) {
        CAN_Layer_Reset();
        CAN_Layer_Writable().Interface_Kind = 1;
        // The leftover client makes the removal step call the driver.
        Seed_Driver("n1.1.031C.1.MyNet,c1.1.1.CL1_MyNet");
        EXPECT_EQ(Ask(std::string("< canapi2 fault ") + c.fault + " >"), "ok");
        std::string text;
        EXPECT_EQ(Init("MyNet", 0x031C, text), 2) << c.fault;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(!Client_Names().empty(), c.client_left) << c.fault;
        std::string call = c.fault;
        EXPECT_EQ(Ask("< canapi2 fault " + call.substr(0, call.find(' ')) + " 0 >"), "ok");
    }
}

TEST_F(Api2_Test, FramesTravelAndCloseRemovesTheClient) {
    Start({"MyNet,1,0x031C"});
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    CAN_Frame f;
    f.ID = 0x1FFFFFF1;
    f.MSGTYPE = 2;
    f.LEN = 2;
    f.DATA[0] = 0x20;
    f.DATA[1] = 0x10;
    int16_t budget = 0;
    EXPECT_EQ(CAN_Interface_Send(f, 0, budget), 0u);
    Bus_Message m;
    ASSERT_TRUE(peer.Next_Frame(m));
    EXPECT_EQ(m.id, "1FFFFFF1");
    EXPECT_EQ(m.data, "2010");
    ASSERT_TRUE(peer.Send_Text("< send 7F0 1 AA >"));
    CAN_Frame got;
    EXPECT_EQ(CAN_Interface_Read_Wait(got, 0, 30000), 0u);
    EXPECT_EQ(got.ID, 0x7F0u);
    EXPECT_EQ(got.DATA[0], 0xAA);
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);

    // The reopen keeps the net's rate and leaves one client of ours.
    EXPECT_EQ(CAN_Interface_Reset_Complete(0, text), 0) << text;
    EXPECT_EQ(Client_Names(), std::vector<std::string>{"CL1_MyNet"});
    EXPECT_EQ(CAN_Layer().Channel_Table[0].bit_timing, 0x031C);

    CAN_Interface_Close(0);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    EXPECT_TRUE(Client_Names().empty());
    // A closed slot takes no frame and reads nothing.
    EXPECT_EQ(CAN_Interface_Write(f, 0, 0, 0), kStatusNotOpen);
    EXPECT_EQ(CAN_Interface_Read(got, 0), kStatusNotOpen);
}

TEST_F(Api2_Test, CloseReportsADisconnectFailureButNotABusState) {
    Start({"MyNet,1,0x031C"});
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(Ask("< canapi2 fault CAN_DisconnectFromNet 8 >"), "ok");
    EXPECT_EQ(CANAPI2_Close(0, text), 0);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    EXPECT_EQ(CANAPI2_Close(0, text), 2);  // not open: nothing called

    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(Ask("< canapi2 fault CAN_DisconnectFromNet 1C00 >"), "ok");
    EXPECT_EQ(CANAPI2_Close(0, text), 2);
    EXPECT_EQ(text, "Error CAN_DisconnectFromNet, NetName : MyNet: \r\nClienthandle was invalid");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
}

TEST_F(Api2_Test, ConfiguredFaultReachesTheStatusText) {
    Start({"MyNet,1,0x031C"}, "[canapi2]\nCAN_Status = 8\n");
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    EXPECT_EQ(CAN_Interface_Status(text, 0), 8u);
    EXPECT_EQ(text, "Buserror BUSHEAVY: a errorcounter reached his limit");
}

TEST(Registry_File, ReadsAndRewritesInPlace) {
    const std::string root = "HKEY_LOCAL_MACHINE";
    const std::string key = "System\\CurrentControlSet\\Services\\PCAN_USB";
    Test_Registry reg(kKey + "Net1=MyNet,1,0x001C\n" + kKey + "Count=dword:0000001c\n" +
                      "HKEY_CURRENT_USER\\Software\\X\\Name=a=b\n");
    Registry_Value v;
    EXPECT_EQ(Registry_Read(root, key, "Net1", v), 0);
    EXPECT_EQ(v.text, "MyNet,1,0x001C");
    EXPECT_EQ(Registry_Read("hkey_local_machine", "system\\currentcontrolset\\services\\pcan_usb",
                            "NET1", v),
              0);
    EXPECT_EQ(Registry_Read(root, key, "Count", v), 0);
    EXPECT_TRUE(v.is_number);
    EXPECT_EQ(v.number, 0x1Cu);
    EXPECT_EQ(Registry_Read("HKEY_CURRENT_USER", "Software\\X", "Name", v), 0);
    EXPECT_EQ(v.text, "a=b");
    EXPECT_EQ(Registry_Read(root, key, "Net2", v), 2);
    EXPECT_EQ(Registry_Read(root, "System\\Other", "Net1", v), 2);

    Registry_Value text;
    text.text = "MyNet,1,0x031C";
    EXPECT_EQ(Registry_Write(root, key, "net1", text), 0);
    Registry_Value number;
    number.is_number = true;
    number.number = 7;
    EXPECT_EQ(Registry_Write(root, key, "Net2", number), 0);
    EXPECT_EQ(Registry_Write(root, "System\\Missing", "Net1", text), 2);
    EXPECT_EQ(reg.Text(), kKey + "Net1=MyNet,1,0x031C\n" + kKey + "Count=dword:0000001c\n" +
                              "HKEY_CURRENT_USER\\Software\\X\\Name=a=b\n" + kKey +
                              "Net2=dword:00000007\n");
}

TEST(Registry_File, WithoutTheFileThereIsNoRegistry) {
    unsetenv("QOR_REGISTRY_FILE");
    Registry_Value v;
    EXPECT_EQ(Registry_Read("HKEY_LOCAL_MACHINE", "System", "X", v), 2);
    EXPECT_EQ(Registry_Write("HKEY_LOCAL_MACHINE", "System", "X", v), 2);
}

TEST(Api2_Run, DownloadsThroughANetOfTheRegistry) {
    Temp_Dir dir;
    // The net is configured at 500k; the run's 125k moves it to the bus rate.
    Test_Registry reg(Net_List({"MyNet,1,0x001C,10,0"}));
    Qorsim sim("[bus]\nbitrate = 125k\n[module A]\nserial = 4242\n",
               {"--dump", dir.File("dump")});
    ASSERT_TRUE(sim.ok());
    const std::string s19 = dir.Write("app.s19", Small_Hcs08_S19());
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", s19, "/LNGID", "2", "/INTERFACE", "1",
                                              "/DEVICENAME", "PCAN_USB", "/NETNAME", "MyNet"});
    o.env["QOR_REGISTRY_FILE"] = reg.path;
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("CAN interface started with 125k ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished"), std::string::npos) << r.out;
    EXPECT_EQ(reg.Text(), Net_List({"MyNet,1,0x031C,10,0"}));
    ASSERT_TRUE(sim.Stop());
    Process_Options cmp;
    cmp.args = {dir.File("dump/4242.flash.s19"), s19, "-crop", "0x1080", "0x1400", "0x1900",
                "0xBE00"};
    EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", cmp).exit_code, 0);
}

TEST(Api2_Run, TraceHoldsEveryFrameOfTheBus) {
    Temp_Dir dir;
    Test_Registry reg(Net_List({"MyNet,1,0x031C,10,0"}));
    Qorsim sim("[bus]\nbitrate = 125k\n[module A]\nserial = 4242\n", {"--log", dir.File("bus.log")});
    ASSERT_TRUE(sim.ok());
    const std::string s19 = dir.Write("app.s19", Small_Hcs08_S19());
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", s19, "/LNGID", "2", "/INTERFACE", "1", "/DEVICENAME",
                                              "PCAN_USB", "/NETNAME", "MyNet", "/TRACE", dir.File("run.log")});
    o.env["QOR_REGISTRY_FILE"] = reg.path;
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(sim.Stop());
    const std::string trace = Read_File(dir.File("run.log"));
    EXPECT_TRUE(Trace_Matches_Bus(trace, Read_File(dir.File("bus.log")), kProgramIds));
    EXPECT_NE(trace.find(" pcanapi2-125k 1FFFFFF1#"), std::string::npos) << trace;
}

// A library without CAN_SetClientParam offers no receive event: it is
// taken all the same, and the download waits in 1 ms steps.
TEST(Api2_Run, ALibraryWithoutTheReceiveEventStillDownloads) {
    Temp_Dir dir;
    Test_Registry reg(Net_List({"MyNet,1,0x031C,10,0"}));
    Qorsim sim("[bus]\nbitrate = 125k\n[module A]\nserial = 4242\n", {"--dump", dir.File("dump")});
    ASSERT_TRUE(sim.ok());
    const std::string s19 = dir.Write("app.s19", Small_Hcs08_S19());
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", s19, "/LNGID", "2", "/INTERFACE", "1",
                                              "/DEVICENAME", "PCAN_USB", "/NETNAME", "MyNet"});
    o.env["QOR_REGISTRY_FILE"] = reg.path;
    o.env["LD_LIBRARY_PATH"] = Lib_Dir() + "/no-receive-event";
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Download successfully finished"), std::string::npos) << r.out;
    ASSERT_TRUE(sim.Stop());
    Process_Options cmp;
    cmp.args = {dir.File("dump/4242.flash.s19"), s19, "-crop", "0x1080", "0x1400", "0x1900", "0xBE00"};
    EXPECT_EQ(Run_Process("/usr/bin/srec_cmp", cmp).exit_code, 0);
}

TEST(Api2_Run, NetMissingFromTheRegistryEndsWith81BeforeAnyDriverCall) {
    Temp_Dir dir;
    Test_Registry reg(Net_List({"MyNet,1,0x031C"}));
    // The stand-in is not even loadable: no library search path.
    Qorsim sim("");
    ASSERT_TRUE(sim.ok());
    Process_Options o = Flasher_Options(sim, {"/S19_FILE", dir.Write("a.s19", Small_Hcs08_S19()),
                                              "/LNGID", "2", "/INTERFACE", "1", "/DEVICENAME",
                                              "PCAN_USB", "/NETNAME", "Nowhere"});
    o.env["QOR_REGISTRY_FILE"] = reg.path;
    o.env["LD_LIBRARY_PATH"] = dir.File("none");
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 81) << r.out;
    EXPECT_NE(r.out.find("Netname not found: Nowhere"), std::string::npos) << r.out;
}

}  // namespace

// A CAN_RESET whose re-registration fails leaves the slot closed: the script
// ends there with the reason, and no later write counts as sent.
TEST_F(Api2_Test, AChannelThatDoesNotComeBackEndsTheScript) {
    Start({"MyNet,1,0x031C"});
    Test_Env env(2);
    CAN_Layer_Writable().Interface_Kind = 1;
    std::string text;
    ASSERT_EQ(Init("MyNet", 0x031C, text), 0) << text;
    Temp_Dir dir;
    std::string log;
    int16_t from_s19 = 0;
    ASSERT_EQ(Read_Script_File(dir.Write("s.txt", "CAN_RESET\nCAN_WRITE 0x123,0,1,1\n"), log, from_s19),
              kScriptReadOk);
    EXPECT_EQ(Ask("< canapi2 fault CAN_RegisterClient 2000 >"), "ok");
    Settings_Writable().LogFile = "NO";
    Script_Startup();
    for (int n = 0; n < 100 && ::Scripts().ScriptActive != kScriptIdle; ++n) Script_Step();
    EXPECT_EQ(::Scripts().ScriptActive, kScriptIdle);
    EXPECT_EQ(::Scripts().Script_Result, 71);
    EXPECT_NE(env.out.find("CAN_RESET\r\nError at CAN_RESET, the channel could not be opened again: "
                           "CAN_RESET:\r\nError CAN_RegisterClient CL1_MyNet: \r\n"
                           "could not create resource (FIFO, Client, Timeout)\r\n"),
              std::string::npos)
        << env.out;
    EXPECT_EQ(env.out.find("CAN_WRITE"), std::string::npos) << env.out;

    // Whatever still writes to the closed slot is refused, in this family as
    // in every other.
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    CAN_Frame f;
    f.ID = 0x123;
    EXPECT_EQ(CAN_Interface_Write(f, 0, 0, 0), kStatusNotOpen);
    EXPECT_EQ(Ask("< canapi2 fault CAN_RegisterClient 0 >"), "ok");
}
