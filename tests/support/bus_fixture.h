#pragma once
// In-process tests of the bootloader protocol over a real qorsim bus: the
// channel is opened through the stand-in driver library, as qorflash does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bootloader/identifiers.h"
#include "bootloader/program_image.h"
#include "bootloader/scan.h"
#include "program_files/s0_sections.h"
#include "support/qorsim_harness.h"
#include "support/test_env.h"
#include "support/writable_state.h"

class Bus_Test : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<Test_Env>(2);
        CAN_Layer_Reset();
        Ids_Reset();
        S0_Sections_Reset();
        S19_Reader_Reset();
        Messages_Writable().settings_path = "/nonexistent/qorflash.INI";
    }
    void TearDown() override {
        CAN_Layer_Reset();
        unsetenv("QORSIM");
        env_.reset();
    }

    // Starts qorsim with the config, a candump log and a dump folder, opens
    // slot 0 at bit_timing and sets the bootloader identifier.
    void Start(const std::string& config, int32_t bl_base = 0x1FFFFFF0, int16_t ext = 1,
               int16_t nibble = 0, int32_t bit_timing = 0x031C) {
        sim_ = std::make_unique<Qorsim>(
            config, std::vector<std::string>{"--log", Log_Path(), "--dump", Dump_Dir()});
        ASSERT_TRUE(sim_->ok());
        setenv("QORSIM", sim_->Address().c_str(), 1);
        CAN_Layer_Writable().Interface_Kind = 5;
        CAN_Layer_Writable().PeakBaudRate = static_cast<int16_t>(bit_timing);
        std::string text;
        ASSERT_EQ(CAN_Interface_Init(bit_timing, 0, text), 0) << text;
        ASSERT_EQ(SetBootloaderId(bl_base, ext, nibble, text), 0) << text;
        ::Flasher_Writable().FlasherMode = 0;  // no SCAN unless a test runs one
    }

    // Selects a module by serial number without a SCAN.
    void Select(uint32_t serial, uint8_t mcu_byte = 1) {
        Module_Row& row = Flasher_Writable().Module_Table[0];
        row.Answer = {uint8_t(serial >> 24), uint8_t(serial >> 16), uint8_t(serial >> 8), uint8_t(serial), 4, 0, 62};
        row.Mcu_Byte = mcu_byte;
        row.Line = "selected";
        SelectModule(0);
    }

    std::string Log_Path() const { return sim_dir_.File("bus.log"); }
    std::string Dump_Dir() const { return sim_dir_.File("dump"); }

    // Frames of the candump log as "ID#DATA", in order.
    std::vector<std::string> Log_Frames() const {
        // qorsim writes its log after it has handed a frame to its clients,
        // so the program may have its answer before the line is in the file.
        // An answer to a question asked now comes after that write.
        Bus_Client sync(sim_->port());
        std::string stats;
        EXPECT_TRUE(sync.ok() && sync.Send_Text("< stats >") && sync.Reply(stats)) << "qorsim did not answer";
        std::vector<std::string> out;
        std::istringstream in(Read_File(Log_Path()));
        std::string time, iface, frame;
        while (in >> time >> iface >> frame) out.push_back(frame);
        return out;
    }
    // Frames of the log sent to id (identifier text as the log writes it).
    std::vector<std::string> Frames_To(const std::string& id) const {
        std::vector<std::string> out;
        for (const std::string& f : Log_Frames())
            if (f.rfind(id + "#", 0) == 0) out.push_back(f.substr(id.size() + 1));
        return out;
    }
    // Stops qorsim and returns a module's EEPROM dump.
    std::string Eeprom_Dump(uint32_t serial) {
        sim_->Stop();
        return Read_File(Dump_Dir() + "/" + std::to_string(serial) + ".eeprom.bin");
    }

    Temp_Dir sim_dir_;
    std::unique_ptr<Qorsim> sim_;
    std::unique_ptr<Test_Env> env_;
};
