// The download state machine in-process against a simulated module: progress
// display, bounded restarts, refusals.

#include <chrono>

#include "bootloader/download.h"
#include "bootloader/exchange.h"
#include "bootloader/flasher_step.h"
#include "platform/platform.h"
#include "support/bus_fixture.h"
#include "support/srec_text.h"
#include "support/writable_state.h"

namespace {

std::string Hcs08_File(int n, const std::string& s0 = "HDR") {
    std::string s = S0_Line(s0) + "\r\n";
    for (int i = 0; i < n; ++i) s += Srec_Fill("S1", 0x1900 + 8 * static_cast<uint32_t>(i), 8) + "\r\n";
    return s + "S9030000FC\r\n";
}

// Runs the flasher until its job ends, at most limit_ms.
int64_t Run_Job(int64_t limit_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    while (::Flasher().FlasherMode != 0 && elapsed() < limit_ms) {
        FlasherStep();
        Platform_Sleep_Ms(1);
    }
    return elapsed();
}

}  // namespace

TEST_F(Bus_Test, ProgressOfATwoRecordImage) {
    Start("[bus]\ntiming = off\n[module A]\nserial = 7\n");
    Select(7);
    Temp_Dir dir;
    std::string err;
    ASSERT_EQ(Load_S19_File(dir.Write("a.s19", Hcs08_File(1)), Flasher().Mcu_Type, err), 0) << err;
    ASSERT_EQ(S19_Reader().S19_Image_Last, 1);
    Run_Job(10000);
    EXPECT_EQ(Flasher().Script_Step_Result, 1);
    // 0 % after the first record draws nothing; 100 % after the second.
    const std::string bar = "Download started...\r\n\r\n[" + std::string(50, ' ') + "] 100%\r[" +
                            std::string(50, '#') + "] 100%";
    EXPECT_NE(env_->out.find(bar), std::string::npos) << env_->out;
}

TEST_F(Bus_Test, ProgressOfA201RecordImage) {
    Start("[bus]\ntiming = off\n[module A]\nserial = 7\n");
    Select(7);
    Temp_Dir dir;
    std::string err;
    ASSERT_EQ(Load_S19_File(dir.Write("a.s19", Hcs08_File(200)), Flasher().Mcu_Type, err), 0) << err;
    ASSERT_EQ(S19_Reader().S19_Image_Last, 200);
    Run_Job(30000);
    EXPECT_EQ(Flasher().Script_Step_Result, 1);
    const std::string& out = env_->out;
    // Record index 3 is the first at 1 %; redraws every 2 % up to 100 %.
    EXPECT_NE(out.find("[" + std::string(50, ' ') + "] 1%\r[#" + std::string(49, ' ') + "] 2%"),
              std::string::npos)
        << out;
    size_t redraws = 0;
    for (size_t p = out.find("\r["); p != std::string::npos; p = out.find("\r[", p + 1)) ++redraws;
    EXPECT_EQ(redraws, 50u);
    EXPECT_NE(out.find("\r[" + std::string(50, '#') + "] 100%"), std::string::npos);
}

TEST_F(Bus_Test, ChecksThatCannotReadTheModuleGiveUpAfterThreeRestarts) {
    Start("[bus]\ntiming = off\n[module A]\nserial = 7\nfault_silent_reads = 1\n");
    Select(7);
    Temp_Dir dir;
    std::string err;
    ASSERT_EQ(Load_S19_File(dir.Write("a.s19", Hcs08_File(2, "QOR-Check>>>4711-001")), Flasher().Mcu_Type, err), 0) << err;
    const int64_t ms = Run_Job(60000);
    EXPECT_EQ(::Flasher().FlasherMode, 0);
    EXPECT_LT(ms, 15000);
    EXPECT_EQ(Flasher().Script_Step_Result, 2);
    EXPECT_NE(env_->out.find("\r\n\r\nTimeout while reading from EEPROM (1FFFFFF1h L:5   20 03 00 08 08)\r\n"),
              std::string::npos)
        << env_->out;
    // Three rounds of addressing, each followed by its failed read.
    EXPECT_EQ(Frames_To("1FFFFFF1").size(), 3u * (1 + 2));
}

TEST_F(Bus_Test, DownloadWithoutSelectedModuleIsRefused) {
    Start("[bus]\ntiming = off\n[module A]\nserial = 7\n");
    ::Flasher_Writable().FlasherMode = 5;  // as a successful load would leave it
    Flasher_Writable().FlasherStepNo = 0;
    Run_Job(5000);
    EXPECT_EQ(::Flasher().FlasherMode, 0);
    EXPECT_EQ(Flasher().Script_Step_Result, 2);
    EXPECT_NE(env_->out.find("no module selected"), std::string::npos);
    EXPECT_TRUE(Frames_To("1FFFFFF1").empty());
}
