// Reading scripts: the table a good script becomes, and the exact text a
// faulty line prints before the script is refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bootloader/program_image.h"
#include "factory_db/factory_db.h"
#include "platform/platform.h"
#include "script/script_reader.h"
#include "support/process.h"
#include "support/qorsim_harness.h"
#include "support/srec_text.h"
#include "support/test_env.h"
#include "support/writable_state.h"

namespace {

class ScriptReader : public ::testing::Test {
protected:
    void SetUp() override {
        Scripts_Reset();
        Factory_DB_Reset();
        // The MCU type names come from the settings file; none here.
        Messages_Writable().settings_path = tmp_.File("absent.INI");
        Factory_DB().message_box = [this](const std::string& title, const std::string& text) {
            boxes_.push_back(title + "|" + text);
        };
    }
    void TearDown() override { Factory_DB_Reset(); }

    // Writes the script under name and reads it. Every check also holds the
    // logging contract: console, Script_Log_Text and the caller's copy agree.
    int16_t Read(const std::string& script, const std::string& name = "s.txt") {
        path_ = tmp_.Write(name, script);
        return Read_Path(path_);
    }
    int16_t Read_Path(const std::string& path) {
        std::string log;
        from_s19_ = -5;
        Scripts_Writable().Script_Log_Text.clear();
        const int16_t result = Read_Script_File(path, log, from_s19_);
        EXPECT_EQ(log, env_.out);
        EXPECT_EQ(Scripts().Script_Log_Text, env_.out);
        return result;
    }
    Script_Line Line(size_t i) { return Scripts().Table.at(i); }

    Test_Env env_{2};
    Temp_Dir tmp_;
    std::string path_;
    int16_t from_s19_ = 0;
    std::vector<std::string> boxes_;
};

const std::string kHeaderEn = "Script file 's.txt' is read...\r\n";

struct Fault_Case {
    std::string script;  // the lines before the faulty one set the context
    std::string printed;  // after the header line
};

TEST_F(ScriptReader, FaultyLinesPrintTheirMessageAndStopReading) {
    const std::vector<Fault_Case> cases = {
        {"FROBNICATE 1", "Command unknown: FROBNICATE 1\r\n"},
        // Only a blank ends the keyword.
        {"WAIT\t500", "Command unknown: WAIT\t500\r\n"},
        {"BL_ID", "Bootloader ID is missing: BL_ID\r\n"},
        {"BL_ID 1FFFFFFF",
         "Bootloader ID invalid: BL_ID 1FFFFFFF => 33\r\nDid you forget the comma?\r\n"},
        {"BL_ID 1FFFFGFX",
         "Bootloader ID invalid: BL_ID 1FFFFGFX => 34\r\nDid you forget the comma?\r\n"},
        {"BL_ID 1FFFFFFX,0", "Bootloader ID Ext invalid: BL_ID 1FFFFFFX,0\r\n"},
        {"WRITE_BL_ID 1XFF XFF", "Bootloader ID invalid: WRITE_BL_ID 1XFF XFF => 33\r\n"
                                 "Did you forget the comma?\r\n"},
        {"BAUD 300k", "Error at baudrate: BAUD 300k\r\n"},
        {"BAUD 99999999999999999999999k", "Error at baudrate: BAUD 99999999999999999999999k\r\n"},
        {"BL_ID 1FFFFFFX,123456789012345678901234567890",
         "Bootloader ID Ext invalid: BL_ID 1FFFFFFX,123456789012345678901234567890\r\n"},
        {"BL_ID 7FX,40000", "Bootloader ID Ext invalid: BL_ID 7FX,40000\r\n"},
        // The block of eight identifiers must fit the frame type.
        {"BL_ID FFFFFFFX", "Bootloader ID invalid: BL_ID FFFFFFFX => 34\r\n"},
        {"WRITE_BL_ID 3FFFFFFX", "Bootloader ID invalid: WRITE_BL_ID 3FFFFFFX => 34\r\n"},
        {"BL_ID XFFFFFFF,1", "Bootloader ID invalid: BL_ID XFFFFFFF,1 => 34\r\n"},
        {"WRITE_BAUD", "Error at baudrate: WRITE_BAUD\r\n"},
        {"MODULE_SELECT GTN 12", "'=' is missing in MODULE_SELECT GTN 12\r\n"},
        {"MODULE_SELECT SERIAL=12", "No criteria found in MODULE_SELECT SERIAL=12\r\n"},
        {"MODULE_SELECT GTN=  ", "Nothing found after '='!MODULE_SELECT GTN=\r\n"},
        {"MODULE_SELECT GTN=12,x4",
         "Device type number in MODULE_SELECT GTN=12,x4 is not a number\r\n"},
        {"WAIT soon", "Time value in WAIT soon invalid\r\n"},
        {"WAIT 99999999999", "Time value in WAIT 99999999999 invalid\r\n"},
        {"WRITE_HW_BL", "Value of HW-BL is missing: WRITE_HW_BL\r\n"},
        {"WRITE_HW_BL 3", "Wrong number of arguments of HW-BL: WRITE_HW_BL 3\r\n"
                          "Did you enter Port- and Bit-Nr separated by a comma?\r\n"},
        {"WRITE_HW_BL a,1", "Port- und Bit-Nr are not a number: WRITE_HW_BL a,1\r\n"},
        {"WRITE_HW_BL 20,1", "Port-Nr must be in range 0-19: WRITE_HW_BL 20,1\r\n"},
        {"WRITE_HW_BL 3,8", "Bit-Nr must be in range 0-7: WRITE_HW_BL 3,8\r\n"},
        {"EEPROM_WRITE", "Parameter in EEPROM_WRITE missing: EEPROM_WRITE\r\n"},
        {"EEPROM_WRITE MASTER,10,UINT8",
         "Not enough parameters in EEPROM_WRITE: EEPROM_WRITE MASTER,10,UINT8\r\n"},
        // A field read as hexadecimal: no line break after the field.
        {"EEPROM_WRITE 10,UINT8,zzh",
         "Parameter in EEPROM_WRITE is no valid number: EEPROM_WRITE 10,UINT8,zzh\r\nZZH"},
        {"EEPROM_WRITE 10 UINT8 x",
         "Parameter in EEPROM_WRITE is no valid number: EEPROM_WRITE 10 UINT8 x:\r\nX\r\n"},
        {"EEPROM_WRITE -1,UINT8,1", "Address in EEPROM_WRITE out of range: -1\r\n"},
        {"EEPROM_WRITE 1600,UINT8,1", "Address in EEPROM_WRITE out of range: 1600\r\n"},
        {"EEPROM_WRITE 10,FLOAT,1", "Datatype in EEPROM_WRITE not valid: FLOAT\r\n"},
        {"EEPROM_WRITE 10,UINT16,1000,-1",
         "Parameter in EEPROM_WRITE out of range: -1\r\nPossible: 0 - 65535\r\n"},
        {"EEPROM_WRITE 10,INT8,128",
         "Parameter in EEPROM_WRITE out of range: 128\r\nPossible: -128 - 127\r\n"},
        {"EEPROM_WRITE 10,INT32,FFFFFFFFH",
         "Parameter in EEPROM_WRITE out of range: FFFFFFFFH\r\n"
         "Possible: -2147483648 - 2147483647\r\n"},
        {"EEPROM_READ", "Value at EEPROM_READ missing: EEPROM_READ\r\n"},
        {"EEPROM_READ MASTER,10", "Not enough parameters for EEPROM_READ: EEPROM_READ MASTER,10\r\n"},
        {"EEPROM_READ 1GH,2",
         "Value at EEPROM_READ is no hex number: EEPROM_READ 1GH,2\r\n1GH\r\n"},
        {"EEPROM_READ 10,two",
         "Value at EEPROM_READ is not a number: EEPROM_READ 10,two\r\nTWO\r\n"},
        {"EEPROM_READ 1530,8", "Address + length in EEPROM_READ out of range: 1530, 8\r\n"},
        {"CAN_WRITE", "No parameters: \r\n"},
        {"CAN_WRITE 100,0", "Not enough parameters: 100,0\r\n"},
        {"CAN_WRITE 100,2,8", "Line: 100,2,8\r\nMsgTyp invalid!\r\n"},
        {"CAN_WRITE 0x100, 0, 9", "Line: 0X100, 0, 9\r\nDLC invalid!\r\n"},
        {"CAN_WRITE 100,0,1,zz",
         "Line: 100,0,1,ZZ\r\nNo numeric expression: CAN_WRITE 100,0,1,zz\r\n"},
        {"CAN_WRITE 100,0,1,256",
         "Line: 100,0,1,256\r\nNo numeric expression: CAN_WRITE 100,0,1,256\r\n"},
        {"CAN_WRITE 1FFFFFFFFH,1,0",
         "Line: 1FFFFFFFFH,1,0\r\nNo numeric expression: CAN_WRITE 1FFFFFFFFH,1,0\r\n"},
        // An identifier wider than its frame type is refused, not cut.
        {"CAN_WRITE 0x800,0,1,5",
         "Line: 0X800,0,1,5\r\nIdentifier too large for an 11-bit frame (at most 7FFh): "
         "CAN_WRITE 0x800,0,1,5\r\n"},
        {"CAN_WRITE 0x20000000,1,0",
         "Line: 0X20000000,1,0\r\nIdentifier too large for a 29-bit frame (at most 1FFFFFFFh): "
         "CAN_WRITE 0x20000000,1,0\r\n"},
        {"CAN_READ 100,800h,0,0",
         "Line: 800H,0,0\r\nIdentifier too large for an 11-bit frame (at most 7FFh): "
         "CAN_READ 100,800h,0,0\r\n"},
        {"CAN_READ 100", "Error in line: CAN_READ 100\r\n"},
        {"CAN_READ x,100,0,0", "Error in line: CAN_READ x,100,0,0\r\nValue of timeout is not valid!\r\n"},
        {"CAN_READ 500,7E8h,3,0", "Line: 7E8H,3,0\r\nMsgTyp invalid!\r\n"},
        {"DOWNLOAD nowhere/app.s19", "s19-file not found: nowhere/app.s19\r\n"},
        {"SET_MCU_TYPE Z80", "MCU type is unknown: SET_MCU_TYPE Z80\r\n"},
        {"FACTORYDATA_WRITE", "Parameter missing: FACTORYDATA_WRITE\r\n"},
        {"FACTORYDATA_WRITE 4711,1", "Wrong number of paramters: FACTORYDATA_WRITE 4711,1\r\n"},
        // The first faulty line ends reading; later lines are not looked at.
        {"WAIT 10\r\nNOPE\r\nWAIT x", "Command unknown: NOPE\r\n"},
        // The context comes from the lines before.
        {"SET_MCU_TYPE HCS12X\r\nEEPROM_WRITE 2560,UINT8,1",
         "Address in EEPROM_WRITE out of range: 2560\r\n"},
        {"SET_MCU_TYPE HCS12X\r\nSET_MCU_TYPE hcs08\r\nEEPROM_WRITE 2000,UINT8,1",
         "Address in EEPROM_WRITE out of range: 2000\r\n"},
        {"SET_MCU_TYPE HCS12X\r\nEEPROM_READ 13F400H,0C00H",
         "Address + length in EEPROM_READ out of range: 13F400H, 0C00H\r\n"},
    };
    for (const Fault_Case& c : cases) {
        SCOPED_TRACE(c.script);
        env_.out.clear();
        Scripts_Reset();
        EXPECT_EQ(Read(c.script), kScriptReadFailed);
        EXPECT_EQ(env_.out, kHeaderEn + c.printed);
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ScriptReader, GermanTextsOfFaultyLines) {
    Messages_Writable().LngId = 1;
    const std::vector<Fault_Case> cases = {
        {"FROBNICATE", "Befehl unbekannt: FROBNICATE\r\n"},
        {"WRITE_HW_BL 3,8", "Bit-Nr muss im Bereich von 0-7 liegen: WRITE_HW_BL 3,8\r\n"},
        {"EEPROM_WRITE 10,UINT16,1000,-1",
         "Angabe in EEPROM_WRITE außerhalb des gültigen Bereichs: -1\r\nErlaubt: 0 - 65535\r\n"},
    };
    for (const Fault_Case& c : cases) {
        SCOPED_TRACE(c.script);
        env_.out.clear();
        EXPECT_EQ(Read(c.script), kScriptReadFailed);
        EXPECT_EQ(env_.out, "Scriptdatei 's.txt' wird eingelesen...\r\n" + c.printed);
    }
    env_.out.clear();
    EXPECT_EQ(Read_Path(tmp_.File("gone.txt")), kScriptReadFailed);
    EXPECT_EQ(env_.out, "Scriptdatei nicht gefunden: " + tmp_.File("gone.txt") + "\r\n");
}

TEST_F(ScriptReader, GoodLinesFillTheirFields) {
    const std::string app = tmp_.Write("app.s19", "S00600004844521B\r\n");
    const std::string script =
        "wait 500\r\n"
        "SCAN_ALL now, please\r\n"
        "WAIT 10 # settle\r\n"
        "EEPROM_WRITE 10,INT16,-1\r\n"
        "EEPROM_WRITE MASTER,2047,UINT8,1\r\n"
        "EEPROM_WRITE 0 UINT32 4294967295 0x10\r\n"
        "MODULE_SELECT MODULNAME=\"Pump Left\",right\r\n"
        "MODULE_SELECT GTN=12, 34\r\n"
        "BL_ID 7FX\r\n"
        "WRITE_BL_ID 1FFFFFXF\r\n"
        "BL_ID 7FX,1\r\n"
        "BAUD 250k\r\n"
        "CAN_WRITE 0x123,1,2,0AH,255\r\n"
        "CAN_READ 500,7E8h,0,3,1,2\r\n"
        "EEPROM_READ 1000,16\r\n"
        "EEPROM_READ MASTER,10,0x2\r\n"
        "WRITE_HW_BL 19,7\r\n"
        "SHOW_MESSAGE Press \"OK\" now\r\n"
        "DOWNLOAD \"" + app + "\", all\r\n"
        "DOWNLOAD " + app + "\r\n"
        "SET_MCU_TYPE HCS12X\r\n"
        "EEPROM_WRITE 2000,UINT8,1\r\n"
        "EEPROM_WRITE 13f400h,UINT8,7\r\n";
    ASSERT_EQ(Read(script), kScriptReadOk) << env_.out;
    EXPECT_EQ(env_.out, kHeaderEn + "Reading successful.\r\n");
    EXPECT_EQ(from_s19_, 0);
    ASSERT_EQ(Scripts().Table.size(), 23u);

    EXPECT_EQ(Line(0).Command, kCmdWait);
    EXPECT_EQ(Line(0).Param1, "500");
    EXPECT_EQ(Line(1).Command, kCmdScanAll);
    EXPECT_EQ(Line(2).Text, "WAIT 10 # settle");
    EXPECT_EQ(Line(2).Command_Text, "WAIT 10");
    EXPECT_EQ(Line(2).Param1, "10");

    EXPECT_EQ(Line(3).Command, kCmdEepromWrite);
    EXPECT_EQ(Line(3).Param1, "522");
    EXPECT_EQ(Line(3).Param2, "2");
    EXPECT_EQ(Line(3).Param3, "integer");
    EXPECT_EQ(Line(3).Values, (std::vector<std::string>{"255", "255"}));
    EXPECT_EQ(Line(4).Param1, "2047");
    EXPECT_EQ(Line(4).Values, (std::vector<std::string>{"1"}));
    EXPECT_EQ(Line(5).Param1, "512");
    EXPECT_EQ(Line(5).Param3, "long");
    EXPECT_EQ(Line(5).Values,
              (std::vector<std::string>{"255", "255", "255", "255", "0", "0", "0", "16"}));

    EXPECT_EQ(Line(6).Param1, "2");
    EXPECT_EQ(Line(6).Values, (std::vector<std::string>{"Pump Left", "right"}));
    EXPECT_EQ(Line(7).Param1, "0");
    EXPECT_EQ(Line(7).Values, (std::vector<std::string>{"12", "34"}));

    EXPECT_EQ(Line(8).Command, kCmdBlId);
    EXPECT_EQ(Line(8).Param1, "7F0");
    EXPECT_EQ(Line(8).Param2, "0");
    EXPECT_EQ(Line(8).Param3, "0");
    EXPECT_EQ(Line(9).Command, kCmdWriteBlId);
    EXPECT_EQ(Line(9).Param1, "1FFFFF0F");
    EXPECT_EQ(Line(9).Param2, "1");
    EXPECT_EQ(Line(9).Param3, "1");
    EXPECT_EQ(Line(10).Param2, "1");
    EXPECT_EQ(Line(11).Param1, "4");

    const CAN_Frame& w = Line(12).Frame;
    EXPECT_EQ(w.ID, 0x123u);
    EXPECT_EQ(w.MSGTYPE, 2);
    EXPECT_EQ(w.LEN, 2);
    EXPECT_EQ(w.DATA[0], 10);
    EXPECT_EQ(w.DATA[1], 255);
    EXPECT_EQ(w.DATA[2], 0);
    EXPECT_EQ(Line(13).Param1, "500");
    const CAN_Frame& rd = Line(13).Frame;
    EXPECT_EQ(rd.ID, 0x7E8u);
    EXPECT_EQ(rd.MSGTYPE, 0);
    EXPECT_EQ(rd.LEN, 3);  // more than the data given: not compared
    EXPECT_EQ(rd.DATA[0], 1);
    EXPECT_EQ(rd.DATA[1], 2);
    EXPECT_EQ(rd.DATA[2], 0);

    EXPECT_EQ(Line(14).Param1, "1512");
    EXPECT_EQ(Line(14).Param2, "16");
    EXPECT_EQ(Line(15).Param1, "10");
    EXPECT_EQ(Line(15).Param2, "2");
    EXPECT_EQ(Line(16).Param1, "19");
    EXPECT_EQ(Line(16).Param2, "7");
    EXPECT_EQ(Line(17).Param1, "Press OK now");

    EXPECT_EQ(Line(18).Param1, app);
    EXPECT_EQ(Line(18).Param2, "ALL");
    EXPECT_EQ(Line(18).Text, "DOWNLOAD \"" + app + "\", all");  // plain scripts keep the line
    EXPECT_EQ(Line(19).Param2, "");

    EXPECT_EQ(Line(20).Command, kCmdNone);
    EXPECT_EQ(Line(21).Param1, "2512");
    EXPECT_EQ(Line(22).Param1, "0");
}

TEST_F(ScriptReader, VeryLongWaitIsAcceptedWithAWarning) {
    EXPECT_EQ(Read("WAIT 20000\r\n"), kScriptReadOk);
    EXPECT_EQ(env_.out, kHeaderEn + "Danger! Very long time inWAIT 20000\r\nReading successful.\r\n");
    EXPECT_EQ(Line(0).Param1, "20000");
}

TEST_F(ScriptReader, DownloadOfAFileThatIsNoS19IsRefused) {
    const std::string other = tmp_.Write("app.hex", "x");
    EXPECT_EQ(Read("DOWNLOAD " + other + ",ALL"), kScriptReadFailed);
    EXPECT_EQ(env_.out, kHeaderEn + "At DOWNLOAD " + other + ",ALL no s19-file was specified.\r\n");
}

// A write whose last byte runs past the EEPROM end is refused like one that
// starts there; a read of nothing or of a negative count likewise.
TEST_F(ScriptReader, EepromRangesHoldForTheWholeTransfer) {
    const std::vector<Fault_Case> cases = {
        {"EEPROM_WRITE MASTER,2047,UINT16,1", "Address in EEPROM_WRITE out of range: 2047\r\n"},
        {"EEPROM_WRITE 1535,UINT8,1,2", "Address in EEPROM_WRITE out of range: 1535\r\n"},
        {"SET_MCU_TYPE HCS12X\r\nEEPROM_WRITE 13FFFFH,UINT16,1",
         "Address in EEPROM_WRITE out of range: 13FFFFH\r\n"},
        {"EEPROM_READ 10,0", "Address + length in EEPROM_READ out of range: 10, 0\r\n"},
        {"EEPROM_READ 10,-4", "Address + length in EEPROM_READ out of range: 10, -4\r\n"},
    };
    for (const Fault_Case& c : cases) {
        SCOPED_TRACE(c.script);
        env_.out.clear();
        EXPECT_EQ(Read(c.script), kScriptReadFailed);
        EXPECT_EQ(env_.out, kHeaderEn + c.printed);
    }
    env_.out.clear();
    EXPECT_EQ(Read("EEPROM_WRITE MASTER,2046,UINT16,1\r\nEEPROM_WRITE 1535,UINT8,1\r\n"),
              kScriptReadOk)
        << env_.out;
}

TEST_F(ScriptReader, McuTypeNamesComeFromTheSettingsFile) {
    Messages_Writable().settings_path = tmp_.Write("q.INI", "[McuTypes]\r\nType4Name=MC9S12XEP100\r\n");
    EXPECT_EQ(Read("SET_MCU_TYPE mc9s12xep100\r\nEEPROM_WRITE 2000,UINT8,1\r\n"), kScriptReadOk)
        << env_.out;
    env_.out.clear();
    EXPECT_EQ(Read("SET_MCU_TYPE HCS12X\r\n"), kScriptReadFailed);
    EXPECT_EQ(env_.out, kHeaderEn + "MCU type is unknown: SET_MCU_TYPE HCS12X\r\n");
}

TEST_F(ScriptReader, CommentsAndBlankLinesReadAsNoOps) {
    ASSERT_EQ(Read("# first\r\n\r\n  # indented\n\t\r\n#last\r\n\r\n\r\n"), kScriptReadOk);
    EXPECT_EQ(env_.out, kHeaderEn + "Reading successful.\r\n");
    // Blank lines inside stay, those at the end go.
    ASSERT_EQ(Scripts().Table.size(), 5u);
    for (const Script_Line& l : Scripts().Table) {
        EXPECT_EQ(l.Command, kCmdNone);
        EXPECT_EQ(l.Command_Text, "");
    }
    EXPECT_EQ(Line(2).Text, "# indented");
}

TEST_F(ScriptReader, EmptyScriptGives7) {
    for (const std::string& text : {std::string(), std::string("\r\n \r\n\t\n")}) {
        env_.out.clear();
        EXPECT_EQ(Read(text), kScriptReadEmpty);
        EXPECT_EQ(env_.out, kHeaderEn + "No data in " + path_ + " found\r\n");
    }
}

TEST_F(ScriptReader, LinesEndingInLfAloneOrCrReadLikeCrLf) {
    ASSERT_EQ(Read("WAIT 1\nWAIT 2\rWAIT 3\r\nWAIT 4"), kScriptReadOk) << env_.out;
    ASSERT_EQ(Scripts().Table.size(), 4u);
    EXPECT_EQ(Line(1).Param1, "2");
    EXPECT_EQ(Line(3).Param1, "4");
}

TEST_F(ScriptReader, LineLimitCountsNoEmptyLinesAtTheEnd) {
    // As many lines as a script may have, then empty lines the reader drops:
    // they never made the script too long.
    std::string script;
    script.reserve(3 * kMaxScriptLines + 16);
    for (size_t i = 0; i < kMaxScriptLines; ++i) script += "#\n";
    ASSERT_EQ(Read(script + "\n \r\n\t\n"), kScriptReadOk) << env_.out.substr(0, 300);
    EXPECT_EQ(Scripts().Table.size(), kMaxScriptLines);
    // One line more than that is refused, with an empty line before it too.
    env_.out.clear();
    EXPECT_EQ(Read(script + "\nWAIT 1\n"), kScriptReadFailed);
    EXPECT_NE(env_.out.find("Too many lines in script file (more than 1000000 lines): "), std::string::npos)
        << env_.out.substr(0, 300);
}

TEST_F(ScriptReader, AnsiAndUtf8ScriptTextsBothBecomeUtf8) {
    ASSERT_EQ(Read("\xEF\xBB\xBFSHOW_MESSAGE Z\xC3\xA4hler\r\nWRITE_MODULE_NAME \"Z\xE4hler\"\r\n"),
              kScriptReadOk)
        << env_.out;
    EXPECT_EQ(Line(0).Command, kCmdShowMessage);
    EXPECT_EQ(Line(0).Param1, "Z\xC3\xA4hler");
    EXPECT_EQ(Line(1).Param1, "Z\xC3\xA4hler");
}

TEST_F(ScriptReader, AnsiScriptTextIsCodePage1252) {
    // Notepad's "ANSI" on a Western system is code page 1252: the euro sign,
    // curly quotes and dashes are no Latin-1 control characters.
    ASSERT_EQ(Read("SHOW_MESSAGE Preis 5\x80 \x84neu\x93 \x96 \x85\r\n"), kScriptReadOk) << env_.out;
    EXPECT_EQ(Line(0).Param1, "Preis 5\xE2\x82\xAC \xE2\x80\x9Eneu\xE2\x80\x9C \xE2\x80\x93 \xE2\x80\xA6");
}

// Text as UTF-16 code units in either byte order, behind a byte-order mark
// or without one.
std::string Utf16(const std::u16string& text, bool big_endian, bool mark) {
    std::string bytes;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (mark) put(0xFEFF);
    for (char16_t u : text) put(u);
    return bytes;
}

TEST_F(ScriptReader, NotepadUnicodeScriptsReadAsText) {
    // Notepad's "Unicode" and "Unicode big endian": UTF-16 behind its mark.
    // The umlaut, the euro sign and a character beyond the 16-bit range (a
    // surrogate pair) must all arrive as UTF-8; line ends are CR LF, CR or LF.
    const std::u16string text = u"SHOW_MESSAGE Z\u00e4hler 5\u20ac \U0001F600\r\nWAIT 1\rWAIT 2\n";
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        env_.out.clear();
        ASSERT_EQ(Read(Utf16(text, big_endian, true)), kScriptReadOk) << env_.out;
        ASSERT_EQ(Scripts().Table.size(), 3u);
        EXPECT_EQ(Line(0).Param1, "Z\xC3\xA4hler 5\xE2\x82\xAC \xF0\x9F\x98\x80");
        EXPECT_EQ(Line(1).Command, kCmdWait);
        EXPECT_EQ(Line(2).Param1, "2");
    }
}

TEST_F(ScriptReader, UnicodeWithoutAByteOrderMarkIsRefusedByName) {
    // Without the mark the bytes hold a NUL in every other place; read as
    // bytes they would make garbled commands.
    const struct {
        bool big_endian;
        const char* name;
    } cases[] = {{false, "UTF-16 LE"}, {true, "UTF-16 BE"}};
    for (const auto& c : cases) {
        env_.out.clear();
        EXPECT_EQ(Read(Utf16(u"WAIT 1\r\nSCAN_ALL\r\n", c.big_endian, false)), kScriptReadFailed);
        EXPECT_EQ(env_.out, kHeaderEn + "Script file written in " + c.name +
                                " without a byte-order mark; save it as UTF-8 or as Unicode with a byte-order mark: " +
                                path_ + "\r\n");
    }
}

TEST_F(ScriptReader, FactoryDataLineShowsOneBoxAndFails) {
    EXPECT_EQ(Read("WAIT 1\r\nFACTORYDATA_WRITE 4711,123,5\r\nWAIT 2\r\n"), kScriptReadFailed);
    EXPECT_EQ(env_.out,
              kHeaderEn + "Error while loading factory data db: FACTORYDATA_WRITE 4711,123,5\r\n");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0],
              "DB_ADO_Read_Werksdaten|Werksdatenbank nicht gefunden: \r\n"
              "Goto 'Extras' -> 'Pfad Werksdaten'");
}

// The program reads no factory database, so even a file where the database
// would lie lets no FACTORYDATA_WRITE line through: no box, the same refusal.
TEST_F(ScriptReader, FactoryDataLineIsRefusedWhateverTheDatabase) {
    Factory_DB().Werksdaten_Path = tmp_.Write("werksdaten.mdb", "not a database");
    EXPECT_EQ(Read("FACTORYDATA_WRITE 4711,123,5\r\n"), kScriptReadFailed);
    EXPECT_EQ(env_.out,
              kHeaderEn + "Error while loading factory data db: FACTORYDATA_WRITE 4711,123,5\r\n");
    EXPECT_TRUE(boxes_.empty());
}

TEST(FactoryDb, MissingDatabaseGives3AndLeavesTheRecordAlone) {
    Test_Env env(1);
    Factory_DB_Reset();
    std::vector<std::string> boxes;
    Factory_DB().message_box = [&](const std::string& title, const std::string& text) {
        boxes.push_back(title + "|" + text);
    };
    Werksdaten record;
    record.Part_Numbers = {"kept"};
    std::string error = "untouched";
    EXPECT_EQ(DB_ADO_Read_Werksdaten(kWerksdatenOnePart, record, "4711", error), 3);
    EXPECT_EQ(record.Part_Numbers, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "DB_ADO_Read_Werksdaten|Werksdatenbank nicht gefunden: \r\n"
                         "Gehen Sie auf 'Extras' -> 'Pfad Werksdaten'"}));
    Factory_DB_Reset();
}

// Each box shows the symbol of what it says: the missing factory database is
// an information (the operator is told where to set the path), a reader's
// failure an error.
TEST(MessageBoxes, CarryTheSymbolOfTheirMeaning) {
    Test_Env env(1);
    Factory_DB_Reset();
    static std::vector<std::pair<std::string, Box_Icon>> boxes;
    boxes.clear();
    Platform_Observe_Message_Boxes(
        [](const std::string& title, const std::string&, Box_Icon icon) { boxes.emplace_back(title, icon); });
    Werksdaten record;
    std::string error;
    EXPECT_EQ(DB_ADO_Read_Werksdaten(kWerksdatenOnePart, record, "4711", error), 3);
    EXPECT_EQ(Read_S19_File_HCS12x("/proc/self/mem", error), 4);  // opens, but cannot be read
    Platform_Observe_Message_Boxes(nullptr);
    const std::vector<std::pair<std::string, Box_Icon>> expected = {
        {"DB_ADO_Read_Werksdaten", Box_Icon::Information}, {"Read_S19_File_HCS12x", Box_Icon::Error}};
    EXPECT_EQ(boxes, expected);
}

// An s19 file whose script is spread over S0 lines between other sections.
std::string S19_With_Script(const std::vector<std::string>& script_parts) {
    std::string text = S0_Line("QOR-Check>>>4711<<<1") + "\r\n";
    for (const std::string& part : script_parts) text += S0_Line("QOR-Script>>>" + part) + "\r\n";
    text += Srec_Fill("S1", 0x1000, 4) + "\r\n" + Srec("S9", 0) + "\r\n";
    return text;
}

TEST_F(ScriptReader, S19ScriptSectionsBecomeOneScript) {
    tmp_.Write("APP.S19", "S00600004844521B\r\n");
    ASSERT_EQ(Read(S19_With_Script({"SCAN_ALL; MODULE_SELECT GTN=12", "DOWNLOAD APP.S19,ALL;WAIT 5"}),
                   "line.s19"),
              kScriptReadOk)
        << env_.out;
    EXPECT_EQ(env_.out, "Script file 'line.s19' is read...\r\nReading successful.\r\n");
    EXPECT_EQ(from_s19_, 1);
    ASSERT_EQ(Scripts().Table.size(), 4u);
    EXPECT_EQ(Line(0).Command, kCmdScanAll);
    EXPECT_EQ(Line(1).Text, "MODULE_SELECT GTN=12");
    const std::string app = tmp_.File("APP.S19");
    EXPECT_EQ(Line(2).Param1, app);
    EXPECT_EQ(Line(2).Param2, "ALL");
    EXPECT_EQ(Line(2).Text, "DOWNLOAD \"" + app + "\",ALL");
    EXPECT_EQ(Line(2).Command_Text, Line(2).Text);
    EXPECT_EQ(Line(3).Param1, "5");
}

TEST_F(ScriptReader, S19DownloadOfItsOwnFileNeedsNoOtherFile) {
    ASSERT_EQ(Read(S19_With_Script({"DOWNLOAD;DOWNLOAD ,x"}), "self.s19"), kScriptReadOk)
        << env_.out;
    EXPECT_EQ(Line(0).Param1, path_);
    EXPECT_EQ(Line(0).Text, "DOWNLOAD \"" + path_ + "\"");
    EXPECT_EQ(Line(1).Param1, path_);
    EXPECT_EQ(Line(1).Param2, "0");
}

TEST_F(ScriptReader, S19ScriptFaults) {
    EXPECT_EQ(Read(S19_With_Script({"DOWNLOAD OTHER.S19"}), "a.s19"), kScriptReadFailed);
    EXPECT_EQ(env_.out, "Script file 'a.s19' is read...\r\ns19-file not found: " +
                            tmp_.File("OTHER.S19") + "\r\n");
    EXPECT_EQ(Line(0).Text, "DOWNLOAD \"" + tmp_.File("OTHER.S19") + "\"");

    // Only blanks are trimmed from a piece; one of control characters alone
    // holds no text once its comment is gone.
    env_.out.clear();
    EXPECT_EQ(Read(S19_With_Script({"WAIT 1;\t# tab"}), "b.s19"), kScriptReadFailed);
    EXPECT_EQ(env_.out, "Script file 'b.s19' is read...\r\n"
                        "Error at index: 1, Linze does not contain text\r\n");

    env_.out.clear();
    EXPECT_EQ(Read("S0030000FD\r\n", "c.s19"), kScriptReadFailed);
    EXPECT_EQ(env_.out, "Script file 'c.s19' is read...\r\n"
                        "Error: Wrong check sum. Should=FC, Ist=FD\r\n");

    env_.out.clear();
    EXPECT_EQ(Read(Srec("S9", 0) + "\r\n", "d.s19"), kScriptReadFailed);
    EXPECT_EQ(env_.out, "Script file 'd.s19' is read...\r\nError: No S0-line found: " + path_ + "\r\n");

    // An s19 file without a script section has no lines.
    env_.out.clear();
    EXPECT_EQ(Read(S19_With_Script({}), "e.s19"), kScriptReadEmpty);
    EXPECT_EQ(env_.out, "Script file 'e.s19' is read...\r\nNo data in " + path_ + " found\r\n");
}

// With the process's limit of open files reached the script exists but does
// not open: the text names the file and the system's reason.
TEST_F(ScriptReader, FileLimitReachedSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe of its own to check each virtual
    // call, which the reached limit refuses too; the normal build runs this.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    path_ = tmp_.Write("s.txt", "WAIT 10\r\n");
    Open_Files_Exhausted limit;
    ASSERT_TRUE(limit.ok());
    std::string log, reason;
    int16_t from_s19 = 0;
    const int16_t result = Read_Script_File(path_, log, from_s19, reason);
    ASSERT_TRUE(limit.Restore());
    EXPECT_EQ(result, kScriptReadFailed);
    const std::string said = "Error: " + path_ + " (" + std::strerror(EMFILE) + ")";
    EXPECT_EQ(env_.out, kHeaderEn + said + "\r\n");
    EXPECT_EQ(reason, said);
}

TEST(ScriptPaths, SeparatorIsSlashWhenThePathHasOne) {
    EXPECT_EQ(Path_Directory_Part("C:\\lines\\app.s19"), "C:\\lines");
    EXPECT_EQ(Path_File_Part("C:\\lines\\app.s19"), "app.s19");
    EXPECT_EQ(Path_Directory_Part("/srv/lines/app.s19"), "/srv/lines");
    EXPECT_EQ(Path_File_Part("/srv/lines/app.s19"), "app.s19");
    EXPECT_EQ(Path_Directory_Part("app.s19"), "");
    EXPECT_EQ(Path_File_Part("app.s19"), "app.s19");
}

// The real program: a faulty script ends the run before anything runs.
TEST(ScriptRun, UnreadableScriptEndsWith65) {
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 125k\n[pcanbasic]\nchannels = 51\n");
    ASSERT_TRUE(sim.ok());
    Process_Options o;
    o.args = {"/SCRIPT", dir.Write("bad.txt", "WAIT 10\r\nSCAN_ALL\r\nWRITE_HW_BL 3,8\r\n"),
              "/LNGID", "2"};
    o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "LD_LIBRARY_PATH", "QORSIM"};
    o.env["LD_LIBRARY_PATH"] = Lib_Dir();
    o.env["QORSIM"] = sim.Address();
    o.timeout_ms = 30000;
    Process_Result r = Run_Process(Bin_Path("qorflash"), o);
    EXPECT_EQ(r.exit_code, 65) << r.out;
    EXPECT_NE(r.out.find("Script started...\r\n\r\n"
                         "Script file 'bad.txt' is read...\r\n"
                         "Bit-Nr must be in range 0-7: WRITE_HW_BL 3,8\r\n"),
              std::string::npos)
        << r.out;
    // The result line names the file and the reason.
    EXPECT_NE(r.out.find("Programm finshed: 0x41 (65): Error while reading script file: " + dir.File("bad.txt") +
                         " => Bit-Nr must be in range 0-7: WRITE_HW_BL 3,8\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SCAN started"), std::string::npos) << r.out;
}

// A long script costs little more memory than its file: the table holds
// the lines packed, not as a record of strings each (which cost ten times a
// short line).
TEST(ScriptRun, LongScriptTakesLittleMoreMemoryThanItsFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine are no measure of the program's own";
#endif
    Temp_Dir dir;
    Qorsim sim("[bus]\nbitrate = 125k\n[pcanbasic]\nchannels = 51\n");
    ASSERT_TRUE(sim.ok());
    // The script is read whole, then refused at its last line: what the run
    // holds at its peak is the read table.
    const std::string faulty_end = "WRITE_HW_BL 3,8\r\n";
    constexpr size_t kLines = 200000;
    std::string text;
    text.reserve(kLines * 24 + faulty_end.size());
    for (size_t i = 0; i < kLines; ++i) {
        const std::string n = std::to_string(1000000 + i);
        text += "# comment line " + n + "\r\n";
    }
    const std::string long_script = dir.Write("long.txt", text + faulty_end);
    const std::string short_script = dir.Write("short.txt", "# comment line 1000000\r\n" + faulty_end);
    auto peak_kb = [&](const std::string& script) {
        Process_Options o;
        o.args = {"/SCRIPT", script, "/LNGID", "2"};
        o.unset_env = {"LANG", "LC_ALL", "LC_CTYPE", "LD_LIBRARY_PATH", "QORSIM"};
        o.env["LD_LIBRARY_PATH"] = Lib_Dir();
        o.env["QORSIM"] = sim.Address();
        o.timeout_ms = 120000;
        const Process_Result r = Run_Process(Bin_Path("qorflash"), o);
        EXPECT_EQ(r.exit_code, 65) << r.out.substr(0, 500);
        EXPECT_NE(r.out.find("Bit-Nr must be in range 0-7: WRITE_HW_BL 3,8\r\n"), std::string::npos)
            << r.out.substr(0, 500);
        return r.max_rss_kb;
    };
    const long base_kb = peak_kb(short_script);
    const long long_kb = peak_kb(long_script);
    ASSERT_GT(base_kb, 0);
    // At most the file and 64 bytes a line beyond it.
    const long long bound = static_cast<long long>(text.size() + 64 * kLines);
    EXPECT_LE(static_cast<long long>(long_kb - base_kb) * 1024, bound)
        << "peak " << long_kb << " KiB against " << base_kb << " KiB for one line";
}

}  // namespace
