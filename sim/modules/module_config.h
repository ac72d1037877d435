#pragma once
// The settings of one simulated bootloader module, read from a
// "[module NAME]" section of the qorsim configuration, and the EEPROM image
// the module starts with. docs/qorsim.md lists every key.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bus/ini.h"

inline constexpr size_t kModuleEepromSize = 4096;

// Where the bootloader keeps its identity and settings in its EEPROM.
namespace eeprom_at {
inline constexpr uint16_t kSerial = 0x04;
inline constexpr uint16_t kPartNumber = 0x08;
inline constexpr uint16_t kDrawingNumber = 0x14;
inline constexpr uint16_t kDesignation = 0x20;
inline constexpr uint16_t kHwVersion = 0x44;
inline constexpr uint16_t kMcuType = 0x4E;
inline constexpr uint16_t kVersion = 0x53;
inline constexpr uint16_t kHwPin = 0x57;
inline constexpr uint16_t kBaud = 0x5B;
inline constexpr uint16_t kBootloaderId = 0x5F;
inline constexpr uint16_t kProgramText = 0x6B;
inline constexpr uint16_t kModuleName = 0x7F;
}  // namespace eeprom_at

// The identifier block the bootloader listens and answers on.
struct Module_Ids {
    uint32_t base = 0x1FFFFFF0;
    uint32_t step = 1;
    uint8_t nibble = 0;
    bool extended = true;
    // Identifier k of the block (0 report, 1 request, 2 answer, 3 program
    // data, 4 read data, 5 write data).
    uint32_t Id(int k) const { return base + static_cast<uint32_t>(k) * step; }
};

// "1FFFFFFX", "7FX", "1FFFFFXF"; false when the text is not one X form or
// its block of eight identifiers does not fit the frame type.
bool Parse_Module_Ids(const std::string& text, Module_Ids& ids);
// The six bytes the bootloader keeps at 5Fh, and back; false when the
// stored bytes fail their check or describe an impossible block.
void Module_Ids_Bytes(const Module_Ids& ids, uint8_t out[6]);
bool Module_Ids_From_Bytes(const uint8_t in[6], Module_Ids& ids);

// Baud numbers of the bootloader's rate setting at 5Bh. 0 when unknown.
uint32_t Baud_Number_Rate(uint8_t number);
uint8_t Rate_Baud_Number(uint32_t bitrate);
// A rate name ("83k", "500k") or bit/s; 0 when neither.
uint32_t Module_Bitrate(const std::string& text);

// The phases of a flash run, told apart by what the module was asked:
// until its second addressing (the SCAN), then until the prepare (the
// compatibility reads), then until the erase ends, the records, the end
// record.
enum class Fault_Phase { None, Scan, Checks, Erase, Records, Last };
// What happens to the answer the phase fault hits: not sent; not sent and
// nothing ever again; sent with the wrong length, frame type or serial
// number; the module restarts instead; qorsim kills itself; qorsim stops
// itself (SIGSTOP) until it is continued, then sends the answer.
enum class Phase_Fault { Drop, Silent, Wrong_Length, Wrong_Type, Wrong_Serial, Restart, Kill, Freeze };

struct Module_Faults {
    // -1 = fault off.
    bool silent = false;
    bool scan_only = false;
    uint32_t answer_delay_ms = 0;
    uint32_t drop_answers = 0;
    int wrong_serial_byte = -1;
    bool wrong_length = false;
    bool wrong_type = false;
    bool refuse_read = false;
    bool silent_reads = false;
    int write_error = -1;
    int erase_fail = -1;
    long checksum_error_record = -1;
    long no_start_record = -1;
    long flash_error_record = -1;
    uint16_t flash_error_code = 25;
    long no_ack_record = -1;
    long restart_record = -1;
    long stop_record = -1;
    bool double_acks = false;
    // Every answer to the frames of this one record is sent twice.
    long double_ack_record = -1;
    // The answer to the end record (acknowledgement or refusal) comes this
    // much later than the module's processing time.
    uint32_t end_answer_delay_ms = 0;
    // This long after it took the end record the module restarts into its
    // program and sends a start report; -1 = off. The end record's answer
    // goes out as usual, so a time below end_answer_delay_ms sends the start
    // report first (and the reset loses the answer still waiting).
    long restart_after_end_ms = -1;
    // The answer to a memory access request is sent twice.
    bool double_access_answers = false;
    bool extra_erase_answer = false;
    bool refuse_end_record = false;
    // One fault aimed at a phase of a flash run as the module sees it; it
    // hits the phase_answer-th answer the module gives in that phase.
    Fault_Phase phase = Fault_Phase::None;
    Phase_Fault phase_fault = Phase_Fault::Drop;
    uint32_t phase_answer = 1;
};

struct Module_Config {
    std::string name;
    uint32_t serial = 0x01000001;
    uint8_t status = 4;
    uint8_t n = 0;
    uint8_t version = 62;
    uint8_t mcu = 1;
    Module_Ids ids;
    // 0 follows the bus.
    uint32_t bitrate = 0;
    uint32_t scan_delay_ms = 0;
    uint32_t answer_delay_us = 150;
    uint32_t erase_ms = 300;
    uint32_t program_us_per_byte = 20;
    uint32_t restart_ms = 50;
    Module_Faults faults;
    std::vector<uint8_t> eeprom;  // kModuleEepromSize bytes
};

// Reads one module section. order is the module's place among the module
// sections (0 for the first), bus_bitrate the rate of the bus. false with a
// reason naming the section and key when a value is wrong or a key unknown.
bool Parse_Module_Config(const Ini_Section& section, int order, uint32_t bus_bitrate,
                         Module_Config& out, std::string& error);
