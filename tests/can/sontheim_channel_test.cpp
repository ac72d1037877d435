// The Sontheim family against the stand-in library on a qorsim bus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "can/can_interface.h"
#include "can/sontheim.h"
#include "common/run_result.h"
#include "messages/messages.h"
#include "script/script_executor.h"
#include "script/script_reader.h"
#include "support/can_frames.h"
#include "support/qorsim_harness.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

const char* const kFaultVariables[] = {"QORSIM_SIECA_NETS",     "QORSIM_SIECA_OPEN",
                                       "QORSIM_SIECA_CLOSE",    "QORSIM_SIECA_SETBAUDRATE",
                                       "QORSIM_SIECA_SETFILTERMODE", "QORSIM_SIECA_SEND",
                                       "QORSIM_SIECA_READ"};

class Sontheim_Test : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kFaultVariables) unsetenv(v);
        CAN_Layer_Reset();
        Run_Reset();
        Messages_Reset();
        Messages_Writable().LngId = 2;
        CAN_Layer_Writable().Interface_Kind = 2;
        sim_ = std::make_unique<Qorsim>("[bus]\nbitrate = 125k\n");
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
    }
    void TearDown() override {
        CAN_Layer_Reset();
        for (const char* v : kFaultVariables) unsetenv(v);
        unsetenv("QORSIM");
    }
    int16_t Open(int32_t bit_timing, std::string& text) {
        return CAN_Interface_Init(bit_timing, 0, text);
    }
    std::unique_ptr<Qorsim> sim_;
};

TEST_F(Sontheim_Test, OpensNet21AndCarriesFramesBothWays) {
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0) << text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
    EXPECT_NE(Sontheim().handle, nullptr);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x1FFFFFF1, 2, {0x20, 0x10, 0xE2}), 0, 0, 0), 0u);
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x7F1, 0, {}), 0, 0, 0), 0u);
    ASSERT_TRUE(Next_Frame_Is(peer, "1FFFFFF1", "2010E2"));
    ASSERT_TRUE(Next_Frame_Is(peer, "7F1", ""));

    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF2 3 21 10 07 >< send 005 1 AA >"));
    CAN_Frame f;
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 2000), 0u);
    EXPECT_TRUE(Frame_Is(f, 0x1FFFFFF2, 2, {0x21, 0x10, 0x07}));
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 2000), 0u);
    EXPECT_TRUE(Frame_Is(f, 0x005, 0, {0xAA}));
}

TEST_F(Sontheim_Test, QuietBusReadsReturnTheDriverTimeOutAndWaitsEndAtTheDeadline) {
    std::string text;
    ASSERT_EQ(Open(0x031C, text), 0) << text;
    CAN_Frame f = Make_Frame(0x123, 0, {1});
    // The driver's own answer after its receive time-out; the frame is left.
    EXPECT_EQ(CAN_Interface_Read(f, 0), static_cast<uint32_t>(-1));
    EXPECT_EQ(f.ID, 0x123u);
    EXPECT_TRUE(Quiet_Read_Wait(0, 120));
}

struct Open_Failure {
    const char* name;
    int32_t bit_timing;
    int16_t net;
    const char* variable;  // nullptr: no fault
    const char* value;
    const char* text;
    // Whether canOpen handed out a handle that the failure must close.
    bool had_handle;
};

class Sontheim_Open_Failures : public Sontheim_Test,
                               public ::testing::WithParamInterface<Open_Failure> {};

TEST_P(Sontheim_Open_Failures, ReportTheCodeAndCloseTheHandle) {
    const Open_Failure& c = GetParam();
    if (c.variable) setenv(c.variable, c.value, 1);
    Sontheim().net_number = c.net;
    std::string text;
    EXPECT_EQ(Open(c.bit_timing, text), 2);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
    EXPECT_EQ(Sontheim().handle, nullptr);

    // With canClose refusing, a handle that canOpen gave out stays: the
    // failure did try to close it.
    CAN_Layer_Reset();
    CAN_Layer_Writable().Interface_Kind = 2;
    Sontheim().net_number = c.net;
    setenv("QORSIM_SIECA_CLOSE", "-8", 1);
    EXPECT_EQ(Open(c.bit_timing, text), 2);
    EXPECT_EQ(Sontheim().handle != nullptr, c.had_handle);
    unsetenv("QORSIM_SIECA_CLOSE");
}

INSTANTIATE_TEST_SUITE_P(
    Sontheim, Sontheim_Open_Failures,
    ::testing::Values(
        Open_Failure{"RateWithoutIndex83k", 0x4B14, 21, nullptr, nullptr,
                     "Sontheim-Adapter Error Init: -107 (Currently not used / reserved.)", true},
        Open_Failure{"UserDefinedRate", -30584, 21, nullptr, nullptr,
                     "Sontheim-Adapter Error Init: -107 (Currently not used / reserved.)", true},
        Open_Failure{"NetNotPresent", 0x031C, 105, nullptr, nullptr,
                     "Sontheim-Adapter Error Init: -17 (Net is not available. Maybe hardware is "
                     "unplugged.)",
                     false},
        Open_Failure{"RateRefused", 0x031C, 21, "QORSIM_SIECA_SETBAUDRATE", "-13",
                     "Sontheim-Adapter Error Init: -13 (Baudrate already set by another handle. "
                     "No rights (no owner) to change baudrate.)",
                     true},
        Open_Failure{"FilterModeRefused", 0x031C, 21, "QORSIM_SIECA_SETFILTERMODE", "-7",
                     "Sontheim-Adapter Error Init: -7 (Parameter is not valid or nullpinter "
                     "detected)",
                     true},
        Open_Failure{"UnknownCode", 0x031C, 21, "QORSIM_SIECA_OPEN", "-28",
                     "Sontheim-Adapter Error Init: -28 (n/a (0xFFFFFFE4))", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sontheim_Test, NetsComeFromTheSetting) {
    setenv("QORSIM_SIECA_NETS", "105", 1);
    Sontheim().net_number = 105;
    std::string text;
    EXPECT_EQ(Open(0x011C, text), 0) << text;
    CAN_Interface_Close(0);
    Sontheim().net_number = 21;
    EXPECT_EQ(Open(0x011C, text), 2);
    EXPECT_EQ(text.rfind("Sontheim-Adapter Error Init: -17 (", 0), 0u) << text;
}

TEST_F(Sontheim_Test, BitTimingChangeReopensUnlessTheRateIsTheOneInUse) {
    std::string text;
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x001C, 1, 0, text), 6);
    EXPECT_EQ(text, "");

    // Opened at 500k on a 125k bus: nothing it sends arrives.
    ASSERT_EQ(Open(0x001C, text), 0) << text;
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x0AA, 0, {0x01}), 0, 0, 0), 0u);
    // A refused reopen shows whether one was tried: the rate in use with
    // only-if-different 1 is left alone (a reopen would drop the frames
    // still queued), with 0 it is set again.
    setenv("QORSIM_SIECA_SETBAUDRATE", "-13", 1);
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x001C, 1, 0, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x001C, 0, 0, text), -13);
    EXPECT_EQ(text,
              "Sontheim-Adapter Error Baud-Change: -13 (Baudrate already set by another handle. "
              "No rights (no owner) to change baudrate.)");
    unsetenv("QORSIM_SIECA_SETBAUDRATE");

    text.clear();
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 1, 0, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x031C);
    // Now at the bus's 125k: the peer hears this frame and never the first.
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x100, 0, {0x55}), 0, 0, 0), 0u);
    ASSERT_TRUE(Next_Frame_Is(peer, "100", "55"));

    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x4B14, 0, 0, text), -107);
    EXPECT_EQ(text, "Sontheim-Adapter Error Baud-Change: -107 (Currently not used / reserved.)");
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x4B14);
}

TEST_F(Sontheim_Test, BitTimingChangeFailures) {
    struct Case {
        const char* variable;
        const char* value;
        int16_t result;
        const char* text;
    };
    const Case cases[] = {
        // A refused close skips the open.
        {"QORSIM_SIECA_CLOSE", "-8", -8,
         "Sontheim-Adapter Error Baud-Change: -8 (Not a valid handle. Call function canOpen at "
         "first.)"},
        // Codes whose low 16 bits are zero never read as success.
        {"QORSIM_SIECA_SETBAUDRATE", "-65536", 2,
         "Sontheim-Adapter Error Baud-Change: -65536 (Function is failing.)"},
        {"QORSIM_SIECA_SETFILTERMODE", "0x0FFF0000", 2,
         "Sontheim-Adapter Error Baud-Change: 268369920 (Function is failing.)"},
    };
    for (const Case& c : cases) {
        CAN_Layer_Reset();
        CAN_Layer_Writable().Interface_Kind = 2;
        std::string text;
        ASSERT_EQ(Open(0x031C, text), 0) << text;
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 0, 0, text), c.result) << c.variable;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x011C);
        unsetenv(c.variable);
    }
}

TEST_F(Sontheim_Test, ResetIsACloseAndAnOpen) {
    std::string text;
    ASSERT_EQ(Open(0x011C, text), 0) << text;
    EXPECT_EQ(CAN_Interface_Reset(0, text), 0) << text;
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
    // The Sontheim driver has no status call: an open channel is healthy.
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);
    EXPECT_EQ(text, "No error");

    setenv("QORSIM_SIECA_OPEN", "-10", 1);
    EXPECT_NE(CAN_Interface_Reset(0, text), 0);
    EXPECT_EQ(text, "Sontheim-Adapter Error Init: -10 (Error on initialising the hardware)");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], 0);
}

TEST_F(Sontheim_Test, FailedSendIsTheDriversCode) {
    std::string text;
    ASSERT_EQ(Open(0x011C, text), 0) << text;
    setenv("QORSIM_SIECA_SEND", "-2", 1);
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x100, 0, {}), 0, 0, 0), static_cast<uint32_t>(-2));
}

// Sontheim codes are negative: a script's failed send shows them so.
TEST_F(Sontheim_Test, AScriptsFailedSendShowsTheSignedCode) {
    Test_Env env(2);
    CAN_Layer_Writable().Interface_Kind = 2;
    std::string text;
    ASSERT_EQ(Open(0x011C, text), 0) << text;
    Temp_Dir dir;
    std::string log;
    int16_t from_s19 = 0;
    ASSERT_EQ(Read_Script_File(dir.Write("s.txt", "CAN_WRITE 0x100,0,0\n"), log, from_s19), kScriptReadOk);
    setenv("QORSIM_SIECA_SEND", "-8", 1);
    Settings_Writable().LogFile = "NO";
    Script_Startup();
    for (int n = 0; n < 10 && ::Scripts().ScriptActive != kScriptIdle; ++n) Script_Step();
    EXPECT_EQ(::Scripts().Script_Result, 71);
    EXPECT_NE(env.out.find("CAN_WRITE 0x100,0,0\r\nError while sending. Ret=-8\r\n"), std::string::npos)
        << env.out;
}

}  // namespace
