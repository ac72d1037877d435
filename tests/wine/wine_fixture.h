#pragma once
// Running the Windows program under wine from the Linux suite: a program
// folder with qorflash.exe and the driver libraries a test stand would have
// beside it, a native qorsim for the stand-ins to join, and the flash dump
// compared with the file. Tests using it run when QOR_WINDOWS_BUILD names
// the x86_64 Windows build folder (the Windows stage of tools/test.sh sets
// it) and skip otherwise.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/run_fixture.h"

inline constexpr char kWine[] = "/usr/lib/wine/wine64";

// A Windows program under wine, run to its end. A program that fails ends
// with its exit code (an unhandled exception too: wine turns it into one);
// wine's own loader ending by a Unix signal that the run did not send is
// wine's server taking its processes down, which a machine busy with other
// builds was once seen to do just after a program had printed its result
// line. The program's exit code is then unknown, so it is run once more,
// and the signal is said in the test's output.
inline Process_Result Run_Wine(const Process_Options& options) {
    Process_Result r = Run_Process(kWine, options);
    if (r.signal != 0 && !r.timed_out) {
        std::fprintf(stderr, "note: wine ended by signal %d, not by the program; running it again\n", r.signal);
        r = Run_Process(kWine, options);
    }
    return r;
}

class Wine_Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("QOR_WINDOWS_BUILD");
        if (!build || !*build) GTEST_SKIP() << "QOR_WINDOWS_BUILD not set (tools/test.sh's Windows stage sets it)";
        build_ = build;
        // Asked for but not there is a failure, never a skip.
        ASSERT_TRUE(std::filesystem::exists(kWine)) << kWine;
        ASSERT_TRUE(std::filesystem::exists(Build_File("bin/qorflash.exe"))) << Build_File("bin/qorflash.exe");
    }

    // A file of the Windows build, e.g. "standin/PCAN_USB.dll".
    std::string Build_File(const std::string& relative) const { return build_ + "/" + relative; }

    // A fresh folder under the test's directory with qorflash.exe and the
    // given files of the build copied beside it, as an installation leaves
    // them: Windows looks for a program's libraries in its folder first.
    std::string Program_Folder(const std::string& name, const std::vector<std::string>& build_files) {
        const std::string folder = dir_.File(name);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(Build_File("bin/qorflash.exe"), folder + "/qorflash.exe");
        for (const std::string& f : build_files) {
            const std::string from = Build_File(f);
            EXPECT_TRUE(std::filesystem::exists(from)) << from;
            std::filesystem::copy_file(from, folder + "/" + std::filesystem::path(f).filename().string());
        }
        return folder;
    }

    // qorflash.exe of folder under wine, joining sim when given; extra
    // environment settings reach the stand-ins.
    Process_Options Options(const std::string& folder, const Qorsim* sim, std::vector<std::string> args,
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
        Process_Options o;
        o.args = {folder + "/qorflash.exe"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        // wine reads file names and arguments in the Unix locale's
        // character set; C.UTF-8 exists on every Debian system.
        o.env["LANG"] = "C.UTF-8";
        o.unset_env = {"LC_ALL", "LC_CTYPE", "QORSIM", "QORSIM_VXL"};
        if (sim) o.env["QORSIM"] = sim->Address();
        for (const auto& [name, value] : env) o.env[name] = value;
        o.cwd = dir_.path();
        o.timeout_ms = 120000;
        return o;
    }
    Process_Result Run(const std::string& folder, const Qorsim* sim, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
        return Run_Wine(Options(folder, sim, std::move(args), env));
    }

    // A qorsim that dumps each module's flash into dir_/dump when stopped.
    std::unique_ptr<Qorsim> Sim(const std::string& modules, const std::string& rate = "250k") {
        auto sim = std::make_unique<Qorsim>("[bus]\nbitrate = " + rate + "\n" + modules,
                                            std::vector<std::string>{"--dump", dir_.File("dump")});
        EXPECT_TRUE(sim->ok());
        return sim;
    }
    // Stops sim and compares the module's flash with the file in the
    // windows an HCS08 file may program.
    bool Flash_Equals(Qorsim& sim, uint32_t serial, const std::string& file) {
        sim.Stop();
        Process_Options o;
        o.args = {dir_.File("dump/" + std::to_string(serial) + ".flash.s19"), file,
                  "-crop", "0x1080", "0x1400", "0x1900", "0xBE00"};
        return Run_Process("/usr/bin/srec_cmp", o).exit_code == 0;
    }

    Temp_Dir dir_;
    std::string build_;
};

// A golden file as the Windows program writes it: its syntax line names
// the program as Windows started it, with ".exe".
inline std::string Windows_Golden(const std::string& name) {
    std::string text = Read_File(Golden_Path(name));
    const std::string started = "Syntax: qorflash <";
    const size_t at = text.find(started);
    if (at != std::string::npos) text.replace(at, started.size(), "Syntax: qorflash.exe <");
    return text;
}
