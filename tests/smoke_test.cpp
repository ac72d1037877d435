#include <gtest/gtest.h>

#include "support/process.h"

TEST(Program, NoArgumentsEndsWith48) {
    Process_Options o;
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE"};
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 48);
}
