#pragma once
// The factory database: the data a production line writes into a module,
// looked up by part number. No input of this program names the database, so
// every lookup reports it missing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a lookup hands back: the part numbers the database knows (mode 0), or
// the data of one part number (mode 1) as name/value pairs.
struct Werksdaten {
    std::vector<std::string> Part_Numbers;
    std::vector<std::pair<std::string, std::string>> Fields;
};

struct Factory_DB_State {
    // Where the database file lies; empty for the whole run.
    std::string Werksdaten_Path;
    // Tests see the message box here; unset, it goes to the platform's box.
    std::function<void(const std::string& title, const std::string& text)> message_box;
};

Factory_DB_State& Factory_DB();
void Factory_DB_Reset();

inline constexpr int16_t kWerksdatenListAll = 0;
inline constexpr int16_t kWerksdatenOnePart = 1;
// The database file does not exist.
inline constexpr int16_t kWerksdatenNotFound = 3;

// Reads the factory data (mode 0: every part number; mode 1: the data of
// part_number). 0 = read; any other result is a failed lookup, and record and
// error_text are then left as they were. A missing database shows a message
// box (and waits for it) before returning 3.
int16_t DB_ADO_Read_Werksdaten(int16_t mode, Werksdaten& record, const std::string& part_number,
                               std::string& error_text);
