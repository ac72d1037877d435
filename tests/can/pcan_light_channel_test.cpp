// PEAK's two light drivers (kinds 0 and 3) against their stand-ins on a
// qorsim bus; every case runs for both.

#include <gtest/gtest.h>

#include <cstdlib>

#include "can/can_interface.h"
#include "can/driver_error_text.h"
#include "common/run_result.h"
#include "messages/messages.h"
#include "support/can_frames.h"
#include "support/qorsim_harness.h"
#include "support/writable_state.h"

namespace {

struct Light_Kind {
    int16_t kind;
    const char* prefix;  // of the stand-in's settings
};

const char* const kCalls[] = {"PRESENT", "INIT", "CLOSE", "STATUS", "RESETCLIENT", "READ", "WRITE"};

class Pcan_Light_Test : public ::testing::TestWithParam<Light_Kind> {
protected:
    void SetUp() override {
        Clear_Settings();
        CAN_Layer_Reset();
        Run_Reset();
        Messages_Reset();
        Messages_Writable().LngId = 2;
        CAN_Layer_Writable().Interface_Kind = GetParam().kind;
        sim_ = std::make_unique<Qorsim>("[bus]\nbitrate = 125k\n");
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
    }
    void TearDown() override {
        CAN_Layer_Reset();
        Clear_Settings();
        unsetenv("QORSIM");
    }
    void Clear_Settings() {
        for (const char* prefix : {"QORSIM_PCAN_USB_", "QORSIM_PCAN_PCI_"})
            for (const char* call : kCalls) unsetenv((std::string(prefix) + call).c_str());
    }
    // Sets a setting of this kind's stand-in.
    void Set(const char* call, const char* value) {
        setenv((std::string(GetParam().prefix) + call).c_str(), value, 1);
    }
    void Unset(const char* call) { unsetenv((std::string(GetParam().prefix) + call).c_str()); }
    std::unique_ptr<Qorsim> sim_;
};

TEST_P(Pcan_Light_Test, OpensAndCarriesFramesBothWays) {
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(CAN_Layer().Channel_Open[0], -1);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x1FFFFFF1, 2, {0x20, 0x10}), 0, 0, 0), 0u);
    ASSERT_TRUE(Next_Frame_Is(peer, "1FFFFFF1", "2010"));

    CAN_Frame f;
    f.ID = 0x123;
    EXPECT_EQ(CAN_Interface_Read(f, 0), kStatusQueueEmpty);
    EXPECT_EQ(f.ID, 0u);
    ASSERT_TRUE(peer.Send_Text("< send 7E5 2 AB CD >"));
    ASSERT_EQ(CAN_Interface_Read_Wait(f, 0, 30000), 0u);
    EXPECT_TRUE(Frame_Is(f, 0x7E5, 0, {0xAB, 0xCD}));
}

TEST_P(Pcan_Light_Test, BusyOrMissingInterfaceFailsWithMessage29) {
    struct Case {
        const char* name;
        bool present;
        bool bus;
    };
    for (const Case& c : {Case{"missing", false, true}, Case{"unreachable bus", true, false}}) {
        if (!c.present) Set("PRESENT", "0");
        if (!c.bus) setenv("QORSIM", "127.0.0.1:1", 1);
        std::string text;
        EXPECT_EQ(CAN_Interface_Init(0x031C, 0, text), 2) << c.name;
        EXPECT_EQ(text, GetLngText(29)) << c.name;
        EXPECT_EQ(CAN_Layer().Channel_Open[0], 0) << c.name;
        Unset("PRESENT");
        setenv("QORSIM", sim_->Address().c_str(), 1);
    }
    // The other light driver's settings are its own.
    setenv(GetParam().kind == 0 ? "QORSIM_PCAN_PCI_PRESENT" : "QORSIM_PCAN_USB_PRESENT", "0", 1);
    std::string text;
    EXPECT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
}

TEST_P(Pcan_Light_Test, BitTimingChangeSkipsTheRateInUseOnlyWhenAsked) {
    std::string text;
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 1, 0, text), 6);
    EXPECT_EQ(text, "Index 0 not initialized.");

    text.clear();
    ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
    // From here CAN_Init answers 4000h: its result shows whether it ran.
    Set("INIT", "0x4000");
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 1, 0, text), 0);
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 0, 0, text),
              static_cast<int16_t>(0x4000));
    // A different rate reinitialises even with only-if-different 1; a
    // busy-or-missing answer never reads as success in the 16-bit result.
    Set("INIT", "0x10000");
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x011C, 1, 0, text), 2);
    EXPECT_EQ(CAN_Layer().Current_Bit_Timing, 0x011C);
    Unset("INIT");

    // Back to the bus's rate: the channel works again.
    EXPECT_EQ(CAN_Interface_Baudrate_Change(0x031C, 0, 0, text), 0);
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x100, 0, {1}), 0, 0, 0), 0u);
    ASSERT_TRUE(Next_Frame_Is(peer, "100", "01"));
}

TEST_P(Pcan_Light_Test, StatusTextsAndCheckReopen) {
    std::string text;
    ASSERT_EQ(CAN_Interface_Init(0x031C, 0, text), 0) << text;
    EXPECT_EQ(CAN_Interface_Status(text, 0), 0u);
    EXPECT_EQ(text, "No error - OK");
    Set("STATUS", "8");
    EXPECT_EQ(CAN_Interface_Status(text, 0), 8u);
    EXPECT_EQ(text, GetLngText(58));
    EXPECT_EQ(CAN_Interface_Check(0, text), 7);
    Unset("STATUS");
    EXPECT_EQ(CAN_Interface_Check(0, text), 0);

    EXPECT_EQ(CAN_Interface_Reset(0, text), 0);
    Set("RESETCLIENT", "0x1C00");
    EXPECT_EQ(CAN_Interface_Reset(0, text), 1);
    Set("WRITE", "0x80");
    EXPECT_EQ(CAN_Interface_Write(Make_Frame(0x100, 0, {}), 0, 0, 0), 0x80u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Pcan_Light_Test,
                         ::testing::Values(Light_Kind{0, "QORSIM_PCAN_USB_"},
                                           Light_Kind{3, "QORSIM_PCAN_PCI_"}),
                         [](const auto& info) {
                             return std::string(info.param.kind == 0 ? "Usb" : "Pci");
                         });

}  // namespace
