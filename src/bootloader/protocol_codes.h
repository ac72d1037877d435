#pragma once
// Codes the module bootloader checks before it carries out a request. They
// are shared with the bootloader firmware; every sender of a request (and the
// simulated module) takes them from here.

#include <cstdint>

// Access codes (3 bytes) that open a memory area for writing.
inline constexpr uint8_t kAccessCodeStandard[3] = {0x5A, 0xC3, 0x17};
inline constexpr uint8_t kAccessCodeSettings[3] = {0xA5, 0x3C, 0xE8};
inline constexpr uint8_t kAccessCodeArea2[3] = {0x6B, 0x92, 0x4D};
inline constexpr uint8_t kAccessCodeArea3[3] = {0x94, 0x6D, 0xB2};

// Command codes (7 bytes) of the four control commands.
inline constexpr uint8_t kCommandUserStop[7] = {0x51, 0x4F, 0x52, 0x53, 0x54, 0x4F, 0x50};
inline constexpr uint8_t kCommandUserStart[7] = {0x51, 0x4F, 0x52, 0x53, 0x54, 0x52, 0x54};
inline constexpr uint8_t kCommandMakerStop[7] = {0x4D, 0x4B, 0x52, 0x53, 0x54, 0x4F, 0x50};
inline constexpr uint8_t kCommandMakerStart[7] = {0x4D, 0x4B, 0x52, 0x53, 0x54, 0x52, 0x54};

// First data byte of each request and answer.
inline constexpr uint8_t kRequestAddressed = 0x20;  // every request to an addressed module
inline constexpr uint8_t kAnswerPositive = 0x21;
inline constexpr uint8_t kAnswerRefused = 0x2F;

// Second byte of a refusal (2Fh) of the prepare request.
inline constexpr uint8_t kSubPrepareRefused = 0xFF;

// Low nibble of the first byte of a report frame (the identifier block's
// first identifier): a SCAN answer, or the report of a bootloader that has
// just started.
inline constexpr uint8_t kReportKindMask = 0x0F;
inline constexpr uint8_t kReportScanAnswer = 0x00;
inline constexpr uint8_t kReportStart = 0x01;

// Second byte of the requests that start with 20h.
inline constexpr uint8_t kSubPrepare = 0x00;
inline constexpr uint8_t kSubAccessStandard = 0x01;
inline constexpr uint8_t kSubWriteEnd = 0x02;
inline constexpr uint8_t kSubReadMemory = 0x03;
inline constexpr uint8_t kSubAccessArea2 = 0x04;
inline constexpr uint8_t kSubAccessArea3 = 0x08;
inline constexpr uint8_t kSubAddress = 0x10;
inline constexpr uint8_t kSubAccessSettings = 0x11;
// Second byte of the acknowledgement of a write-data frame (21h 05h, then
// 00h, or 01h and the module error code in byte 4).
inline constexpr uint8_t kSubWriteData = 0x05;

// The SCAN request, sent to the request identifier of the block: every
// bootloader on the bus answers on the report identifier.
inline constexpr uint8_t kScanRequest[2] = {0x00, 0x00};

// Byte 3 of an erase answer: 01h in the answer that ends the erase, whose
// byte 0 is then 0 for success or the module's error code.
inline constexpr uint8_t kEraseAnswerFinal = 0x01;

// The erase request and the first bytes of the control commands.
inline constexpr uint8_t kEraseRequest[2] = {0x02, 0x02};
inline constexpr uint8_t kCmdUserStop = 0x40;
inline constexpr uint8_t kCmdUserStart = 0x50;
inline constexpr uint8_t kCmdMakerStop = 0x60;
inline constexpr uint8_t kCmdMakerStart = 0x70;
