#pragma once
// The table of driver families: the one place that names every family, by
// its interface kind. The channel layer picks its family here; the command
// line's valid kinds, the driver texts and the trace's interface names come
// from the families' records (can_driver.h) through this table.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "can/can_layer.h"

struct CAN_Driver;
struct CAN_Family_Keyword;
struct CAN_Help_Line;

// A row of the table: the function that returns the family's record.
using CAN_Family = const CAN_Driver& (*)();

// Adds families after the table's, for as long as the program runs or
// until the next call (an empty list takes them away again). Only a test
// program does this, to run a family the program does not ship; the added
// families count everywhere the table's do.
void CAN_Add_Families(std::span<const CAN_Family> families);

// The record of an interface kind, or nullptr when this build binds no
// family for it (the kind then behaves as if its library were missing).
const CAN_Driver* CAN_Driver_For_Kind(int16_t kind);

// Puts driver in the place of kind's family (nullptr gives the kind back to
// its own). Only tests and fuzz targets do this, with an in-process record
// whose library_file is "": such a record needs no library. The kind's
// texts and name stay those of its own family.
void CAN_Driver_Set_Test_Family(int16_t kind, const CAN_Driver* driver);

// Calls forget of every bound family.
void CAN_Drivers_Forget_All();

// The library file an interface kind needs ("" for a kind that does not exist).
std::string CAN_Library_File(int16_t kind);
// True for the kinds whose driver family is bound in this build; the others
// behave as if their library file were missing.
bool CAN_Kind_Bound(int16_t kind);

// The text of a driver status, by the selected interface kind's family (not
// by the library that produced the code); slot matters only where the
// library speaks several languages. A kind without a family uses the
// message catalogue's PEAK texts.
std::string Driver_Error_Text(int32_t code, int16_t slot);

// The interface kind's short name ("can" for a kind without a family).
const char* CAN_Kind_Name(int16_t kind);

// The name of the channel settings open with kind, for the lock that keeps
// a second run off it: the kind's short name and what names the channel
// ("socketcand-127.0.0.1:29536-can0"), every character other than a letter,
// a digit, '-', '.', ':' and '_' made '_'. "" when runs of the kind need no
// lock (the driver keeps them apart, or the kind has no family).
std::string CAN_Channel_Lock_Key(int16_t kind, const CAN_Channel_Settings& settings);

// Where the settings put kind's channel, as the run report names it ("" for
// a kind without a family or without such a text).
std::string CAN_Channel_Text(int16_t kind, const CAN_Channel_Settings& settings);

// The interface kinds the command line offers in this build, ascending,
// each with whether it also takes a rounded number (CAN_Driver::rounded_kind).
struct CAN_Offered_Kind {
    int16_t kind;
    bool rounded;
};
std::vector<CAN_Offered_Kind> CAN_Offered_Kinds();

// The family keyword word names (upper case), or nullptr: the first
// family's in the table that declares it.
const CAN_Family_Keyword* CAN_Family_Keyword_Of(const std::string& word);

// The help text's lines of the families: block by block, the kind lines of
// the block's families in the table's order, then their keywords' lines;
// a line already listed is not listed again.
std::vector<CAN_Help_Line> CAN_Family_Help_Lines();
