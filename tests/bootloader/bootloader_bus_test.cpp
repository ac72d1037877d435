// Addressing, module control and module memory against simulated modules on
// a qorsim bus, read back from the bus log and the modules' memory dumps.

#include <chrono>
#include <thread>

#include "bootloader/exchange.h"
#include "bootloader/memory.h"
#include "bootloader/module_control.h"
#include "bootloader/protocol_codes.h"
#include "bootloader/settings.h"
#include "platform/platform.h"
#include "support/bus_fixture.h"
#include "support/writable_state.h"

namespace {

constexpr uint32_t kSerial = 0x0C123456;  // device type 12, serial bytes 0C 12 34 56

std::string Module(const std::string& extra = "", uint32_t serial = kSerial) {
    return "[bus]\nbitrate = 125k\n[module A]\nserial = " + std::to_string(serial) +
           "\ndesignation = HCS08 gateway\nmodule_name = door left\n" + extra;
}

int64_t Ms_Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

}  // namespace

TEST_F(Bus_Test, ReadingTwentyBytesSendsThreeRequests) {
    Start(Module());
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    std::string text;
    ASSERT_EQ(read_HCS08_EEPromdaten(0x20, text, 20, 1, 0, err), 0) << err;
    EXPECT_EQ(text, "HCS08 gateway       ");
    EXPECT_EQ(Frames_To("1FFFFFF1"),
              (std::vector<std::string>{"20100C123456", "2003002008", "2003002808", "2003003004"}));
}

TEST_F(Bus_Test, WritingThirtyCharactersSendsFiveDataFrames) {
    Start(Module());
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    ASSERT_EQ(Write_Setting_Module_Name("rear door, right side, lower part", err), 0) << err;
    std::vector<std::string> data = Frames_To("1FFFFFF5");
    ASSERT_EQ(data.size(), 5u);
    const char* addresses[] = {"007F", "0085", "008B", "0091", "0097"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(data[i].substr(0, 4), addresses[i]);
        EXPECT_EQ(data[i].size(), 16u);  // 2 address bytes + 6 data bytes
    }
    // The access request opened the settings area; the end request closed it.
    std::vector<std::string> requests = Frames_To("1FFFFFF1");
    EXPECT_EQ(requests[1].substr(0, 4), "2011");
    EXPECT_EQ(requests.back(), "2002");
    const std::string eeprom = Eeprom_Dump(kSerial);
    ASSERT_EQ(eeprom.size(), 4096u);
    EXPECT_EQ(eeprom.substr(0x7F, 30), "rear door, right side, lower p");
}

TEST_F(Bus_Test, IdentifierFormsOnTheWire) {
    struct Case {
        std::string bl_id;
        int32_t base;
        int16_t ext, nibble;
        std::string request_id;
    } cases[] = {
        {"1FFFFFFX", 0x1FFFFFF0, 1, 0, "1FFFFFF1"},
        {"7FX", 0x7F0, 0, 0, "7F1"},
        {"1FFFFFXF", 0x1FFFFF0F, 1, 1, "1FFFFF1F"},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(Module("bl_id = " + c.bl_id + "\n"), c.base, c.ext, c.nibble);
        Select(kSerial);
        std::string err;
        EXPECT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 0, 0, err), 0) << c.bl_id << err;
        EXPECT_EQ(Frames_To(c.request_id).size(), 1u) << c.bl_id;
        TearDown();
    }
}

TEST_F(Bus_Test, ExchangeTimingAgainstASilentBus) {
    struct Case {
        int16_t retries;
        size_t sends;
        int64_t min_ms, max_ms;
    } cases[] = {
        {0, 1, 500, 800},
        {11, 2, 1000, 1400},  // above 10 means 1
        {1, 2, 1000, 1400},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(Module("fault_silent = 1\n"));
        Select(kSerial);
        std::string err;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, c.retries, 0, err), 1);
        const int64_t ms = Ms_Since(t0);
        EXPECT_GE(ms, c.min_ms) << c.retries;
        EXPECT_LE(ms, c.max_ms) << c.retries;
        EXPECT_EQ(Frames_To("1FFFFFF1").size(), c.sends) << c.retries;
        EXPECT_EQ(err, "Timeout while addressing module (1FFFFFF1h L:6   20 10 0C 12 34 56)");
        TearDown();
    }
}

TEST_F(Bus_Test, AddressingResults) {
    struct Case {
        std::string fault;
        int16_t result;
        std::string text;
    } cases[] = {
        {"", 0, ""},
        {"fault_wrong_length = 1\n", 2,
         "Invalid answer while addressing module: 1FFFFFF2h L:7   21 10 0C 12 34 56 00"},
        {"fault_wrong_serial_byte = 3\n", 2, "Data does not match while addressing module: 3 => 18 <> 19"},
        {"fault_wrong_type = 1\n", 1, "Timeout while addressing module (1FFFFFF1h L:6   20 10 0C 12 34 56)"},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(Module(c.fault));
        Select(kSerial);
        std::string err;
        EXPECT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 0, 0, err), c.result) << c.fault;
        EXPECT_EQ(err, c.text) << c.fault;
        TearDown();
    }
}

TEST_F(Bus_Test, OnlyTheAddressedModuleAnswers) {
    Start(Module() + "[module B]\nserial = 99\n");
    Select(kSerial + 1);  // nobody has this serial
    std::string err;
    EXPECT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 0, 0, err), 1);
    EXPECT_TRUE(Frames_To("1FFFFFF2").empty());
}

TEST_F(Bus_Test, TypedValues) {
    Start(Module("eeprom.0100 = 1234\neeprom.0102 = 8000\neeprom.0104 = 89ABCDEF\n"));
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    int16_t v16 = 0;
    int32_t v32 = 0;
    EXPECT_EQ(Read_Typed_Value(0x100, v16, "INTEGER", 1, 0, err, 0), 0);
    EXPECT_EQ(v16, 0x1234);
    EXPECT_EQ(Read_Typed_Value(0x102, v16, "integer", 1, 0, err, 0), 0);
    EXPECT_EQ(v16, -32768);
    EXPECT_EQ(Read_Typed_Value(0x102, v32, "Integer", 1, 0, err, 0), 0);
    EXPECT_EQ(v32, 0x8000);
    EXPECT_EQ(Read_Typed_Value(0x104, v32, "LONG", 1, 0, err, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(v32), 0x89ABCDEFu);
    EXPECT_EQ(Read_Typed_Value(0x104, v32, "BYTE", 1, 0, err, 0), 0);
    EXPECT_EQ(v32, 0x89);
    EXPECT_EQ(Read_Typed_Value(0x104, v32, "WORD", 1, 0, err, 0), 0);  // unknown: nothing read
    EXPECT_EQ(v32, 0);

    ASSERT_EQ(Write_Typed_Value(0x200, 0xBEEF, "INTEGER", kAreaStandard, 1, 0, err, 0), 0) << err;
    ASSERT_EQ(Write_Typed_Value(0x210, 0x01020304, "LONG", kAreaStandard, 1, 0, err, 0), 0) << err;
    const std::string eeprom = Eeprom_Dump(kSerial);
    EXPECT_EQ(eeprom.substr(0x200, 2), "\xBE\xEF");
    EXPECT_EQ(eeprom.substr(0x210, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(Bus_Test, SettingsWritesLandAtTheirAddresses) {
    Start(Module());
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    ASSERT_EQ(Write_Setting_Bootloader_Id(0x7F0, 0, 0, err), 0) << err;
    ASSERT_EQ(Write_Setting_Baud(5, err), 0) << err;
    ASSERT_EQ(Write_Setting_Hw_Bootloader_Pin(2, 5, true, err), 0) << err;
    ASSERT_EQ(Write_Setting_Module_Name("short", err), 0) << err;
    const std::string eeprom = Eeprom_Dump(kSerial);
    ASSERT_EQ(eeprom.size(), 4096u);
    EXPECT_EQ(eeprom.substr(0x5F, 6), std::string("\x00\x00\x00\x07\xF0\x08", 6));
    EXPECT_EQ(eeprom.substr(0x5B, 2), "\xFA\x05");
    EXPECT_EQ(eeprom.substr(0x57, 2), "\xDA\x25");
    EXPECT_EQ(eeprom.substr(0x7F, 30), "short" + std::string(25, ' '));
}

TEST_F(Bus_Test, RefusedWriteReportsTheModuleErrorAndStillEnds) {
    Start(Module("fault_write_error = 22\n"));
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    // Byte writes and text writes alike.
    for (bool text : {false, true}) {
        const size_t data_frames_before = Frames_To("1FFFFFF5").size();
        err.clear();
        const int16_t r =
            text ? save_HCS08_EEPromdaten(0x300, "ABCDEFGH", 8, kAreaStandard, 1, 0, err)
                 : save_HCS08_EEPromdaten_Bytefeld(0x300, {1, 2, 3, 4, 5, 6, 7, 8}, 8, kAreaStandard, 1, 0, err);
        EXPECT_EQ(r, 5) << text;
        EXPECT_EQ(err, "ERR_PROTECT - Protection error is detected.") << text;
        EXPECT_EQ(Frames_To("1FFFFFF5").size(), data_frames_before + 1) << text;  // no further data frames
        EXPECT_EQ(Frames_To("1FFFFFF1").back(), "2002") << text;
    }
}

// A module that answers the access request twice: the spare answer is not
// taken for the data's acknowledgement nor the refusal of the data for the
// end request's answer; a healthy module's data still lands.
TEST_F(Bus_Test, ASpareAccessAnswerAnswersNothingElse) {
    struct Case {
        std::string fault;
        int16_t result;
        std::string text;
    } cases[] = {
        {"fault_double_access_answers = 1\nfault_write_error = 22\n", 5,
         "ERR_PROTECT - Protection error is detected."},
        {"fault_double_access_answers = 1\n", 0, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        Start(Module(c.fault));
        Select(kSerial);
        std::string err;
        ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
        EXPECT_EQ(Write_Setting_Baud(3, err), c.result) << c.fault;
        EXPECT_EQ(err, c.text) << c.fault;
        err.clear();
        EXPECT_EQ(save_HCS08_EEPromdaten(0x300, "ABCDEFGH", 8, kAreaStandard, 1, 0, err), c.result) << c.fault;
        EXPECT_EQ(err, c.text) << c.fault;
        const std::string eeprom = Eeprom_Dump(kSerial);
        ASSERT_EQ(eeprom.size(), 4096u);
        EXPECT_EQ(eeprom.substr(0x5B, 2) == "\xFC\x03", c.result == 0) << c.fault;
        EXPECT_EQ(eeprom.substr(0x300, 8) == "ABCDEFGH", c.result == 0) << c.fault;
        TearDown();
    }
}

// A module answering the SCAN while the SCAN reads another module's memory:
// its answer, whether waiting before a read request or arriving during the
// wait for the answer, is entered in serial order and the row being read
// moves with its module. Once the SCAN is over no answer changes the table.
TEST_F(Bus_Test, MemoryReadsDuringTheScanKeepTheScanAnswersTheyMeet) {
    Start(Module());
    Select(kSerial);
    std::string err, text;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    Flasher_State& f = Flasher_Writable();
    Flasher_Writable().FlasherMode = 1;
    Flasher_Writable().ModuleIndex = 1;
    f.Answer_Count = 1;
    f.Read_Index = 0;
    Bus_Client peer(sim_->port(), 125000);
    ASSERT_TRUE(peer.ok());
    // Waiting in the queue before the read's first request goes out.
    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF0 8 00 00 00 00 07 04 00 3E >"));
    Platform_Wait(kPlatformNoWaitHandle, 100);
    ASSERT_EQ(read_HCS08_EEPromdaten(0x20, text, 20, 1, 0, err), 0) << err;
    EXPECT_EQ(text, "HCS08 gateway       ");
    ASSERT_EQ(Flasher().ModuleIndex, 2);
    EXPECT_EQ(Module_Serial(0), 7u);
    EXPECT_EQ(Module_Serial(1), kSerial);
    EXPECT_EQ(f.Read_Index, 1);
    // Arriving while a read waits for its answer (no module answers this
    // request, so the wait lasts its 500 ms).
    CAN_Frame no_answer{};
    Make_Frame(no_answer, Ids().Id_Request, Ids().Bootloader_Msg_Type, {0x7E});
    Exchange_Accept accept;
    accept.id = Ids().Id_Read_Data;
    accept.msg_type = Ids().Bootloader_Msg_Type;
    CAN_Frame answer{};
    bool sent = false;
    // The answer goes out once the request is on the bus, so that it meets
    // the wait however late a busy machine lets the request go.
    std::thread late([&] {
        Bus_Message request;
        while (peer.Next_Frame(request) && request.data != "7E") {
        }
        sent = request.data == "7E" && peer.Send_Text("< send 1FFFFFF0 8 00 00 00 00 09 04 00 3E >");
    });
    EXPECT_EQ(Blocking_Exchange(no_answer, 0, accept, answer, false), kExchangeTimedOut);
    late.join();
    ASSERT_TRUE(sent);
    ASSERT_EQ(Flasher().ModuleIndex, 3);
    EXPECT_EQ(Module_Serial(1), 9u);
    EXPECT_EQ(f.Read_Index, 2);
    EXPECT_EQ(f.Answer_Count, 3);
    Flasher_Writable().FlasherMode = 0;
    ASSERT_TRUE(peer.Send_Text("< send 1FFFFFF0 8 00 00 00 00 03 04 00 3E >"));
    Platform_Wait(kPlatformNoWaitHandle, 100);
    ASSERT_EQ(read_HCS08_EEPromdaten(0x20, text, 20, 1, 0, err), 0) << err;
    EXPECT_EQ(Flasher().ModuleIndex, 3);
    EXPECT_EQ(Module_Serial(0), 7u);
}

TEST_F(Bus_Test, RefusedReads) {
    Start(Module("fault_refuse_read = 1\n"));
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read_HCS08_EEPromdaten_Bytefeld(0x20, bytes, 4, 0, 0, err), 5);
    std::string text;
    // The text read does not listen for refusals: it runs into its time-out.
    EXPECT_EQ(read_HCS08_EEPromdaten(0x20, text, 4, 0, 0, err), 1);
    EXPECT_EQ(err, "Timeout while reading from EEPROM (1FFFFFF1h L:5   20 03 00 20 04)");
}

TEST_F(Bus_Test, ReadsBeyondTheMemoryAreRefused) {
    Start(Module());
    Select(kSerial);
    std::string err;
    ASSERT_EQ(Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, err), 0) << err;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read_HCS08_EEPromdaten_Bytefeld(0xFFC, bytes, 8, 0, 0, err), 5);
}

TEST_F(Bus_Test, ControlCommandsAddressThenSend) {
    Start(Module());
    Select(kSerial);
    std::string err;
    EXPECT_EQ(Send_Control_Command(Ids().Cmd_User_Stop, err), 0) << err;
    EXPECT_EQ(Send_Control_Command(Ids().Cmd_Maker_Start, err), 0) << err;
    // The command goes out without an answer to wait for: give the bus a moment.
    std::vector<std::string> requests;
    for (int i = 0; i < 100 && requests.size() < 4; ++i) {
        Platform_Sleep_Ms(10);
        requests = Frames_To("1FFFFFF1");
    }
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "20100C123456");
    EXPECT_EQ(requests[1].substr(0, 2), "40");
    EXPECT_EQ(requests[3].substr(0, 2), "70");
    EXPECT_EQ(requests[3].size(), 16u);

    // Without a confirmed addressing no command goes out.
    Select(kSerial + 5);
    EXPECT_EQ(Send_Control_Command(Ids().Cmd_User_Start, err), 1);
    Platform_Sleep_Ms(50);
    requests = Frames_To("1FFFFFF1");
    ASSERT_EQ(requests.size(), 6u);  // two addressing attempts (one retry), no command
    EXPECT_EQ(requests[4], "20100C12345B");
    EXPECT_EQ(requests[5], "20100C12345B");
}
