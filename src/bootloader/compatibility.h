#pragma once
// Checks of a program file against the selected module before it is erased.

#include <cstdint>
#include <string>
#include <vector>

enum Check_Outcome : int16_t {
    kCheckNotMade = 0,   // module check switched off or not possible
    kCheckPassed = 1,
    kCheckMismatch = 2,  // reported; the download ends failed
    kCheckReadFailed = 3,
};

// Warns about the 1080h-13FFh range on old HCS08 bootloaders and about a
// changed bus rate, then compares the module's drawing number (or part
// number) and index with what the file allows. read_error receives the
// error text of a failed memory read.
Check_Outcome Run_Compatibility_Checks(std::string& read_error);

// 0 when number is allowed and the index matches; else 6 and expected lists
// what the file allows ("4711-001, 4711-002 [A, B]").
int16_t Check_Module_Number(const std::vector<std::string>& allowed_numbers, const std::string& number,
                            const std::vector<std::string>& allowed_indexes, const std::string& index,
                            std::string& expected);

// "A,C-E" -> A, C, D, E (upper case); 6 when an item breaks the form.
int16_t Parse_Index_List(const std::string& text, std::vector<std::string>& items);
