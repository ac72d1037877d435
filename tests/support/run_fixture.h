#pragma once
// The real program against qorsim with the stand-in library.

#include <string>
#include <vector>

#include "support/qorsim_harness.h"

inline Process_Options Flasher_Options(const Qorsim& sim, std::vector<std::string> args) {
    Process_Options o;
    o.args = std::move(args);
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE"};
    o.env["LD_LIBRARY_PATH"] = Lib_Dir();
    o.env["QORSIM"] = sim.Address();
    o.timeout_ms = 120000;
    return o;
}

inline Process_Result Run_Flasher(const Qorsim& sim, std::vector<std::string> args) {
    return Run_Process(Bin_Path("qorflash"), Flasher_Options(sim, std::move(args)));
}

// A minimal HCS08 program file: an S0 header, two data records in the
// window, the end record.
inline std::string Small_Hcs08_S19() {
    return "S00600004844521B\r\n"
           "S1131900000102030405060708090A0B0C0D0E0F5B\r\n"
           "S1131910101112131415161718191A1B1C1D1E1F4B\r\n"
           "S9030000FC\r\n";
}
