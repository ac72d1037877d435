// The real-world files of the shared corpus, each read by the reader of its
// family. What a file holds inside the windows is taken from srec_cat (package
// srecord), not from the readers under test.

#include <gtest/gtest.h>

#include "support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bootloader/flasher.h"
#include "bootloader/program_image.h"
#include "common/run_result.h"
#include "console/console.h"
#include "messages/messages.h"
#include "program_files/s0_sections.h"
#include "support/process.h"
#include "support/writable_state.h"

namespace {

using Byte_Map = std::map<uint32_t, uint8_t>;

std::string Find_Tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

int Address_Bytes(char type) { return type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0; }

// Address and data bytes of every S1/S2/S3 line of an S-record text.
Byte_Map Data_Of_Text(const std::string& text) {
    Byte_Map map;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 4 || line[0] != 'S') continue;
        const int ab = Address_Bytes(line[1]);
        if (ab == 0) continue;
        const unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
        const uint32_t address = std::stoul(line.substr(4, 2 * ab), nullptr, 16);
        for (unsigned i = 0; i + ab + 1 < count; ++i) {
            map[address + i] = static_cast<uint8_t>(std::stoul(line.substr(4 + 2 * ab + 2 * i, 2), nullptr, 16));
        }
    }
    return map;
}

// The data records of the image as the lines that carry them.
std::vector<std::string> Image_Data_Lines(size_t data_records) {
    std::vector<std::string> lines;
    for (size_t r = 0; r < data_records; ++r) {
        const S19_Record& rec = S19_Reader().S19_Image[r];
        std::string line = {static_cast<char>(rec[0]), static_cast<char>(rec[1])};
        for (size_t i = 2; i < rec.size(); ++i) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02X", rec[i]);
            line += buf;
        }
        lines.push_back(line);
    }
    return lines;
}

struct Corpus_Case {
    const char* file;
    int16_t mcu;
    int16_t result;
    std::string message;  // "{path}" stands for the file; "" on success
    size_t kept;          // data records in the windows (checked on success)
};

class S19Corpus : public ::testing::Test {
protected:
    // Every module state fresh, English texts, console output in out_.
    void SetUp() override { env_.Reset(); }
    Test_Env env_;
    std::string& out_ = env_.out;

    // The file's bytes inside the reader's windows, as srec_cat crops them.
    Byte_Map Cropped(const std::string& path, int16_t mcu) {
        const std::string srec_cat = Find_Tool("srec_cat");
        EXPECT_FALSE(srec_cat.empty()) << "srec_cat (package srecord) is needed; tools/test.sh installs it";
        if (srec_cat.empty()) return {};
        const std::string out = tmp_.File("cropped.s19");
        Process_Options o;
        o.args = {path, "-crop"};
        if (mcu == kMcuHcs08) {
            o.args.insert(o.args.end(), {"0x1080", "0x1400", "0x1900", "0xBE00"});
        } else {
            o.args.insert(o.args.end(), {"0x4020", "0x8000", "0xE08000", "0xFCC000"});
        }
        o.args.insert(o.args.end(), {"-o", out});
        const Process_Result r = Run_Process(srec_cat, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return Data_Of_Text(Read_File(out));
    }

    Temp_Dir tmp_;
};

TEST_F(S19Corpus, EachFileReadByTheReaderOfItsFamily) {
    QOR_SKIP_WITHOUT_CORPUS();
    const std::string hcs08_incompatible = "The s19-file {path} is not compatible with HCS08 microcontroller!";
    const std::string hcs12_incompatible = "The s19-file {path} is not compatible with the HCSq12 microcontroller";
    const std::string no_s0 = "Error: No S0-line found: {path}";
    const std::vector<Corpus_Case> cases = {
        {"hcs08_dz60_linngo_m35gprs.s19", kMcuHcs08, 0, "", 240},
        {"hcs08_dz60_linngo_uart_8c57.s19", kMcuHcs08, 0, "", 48},
        {"hcs08_dz60_greyzhang_gbk_s0.s19", kMcuHcs08, 0, "", 10},
        {"hcs08_jm60_vutfit_imp.s19", kMcuHcs08, 0, "", 19},
        {"hcs08_aw60_unleashed_ch6ex6.s19", kMcuHcs08, 0, "", 4},
        {"hcs08_qe128_unleashed_ch13ex10.s19", kMcuHcs08, 0, "", 157},
        {"hcs08_qe8_s08_i2c.s19", kMcuHcs08, 4, "In s19 file {path} the last line S8 or S9 is missing!", 0},
        {"hcs08_dz60_butyi_dzbl_app.s19", kMcuHcs08, 6, no_s0, 0},
        {"hcs08_dz60_butyi_dzbl_bootloader.s19", kMcuHcs08, 6, no_s0, 0},
        {"hcs08_dz60_butyi_ad2can.s19", kMcuHcs08, 6, no_s0, 0},
        {"hcs08_qe128_unleashed_ch13ex10.s19", kMcuHcs08Dz128, 4,
         "The s19 file is probably not suitable to HCS08DZ128 because no S2 lines are available.", 0},
        {"hcs12x_xeq512_mscan_demo.s19", kMcuHcs12, 0, "", 75},
        {"hcs12x_xep100_ucosii_crlf.s19", kMcuHcs12, 0, "", 15},
        // Their S2 data lies at FE8000h and 308000h, their S1 data at C000h
        // and above: nothing inside the windows, so nothing would be written.
        {"hcs12x_freertos_fe8000_crlf.s19", kMcuHcs12, 4, hcs12_incompatible, 0},
        {"hcs12_dg256_billhhh_s8.s19", kMcuHcs12, 4, hcs12_incompatible, 0},
        {"hcs12_c32_eebot.s19", kMcuHcs12, 4, hcs12_incompatible, 0},
        {"hcs12_c32_eebot_main_asm_sx.s19", kMcuHcs12, 4, hcs12_incompatible, 0},
        {"edge_cfv1_qe128_s3_empty_s0.s19", kMcuHcs08, 4, hcs08_incompatible, 0},
        {"edge_cfv1_qe128_s3_empty_s0.s19", kMcuHcs08Dz128, 4,
         "The s19 file {path} is not compatible with HCS08DZ128 microcontroller!", 0},
        {"edge_cfv1_qe128_s3_empty_s0.s19", kMcuHcs12, 4, hcs12_incompatible, 0},
    };
    for (const Corpus_Case& c : cases) {
        SetUp();
        const std::string path = Corpus_Path(c.file);
        const std::string label = std::string(c.file) + " mcu " + std::to_string(c.mcu);
        Flasher_Writable().Mcu_Type = c.mcu;
        std::string error;
        const int16_t result = Load_S19_File(path, Flasher().Mcu_Type, error);
        ASSERT_EQ(result, c.result) << label << ": " << error;
        if (result != 0) {
            std::string message = c.message;
            const size_t p = message.find("{path}");
            if (p != std::string::npos) message.replace(p, 6, path);
            EXPECT_EQ(error, message) << label;
            EXPECT_EQ(::Flasher().FlasherMode, 0) << label;
            continue;
        }
        const std::vector<S19_Record>& image = S19_Reader().S19_Image;
        const size_t tail = c.mcu == kMcuHcs12 ? 2 : 1;
        ASSERT_EQ(image.size(), c.kept + tail) << label;
        EXPECT_EQ(S19_Reader().S19_Image_Last, static_cast<int16_t>(image.size() - 1)) << label;
        EXPECT_EQ(::Flasher().FlasherMode, 5) << label;

        // Exactly the bytes inside the windows ...
        Byte_Map image_data;
        for (const std::string& line : Image_Data_Lines(c.kept)) {
            const Byte_Map one = Data_Of_Text(line);
            image_data.insert(one.begin(), one.end());
        }
        EXPECT_EQ(image_data, Cropped(path, c.mcu)) << label;

        // ... as whole records of the file, in file order.
        std::vector<std::string> file_lines;
        std::istringstream in(Read_File(path));
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            file_lines.push_back(l);
        }
        size_t at = 0;
        for (const std::string& line : Image_Data_Lines(c.kept)) {
            while (at < file_lines.size() && file_lines[at] != line) ++at;
            ASSERT_LT(at, file_lines.size()) << label << ": not in file order: " << line;
            ++at;
        }
        if (c.mcu == kMcuHcs12) {
            const S19_Record& count = image[image.size() - 2];
            EXPECT_EQ(count[5] * 256 + count[6], static_cast<int>(image.size())) << label;
            // The end record as the file's last line writes it.
            EXPECT_EQ(Image_Data_Lines(image.size()).back(), file_lines.back()) << label;
        } else {
            EXPECT_EQ(image.back(), (S19_Record{'S', '9', '0', '0'})) << label;
        }
    }
}

}  // namespace
