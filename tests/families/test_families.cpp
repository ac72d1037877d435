#include "families/test_families.h"

#include "can/driver_families.h"

// Each family's file defines its record; one line per family in the table.
const CAN_Driver& Qorsim_Test_Driver();

namespace {

constexpr CAN_Family kTestFamilies[] = {
    Qorsim_Test_Driver,  // 4
};

}  // namespace

void Add_Test_Families(bool add) { CAN_Add_Families(add ? std::span<const CAN_Family>(kTestFamilies) : std::span<const CAN_Family>()); }
