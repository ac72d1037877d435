// A driver library that is there but cannot be loaded (built for another
// architecture, not a library at all) is told apart from one that is missing:
// the loader's reason follows the catalogue's text.

#include <gtest/gtest.h>

#include "can/driver_library.h"
#include "support/process.h"

namespace {

// The start of an ELF file of the other word size: the loader refuses it
// before it reads anything more, as it refuses a 32-bit driver library
// beside a 64-bit program.
std::string Elf_Header_Of_Other_Class() {
    std::string header(64, '\0');
    header.replace(0, 4, "\x7f" "ELF");
    header[4] = sizeof(void*) == 8 ? 1 : 2;  // ELFCLASS32 / ELFCLASS64
    header[5] = 1;                           // little-endian
    header[6] = 1;                           // current version
    return header;
}

struct Refused {
    const char* what;
    std::string bytes;
    const char* loader_says;
};

const Refused kRefused[] = {
    {"a library of the other word size", Elf_Header_Of_Other_Class(),
     sizeof(void*) == 8 ? "wrong ELF class: ELFCLASS32" : "wrong ELF class: ELFCLASS64"},
    {"a file that is no library", std::string(200, 'x'), "invalid ELF header"},
};

TEST(Refused_Library, TheProbeTellsAMissingFileFromARefusedOne) {
    std::string reason = "left over";
    EXPECT_FALSE(Driver_Library_Probe("libqor-no-such-library.so", reason));
    EXPECT_EQ(reason, "");
    Temp_Dir dir;
    EXPECT_FALSE(Driver_Library_Probe(dir.File("libabsent.so"), reason));
    EXPECT_EQ(reason, "");

    for (const Refused& c : kRefused) {
        const std::string file = dir.Write("libpcanbasic.so", c.bytes);
        EXPECT_FALSE(Driver_Library_Probe(file, reason)) << c.what;
        EXPECT_EQ(reason, file + ": " + c.loader_says) << c.what;
    }

    EXPECT_TRUE(Driver_Library_Probe("libm.so.6", reason));
    EXPECT_EQ(reason, "");
}

TEST(Refused_Library, TheRunNamesTheFileAndTheLoadersReason) {
    const std::string catalogue =
        "Error while initializing CAN interface\r\nThe libpcanbasic.so is currently in use or not "
        "available. If the process  is still acctive close it.";
    for (const Refused& c : kRefused) {
        Temp_Dir dir;
        const std::string file = dir.Write("libpcanbasic.so", c.bytes);
        Process_Options o;
        o.args = {"/S19_FILE", dir.Write("app.s19", "S00600004844521B\r\n"), "/LNGID", "2"};
        o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "QORSIM"};
        o.env["LD_LIBRARY_PATH"] = dir.path();
        o.timeout_ms = 30000;
        Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 21) << c.what << "\n" << r.out;
        // The loader names the file by its path, or by the name it was asked
        // for when it went on searching past it.
        const size_t at = r.out.find(catalogue + " (");
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << r.out;
        const size_t from = at + catalogue.size() + 2;
        const std::string reason = r.out.substr(from, r.out.find("\r\n", from) - from);
        EXPECT_TRUE(reason == file + ": " + c.loader_says + ")" ||
                    reason == std::string("libpcanbasic.so: ") + c.loader_says + ")")
            << c.what << "\n" << r.out;
    }
}

}  // namespace
