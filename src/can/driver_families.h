#pragma once
// The table of driver families: the one place that names every family, by
// its interface kind. The channel layer picks its family here; the command
// line's valid kinds, the driver texts and the trace's interface names come
// from the families' records (can_driver.h) through this table.

#include <cstdint>
#include <string>
#include <vector>

struct CAN_Driver;
struct CAN_Channel_Settings;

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

// The interface kinds the command line offers in this build, ascending.
std::vector<int16_t> CAN_Offered_Kinds();
