#pragma once
// Message lookup in the run's language (1 German, 2 English).

#include <cstdint>
#include <functional>
#include <string>

struct Messages_State {
    // 0 until the first lookup fixes the language for the run.
    int16_t LngId = 0;
    // The program's argument text as one string; searched for "/LNGID ".
    std::string raw_arguments;
    // The settings file beside the executable; "" = derive from the executable.
    std::string settings_path;
    // Called when the language is invalid. The default shows the
    // "Wrong LngId !?!" box and ends the process with exit code 2.
    std::function<void()> on_fatal;
};

// Read-only for every other folder; the tests write it through
// messages/messages_writable.h.
const Messages_State& Messages();
// The command line as the user typed it, where the language is looked for.
void Messages_Set_Arguments(std::string raw);
// Fixes the language (1 German, 2 English) without a lookup.
void Messages_Set_Language(int16_t lng_id);
void Messages_Reset();

// The text of a message in the current language; "" for a number without a
// text. The first call determines the language.
std::string GetLngText(int16_t number);

// Fixes LngId from the raw argument text, else the settings file, else German.
void Determine_Language();

// The settings file of the running executable: <folder>/<name>.INI, or the
// ".ini" spelling when only that one exists.
std::string Settings_File_Path();
