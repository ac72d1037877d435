#include <gtest/gtest.h>

#include "can/can_interface.h"
#include "can/driver_error_text.h"
#include "messages/messages.h"
#include "support/writable_state.h"

namespace {

struct Text_Case {
    int16_t kind;
    int16_t language;
    int32_t code;
    const char* text;
};

class Driver_Texts : public ::testing::TestWithParam<Text_Case> {
protected:
    void SetUp() override {
        CAN_Layer_Reset();
        Messages_Reset();
    }
    void TearDown() override { CAN_Layer_Reset(); }
};

TEST_P(Driver_Texts, ByKind) {
    const Text_Case& c = GetParam();
    Messages_Writable().LngId = c.language;
    CAN_Layer_Writable().Interface_Kind = c.kind;
    EXPECT_EQ(Driver_Error_Text(c.code, 0), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Driver_Texts,
    ::testing::Values(
        Text_Case{1, 2, 0x8000, "wrong parameter type ||"},
        Text_Case{1, 1, 0x8000, "Parameterwert ist ungueltig"},
        Text_Case{1, 2, 0x0014, "n/a (0x14)"},
        Text_Case{0, 2, 0x10000, "CAN interface is already "},
        Text_Case{3, 1, 0x0010,
                  "Busfehler: CAN_Controller ging 'Bus-Off', Abschlusswiderstand vorhanden?"},
        Text_Case{2, 1, -28, "n/a (0xFFFFFFE4)"},
        Text_Case{2, 2, -19, "Maximum of ten filters already set for this handle"},
        Text_Case{2, 2, -20, "Maximum of ten filters already set for this handle"},
        Text_Case{2, 2, -107, "Currently not used / reserved."},
        Text_Case{2, 2, 0x0FFF0000, "Function is failing."},
        Text_Case{8, 2, 10,
                  "The receive queue of the port is empty.\r\nThe user can proceed normally."},
        Text_Case{8, 2, 300, "n/a (300)"},
        Text_Case{8, 2, -1, "n/a (-1)"}),
    [](const auto& info) {
        return "Kind" + std::to_string(info.param.kind) + "_" + std::to_string(info.index);
    });

}  // namespace
