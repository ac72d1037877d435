// The PCAN light, Sontheim and Vector families of the Windows program:
// qorflash.exe under wine with the stand-in DLLs of each family (and our
// own qorvxl.dll for Vector) beside it, against a native qorsim.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/srec_text.h"
#include "support/vector_channels.h"
#include "wine_fixture.h"

namespace {

// The libraries a test stand has beside the program for each kind, by
// their place in the x86_64 build.
const char kPcanUsb[] = "standin/PCAN_USB.dll";
const char kPcanPci[] = "standin/pcan_pci.dll";
const char kSontheim[] = "standin/sieca164.dll";
const char kXlDriver[] = "standin/vxlapi64.dll";
const char kWrapper[] = "bin/qorvxl.dll";
// The versions without the receive-event entry point (Sontheim: without
// canReadNoWait).
const char kPcanUsbWithoutEvent[] = "standin/no-receive-event/PCAN_USB.dll";
const char kSontheimWithoutEvent[] = "standin/no-receive-event/sieca164.dll";
const std::vector<std::string> kEveryLibrary = {kPcanUsb, kPcanPci, kSontheim, kXlDriver, kWrapper};

std::vector<std::string> Every_Library_But(const std::string& missing) {
    std::vector<std::string> files;
    for (const std::string& f : kEveryLibrary)
        if (f != missing) files.push_back(f);
    return files;
}

// An HCS08 file of n data records of 16 bytes from 1900h, each record's
// bytes different.
std::string Hcs08_File(int n) {
    std::string s = S0_Line("wine") + "\r\n";
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> data(16);
        for (int k = 0; k < 16; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 7 + k);
        s += Srec("S1", 0x1900 + 16 * static_cast<uint32_t>(i), data) + "\r\n";
    }
    return s + "S9030000FC\r\n";
}

class WineFamilies : public Wine_Fixture {};

}  // namespace

TEST_F(WineFamilies, DownloadOfEachKindEqualsTheFile) {
    struct Case {
        const char* kind;
        std::vector<std::string> libraries;
    };
    const Case cases[] = {
        {"0", {kPcanUsb}},
        {"2", {kSontheim}},
        {"3", {kPcanPci}},
        {"8", {kWrapper, kXlDriver}},
        {"0", {kPcanUsbWithoutEvent}},
        {"2", {kSontheimWithoutEvent}},
    };
    const std::string file = dir_.Write("app.s19", Hcs08_File(48));
    uint32_t serial = 4240;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind);
        const std::string folder =
            Program_Folder(std::string("kind") + c.kind + "-" + std::to_string(serial), c.libraries);
        auto sim = Sim("[module A]\nserial = " + std::to_string(++serial) + "\n");
        Process_Result r = Run(folder, sim.get(),
                               {"/S19_FILE", file, "/BAUDRATE", "250k", "/INTERFACE", c.kind, "/LNGID", "2"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("CAN interface started with 250k ...\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ATTENTION"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Download successfully finished\r\n"), std::string::npos) << r.out;
        EXPECT_TRUE(Flash_Equals(*sim, serial, file));
    }
}

// A CAN_READ on a silent bus: where the library has a receive event (an
// event object handed over with CAN_SetRcvEvent, or Vector's notification
// from xlSetNotification) the program sleeps through it and reads a few
// times; the light driver without the entry point still loads, and reads
// at every millisecond step. The stand-ins count the reads that found
// nothing: a busy machine stretches the steps but adds no reads to a wait
// that sleeps on its event.
TEST_F(WineFamilies, AWaitSleepsOnTheDriversReceiveEvent) {
    struct Case {
        const char* kind;
        std::vector<std::string> libraries;
        long empty_reads = -1;
    };
    Case cases[] = {
        {"0", {kPcanUsb}},
        {"8", {kWrapper, kXlDriver}},
        {"0", {kPcanUsbWithoutEvent}},
    };
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.libraries.back());
        const std::string folder = Program_Folder("wait" + std::to_string(n++), c.libraries);
        auto sim = Sim("");
        const std::string script = dir_.Write("read.txt", "CAN_READ 1100,456h,0,1,0xAA\r\n");
        const std::string reads = dir_.File("reads-" + std::to_string(n) + ".txt");
        Process_Result r = Run(folder, sim.get(),
                               {"/SCRIPT", script, "/BAUDRATE", "250k", "/INTERFACE", c.kind, "/LNGID", "2"},
                               {{"QOR_STANDIN_READS", reads}});
        EXPECT_NE(r.out.find("Timeout at CAN_READ"), std::string::npos) << r.out << r.err;
        const std::string counted = Read_File(reads);
        unsigned long long frames = 0, empty = 0;
        ASSERT_EQ(std::sscanf(counted.c_str(), "reads frames %llu empty %llu", &frames, &empty), 2) << counted;
        c.empty_reads = static_cast<long>(empty);
    }
    std::printf("CAN_READ of 1100 ms on a silent bus: %ld empty reads on the light driver's event, "
                "%ld on Vector's notification, %ld without an event\n",
                cases[0].empty_reads, cases[1].empty_reads, cases[2].empty_reads);
    // Asleep on the event: the read before the wait and one after it, a few
    // more around the script's start; ten times that is the bound.
    EXPECT_LT(cases[0].empty_reads, 30);
    EXPECT_LT(cases[1].empty_reads, 30);
    // 1100 steps of 1 ms on an idle machine; one step in 15 ms on a very
    // busy one still gives more than 70.
    EXPECT_GT(cases[2].empty_reads, 70);
}

TEST_F(WineFamilies, MissingOrWrongLibraryOfEachKindIsNamedAndEndsTheRun) {
    // Every other family's library lies beside the program: each kind
    // names its own file. Vector lists its channels before it opens one,
    // so there a missing library ends the listing with 89. A library of
    // another family under the name lacks the entry points.
    struct Case {
        const char* kind;
        const char* missing;
        const char* substitute;  // copied under the missing file's name, or nullptr
        int exit_code;
        const char* text;
    };
    const Case cases[] = {
        {"0", kPcanUsb, nullptr, 21,
         "Error while initializing CAN interface\r\nThe PCAN_USB.dll is currently in use or not available."},
        {"2", kSontheim, nullptr, 21,
         "Error while initializing CAN interface\r\nThe sieca164.dll is currently in use or not available."},
        {"3", kPcanPci, nullptr, 21,
         "Error while initializing CAN interface\r\nThe pcan_pci.dll is currently in use or not available."},
        {"8", kXlDriver, nullptr, 89,
         "Error during reading Vector interface configuration:\r\nvxlapi64.dll not found!\r\n"},
        {"8", kWrapper, nullptr, 89,
         "Error during reading Vector interface configuration:\r\nqorvxl.dll not found!\r\n"},
        {"0", kPcanUsb, kSontheim, 21,
         "Error while initializing CAN interface\r\nPCAN_USB.dll: entry point CAN_Init not found\r\n"},
        {"2", kSontheim, kPcanUsb, 21,
         "Error while initializing CAN interface\r\nsieca164.dll: entry point canOpen not found\r\n"},
        {"8", kXlDriver, kPcanUsb, 89,
         "Error during reading Vector interface configuration:\r\nvxlapi64.dll has no entry point "
         "xlOpenDriver\r\n"},
        {"8", kWrapper, kPcanUsb, 89,
         "Error during reading Vector interface configuration:\r\nqorvxl.dll: entry point CAN_Config not "
         "found\r\n"},
    };
    const std::string file = dir_.Write("app.s19", Hcs08_File(2));
    auto sim = Sim("[module A]\nserial = 7\n");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind + " without " + c.missing + " but " +
                     (c.substitute ? c.substitute : "nothing") + " in its place");
        const std::string folder = Program_Folder("case" + std::to_string(++n), Every_Library_But(c.missing));
        if (c.substitute)
            std::filesystem::copy_file(Build_File(c.substitute),
                                       folder + "/" + std::filesystem::path(c.missing).filename().string());
        Process_Result r = Run(folder, sim.get(), {"/S19_FILE", file, "/INTERFACE", c.kind, "/LNGID", "2"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CAN interface started"), std::string::npos) << r.out;
    }
}

TEST_F(WineFamilies, VectorListingAtStartUpIsByteExact) {
    const std::string folder = Program_Folder("vector", {kWrapper, kXlDriver});
    const std::string ini = dir_.Write("vxl.ini", kFourChannels);
    Process_Result r = Run(folder, nullptr,
                           {"/S19_FILE", dir_.Write("app.s19", Small_Hcs08_S19()), "/INTERFACE", "8",
                            "/CHANNELINDEX", "5", "/LNGID", "2"},
                           {{"QORSIM_VXL", ini}});
    EXPECT_EQ(r.exit_code, 91) << r.err;
    EXPECT_EQ(r.out, Windows_Golden("vector_listing_91_en.txt"));
}

TEST_F(WineFamilies, ALibraryThatIsThereButRefusedGivesTheLoadersReason) {
    // A 32-bit DLL beside the 64-bit program, as a test stand with the
    // vendor's 32-bit driver gets it, and a file that is no DLL at all: the
    // catalogue's text for a missing library, then the loader's own reason.
    std::vector<std::pair<std::string, std::string>> refused = {
        {"no DLL", dir_.Write("not-a-dll.dll", std::string(4096, 'x'))}};
    const char kI686Dll[] = "/usr/i686-w64-mingw32/lib/libwinpthread-1.dll";
    if (std::filesystem::exists(kI686Dll)) refused.emplace_back("a 32-bit DLL", kI686Dll);
    const std::string file = dir_.Write("app.s19", Hcs08_File(2));
    int n = 0;
    for (const auto& [what, substitute] : refused) {
        SCOPED_TRACE(what);
        const std::string folder = Program_Folder("refused" + std::to_string(++n), {});
        std::filesystem::copy_file(substitute, folder + "/PCAN_USB.dll");
        Process_Result r = Run(folder, nullptr, {"/S19_FILE", file, "/INTERFACE", "0", "/LNGID", "2"});
        EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
        const std::string text =
            "Error while initializing CAN interface\r\nThe PCAN_USB.dll is currently in use or not "
            "available. If the process  is still acctive close it. (";
        const size_t at = r.out.find(text);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The system's own text for error 193 (ERROR_BAD_EXE_FORMAT), which
        // names the file; it reads differently on Windows and under wine.
        const size_t from = at + text.size();
        const std::string reason = r.out.substr(from, r.out.find("\r\n", from) - from);
        EXPECT_NE(reason.find("PCAN_USB.dll"), std::string::npos) << reason;
        EXPECT_TRUE(reason.size() > 7 && reason.compare(reason.size() - 7, 7, " (193))") == 0) << reason;
    }
}
