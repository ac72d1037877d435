#include <gtest/gtest.h>

#include "can/baud_rates.h"
#include "support/test_env.h"

TEST(ComboboxCanGet, NamesToWords) {
    Test_Env env;
    std::string err = "?";
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, " 500K ", err, 0).number, 0x001C);
    EXPECT_EQ(err, "");
    err = "?";
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, "500", err, 0).number, 796);
    EXPECT_EQ(err, "Data rate not found: 1F4h, at CAN_BAUD_TXT_TO_REG");
    err = "?";
    Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, "300k", err, 0);
    EXPECT_EQ(err, "Data rate not found: 12Ch, at CAN_BAUD_TXT_TO_REG");
    err = "";
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, "300k", err, 0).number, 796);
    EXPECT_EQ(err, "");  // silent without a placeholder
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, "user-def", err, 0).number, -30584);
}

TEST(ComboboxCanGet, EveryMode) {
    Test_Env env;
    std::string err;
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_REG_TO_TXT, -30584, err, 0).text, "user-def");
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_NR_TO_REG, 99, err, 0).number, -30584);
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_NR_TO_REG, 4, err, 0).number, 0x011C);
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_NR, "83k", err, 0).number, 10);
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_TXT_TO_NR, "nonsense", err, 0).number, 5);
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_NR_TO_TXT, 6, err, 0).text, "50k");
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_REG_TO_TXT, 0x7F7F, err, 0).text, "125k");
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_REG_TO_TXT, 0x7F7F, err, 1).text, "USER");
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_REG_TO_TXT, 0, err, 1).text, "125k");
    err = "?";
    EXPECT_EQ(Combobox_CAN_Get(CAN_BAUD_NR_TO_TXT, 12, err, 0).text, "125k");
    EXPECT_EQ(err, "Data rate not found: Ch, at CAN_BAUD_NR_TO_TXT");
}

TEST(ComboboxCanGet, GermanErrorText) {
    Test_Env env(1);
    std::string err = "?";
    Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, "300k", err, 0);
    EXPECT_EQ(err, "Datenrate nicht gefunden: 12Ch, bei CAN_BAUD_TXT_TO_REG");
}

TEST(BitRates, Lookups) {
    EXPECT_EQ(Bit_Timing_To_Bitrate(0x031C), 125000);
    EXPECT_EQ(Bit_Timing_To_Bitrate(0x7F7F), 5000);
    EXPECT_EQ(Bit_Timing_To_Bitrate(-30584), 0);
    EXPECT_EQ(Bit_Timing_To_Bitrate(0x8888), 0);
    EXPECT_EQ(Bitrate_To_Bit_Timing(83333), 0x4B14);
    EXPECT_EQ(Bitrate_To_Bit_Timing(666666), 0);
    int16_t index = -1;
    EXPECT_TRUE(Sontheim_Baud_Index(0x532F, index));
    EXPECT_EQ(index, 7);
    EXPECT_TRUE(Sontheim_Baud_Index(0x0014, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(Sontheim_Baud_Index(0x4B14, index));
    EXPECT_FALSE(Sontheim_Baud_Index(-30584, index));
}

TEST(BaudTable, OrderAndWords) {
    const Baud_Entry* t = Baud_Table();
    EXPECT_STREQ(t[0].name, "1000k");
    EXPECT_STREQ(t[7].name, "50k");
    EXPECT_EQ(t[7].number, 6);
    EXPECT_EQ(t[11].bit_timing, -30584);
    EXPECT_EQ(Baud_Name(0x011C), "250k");
}
