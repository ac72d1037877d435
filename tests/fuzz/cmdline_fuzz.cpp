// The whole run for any argument vector. Input: the arguments, separated by
// NUL bytes. No driver library can be loaded here (the search path holds
// none, and the socketcand family reaches no server), so every run ends at
// the latest at the start of the CAN channel.
// Every run ends with one of the documented exit codes, never 0 (nothing was
// programmed), and its last output is that code's result line.

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "can/can_driver.h"
#include "can/driver_families.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

constexpr int kCodes[] = {1,  2,  16, 17, 18, 21, 22, 26, 32, 33, 34, 36,  38,  48,  49,  50,  51,  52,  53,
                          64, 65, 69, 70, 71, 72, 73, 80, 81, 82, 85, 88, 89, 90, 91, 92, 112, 117, 118, 119, 122, 128, 144};

bool Documented(int code) {
    for (int c : kCodes)
        if (c == code) return true;
    return false;
}

struct Fatal_Language {};

bool Ends_With(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The socketcand family would connect to whatever server the arguments
// name; here it refuses at once, as an unreachable server does.
const CAN_Driver kNoNetwork = [] {
    CAN_Driver d;
    d.kind = 10;
    d.library_file = "";
    d.open = [](int32_t, int16_t, std::string& text) -> int16_t {
        text = "socketcand: no connection to the server";
        return 2;
    };
    d.close = [](int16_t) -> uint32_t { return 0; };
    d.read = [](int16_t, CAN_Frame&) -> uint32_t { return kStatusNotOpen; };
    d.read_wait = [](int16_t, CAN_Frame&, uint32_t) -> uint32_t { return kStatusNotOpen; };
    d.write = [](int16_t, const CAN_Frame&, uint32_t, uint16_t) -> uint32_t { return kStatusNotOpen; };
    d.reset = [](int16_t, std::string&) -> int16_t { return 1; };
    d.reopen = [](int16_t, std::string&) -> int16_t { return 2; };
    d.status = [](int16_t) -> uint32_t { return kStatusNotOpen; };
    d.change_bit_timing = [](int32_t, int16_t, int16_t, std::string&) -> int16_t { return 6; };
    d.unload = [] {};
    d.forget = [] {};
    return d;
}();

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Files the arguments name (logs, scripts) are found and made in a
    // scratch folder; the fuzzer's own folders must be given as absolute
    // paths (tools/fuzz.sh does).
    std::filesystem::current_path(Fuzz_Dir());
    // The driver libraries are found through the library search path; this
    // process has none, and no registry of CAN nets.
    setenv("LD_LIBRARY_PATH", "", 1);
    unsetenv("QOR_REGISTRY_FILE");
    unsetenv("QORSIM");
    CAN_Driver_Set_Test_Family(10, &kNoNetwork);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Test_Env env;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            args.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (size == 0) args.clear();

    // The language comes from the arguments, as main hands them over.
    env.Reset(0);
    std::string raw;
    for (size_t i = 0; i < args.size(); ++i) raw += (i ? " " : "") + args[i];
    Messages_Writable().raw_arguments = raw;
    Messages_Writable().settings_path = (Fuzz_Dir() / "none.INI").string();
    Messages_Writable().on_fatal = [] { throw Fatal_Language{}; };

    int32_t code = 0;
    bool fatal = false;
    try {
        code = Run_Main(args);
    } catch (const Fatal_Language&) {
        // The real program shows its box and ends with 2 here.
        fatal = true;
    }
    Fuzz_Default_Signals();
    if (fatal) {
        CAN_Layer_Reset();
        return 0;
    }
    // Without a driver nothing can be downloaded: 0 comes only from the GNU
    // options, which count as the first argument alone.
    if (code == 0) {
        FUZZ_CHECK(!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version"),
                   "exit code 0");
        FUZZ_CHECK(!env.out.empty(), "--help or --version said nothing");
        CAN_Layer_Reset();
        return 0;
    }
    FUZZ_CHECK(Documented(code), "exit code " + std::to_string(code));
    if (code == 80) {
        FUZZ_CHECK(Ends_With(env.out, "\r\n" + ExitCodeText(80, "", "") + "\r\n"), "no result line for 80");
    } else if (code != 144) {
        // "Programm finshed: 0x<hex> (<code>): <text>", then the help hint.
        const std::string mark = "0x" + Hex_Upper(static_cast<uint16_t>(code)) + " (" + std::to_string(code) + "): ";
        const size_t at = env.out.rfind(mark);
        FUZZ_CHECK(at != std::string::npos, "no result line for " + std::to_string(code));
        FUZZ_CHECK(Ends_With(env.out, "\r\n" + GetLngText(265) + "\r\n"), "the run does not end with its help hint");
    }
    CAN_Layer_Reset();
    return 0;
}
