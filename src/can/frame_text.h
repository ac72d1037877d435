#pragma once
// The textual forms of a CAN frame, in one place: what the trace, the
// socketcand connection, the hex send, the script lines and the module
// reports write or read. Each form keeps its own rules (they reach tools and
// users who rely on them byte for byte); the examples beside each
// declaration are the contract, and the unit test holds them as its table.
//
// "std" below is a standard data frame (MSGTYPE 0), "ext" an extended one
// (MSGTYPE 2), "rtr" a remote request (MSGTYPE 1).

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_layer.h"

// --- Writing --------------------------------------------------------------

// The identifier as candump and socketcand write it: 8 upper-case digits for
// a frame with the extended bit (MSGTYPE & 2), else 3, cut to the frame
// type's width.
//   std 123h       -> "123"
//   std 923h       -> "123"          (cut to 11 bits)
//   ext 5h         -> "00000005"
//   ext 3FFFFFF1h  -> "1FFFFFF1"     (cut to 29 bits)
std::string Frame_Id_Text(const CAN_Frame& frame);

// The data bytes, two upper-case digits each, every byte preceded by
// separator; at most 8 bytes, whatever LEN says.
//   LEN 3 {01 AB FF}, ""   -> "01ABFF"
//   LEN 3 {01 AB FF}, " "  -> " 01 AB FF"
//   LEN 0                  -> ""
//   LEN 12, ""             -> the first 8 bytes
std::string Frame_Data_Hex(const CAN_Frame& frame, std::string_view separator = "");

// candump's frame field (the trace's middle): identifier, "#", then the data,
// or for a remote request "R" and its length when that is not 0.
//   std 123h LEN 2 {DE AD}        -> "123#DEAD"
//   ext 1FFFFFF1h LEN 0           -> "1FFFFFF1#"
//   rtr 7FFh LEN 0                -> "7FF#R"
//   rtr 7FFh LEN 2                -> "7FF#R2"
//   rtr 7FFh LEN 12               -> "7FF#R8"
std::string Frame_Candump_Text(const CAN_Frame& frame);

// socketcand's send command.
//   std 123h LEN 2 {01 AB}        -> "< send 123 2 01 AB >"
//   ext 1FFFFFF1h LEN 0           -> "< send 1FFFFFF1 0 >"
//   std 7FFh LEN 12               -> "< send 7FF 8 " + the first 8 bytes + " >"
std::string Frame_Socketcand_Send_Text(const CAN_Frame& frame);

// A frame in a module report or failure message: the identifier zero-padded
// to 8 digits when MSGTYPE is exactly 2, else to 3 (keeping only the last
// digits), "h L:" and the length, two blanks, then " XX" per byte. LEN
// beyond 8 is shown as 8.
//   std 7F1h LEN 2 {21 10}        -> "7F1h L:2   21 10"
//   ext 1FFFFFF1h LEN 1 {05}      -> "1FFFFFF1h L:1   05"
//   std 1234h LEN 0               -> "234h L:0  "
std::string Frame_Report_Text(const CAN_Frame& frame);

// --- Reading --------------------------------------------------------------

// An identifier written in hexadecimal (socketcand's frame word, candump):
// 1 to 8 hex digits, at most 1FFFFFFFh. More than 3 digits or a value above
// 7FFh makes the frame extended. Sets ID and MSGTYPE only.
//   "7F2"       -> std 7F2h
//   "0000007F"  -> ext 7Fh
//   "800"       -> ext 800h
//   "20000000"  -> false           "12G" -> false           "" -> false
bool Frame_Id_From_Hex(std::string_view text, CAN_Frame& frame);

// Data bytes written as one word of hex pairs (socketcand, candump): an even
// number of hex digits, at most 16; empty is a frame without data. Sets LEN
// and DATA only.
//   "2100"      -> LEN 2 {21 00}
//   ""          -> LEN 0
//   "210"       -> false           "2G" -> false           18 digits -> false
bool Frame_Data_From_Hex(std::string_view text, CAN_Frame& frame);

// The data of a hex send: pairs of characters, each read up to its first
// character that is not a hex digit (a pair that starts with one is 00), at
// most 8 pairs; LEN is the number of pairs taken. Never fails.
//   "0102AB"    -> LEN 3 {01 02 AB}
//   "ABC"       -> LEN 2 {AB 0C}
//   "1GG1"      -> LEN 2 {01 00}
//   ""          -> LEN 0
//   18 digits   -> LEN 8, the first 16 digits
void Frame_Data_From_Pairs(std::string_view text, CAN_Frame& frame);

// A number field of a script line (upper case, as the script reader hands
// its lines on; blanks around it allowed): with "0X" anywhere or, without
// it, an "H" anywhere it is hexadecimal (those letters removed), anything
// else decimal with a fraction rounded half to even. was_hex tells which
// reading was tried, so that the message can say what was expected.
//   "0X1F"  -> 31 (hex)     "1FH" -> 31 (hex)     " 12 " -> 12
//   "2.5"   -> 2            "1E"  -> false (decimal reading)
//   "0XZZ"  -> false (hex)  "10000000000000000" -> false (beyond 9e15)
bool Script_Number_Field(const std::string& field, int64_t& value, bool& was_hex);

// Why a script frame text was refused; the first fault in reading order.
enum class Script_Frame_Fault {
    None,
    Empty,        // no text at all
    Few_Fields,   // fewer than 3 fields
    Not_Number,   // a field that is no number, an identifier beyond 32 bits, a byte beyond 0-255
    Bad_Type,     // a frame type other than 0 or 1
    Bad_Length,   // a length beyond 0-8
    Id_Too_Wide,  // an identifier wider than its frame type (MSGTYPE tells which)
};

// A frame as a script line writes it (CAN_WRITE, the frame of CAN_READ):
// "ID, TYPE, LEN, D0, ..., D7", each field a Script_Number_Field; TYPE 0 is
// standard, 1 extended; fields past the eleventh are not read; data fields
// beyond LEN are still stored.
//   "0X123, 0, 2, 1, 0XFF"        -> std 123h LEN 2 {01 FF}
//   "1FFFFFF1H,1,0"               -> ext 1FFFFFF1h LEN 0
//   ""                            -> Empty
//   "0X123, 0"                    -> Few_Fields
//   "0X123, 0, 2, 256"            -> Not_Number
//   "0X123, 2, 0"                 -> Bad_Type
//   "0X123, 0, 9"                 -> Bad_Length
//   "0X800, 0, 0"                 -> Id_Too_Wide (standard)
Script_Frame_Fault Frame_From_Script_Text(const std::string& text, CAN_Frame& frame);
