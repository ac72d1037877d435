#pragma once
// Message lookup in the run's language (1 German, 2 English).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct Messages_State {
    // 0 until the first lookup fixes the language for the run.
    int16_t LngId = 0;
    // The program's argument text as one string; searched for "/LNGID ".
    std::string raw_arguments;
    // The settings file; "" = look for it (Find_Settings_File).
    std::string settings_path;
    // The locale that names the default language; unset = ask the system
    // (which on Windows names none: German stays the default there).
    std::optional<std::string> locale;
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

// Fixes LngId from the raw argument text, else the settings file, else the
// default: German, or where the system names a locale, the locale's
// language (Language_Of_Locale).
void Determine_Language();

// 1 (German) for a locale that starts with "de", else 2 (English).
int16_t Language_Of_Locale(std::string_view locale);

// The places the settings file may be, in the order they are tried:
// $XDG_CONFIG_HOME/qorflash/qorflash.ini (an unset or relative
// XDG_CONFIG_HOME means $HOME/.config), <system folder>/qorflash/qorflash.ini,
// then beside the executable <folder>/<name>.INI and <name>.ini. A root that
// is empty gives no place. Pure: nothing is looked at.
std::vector<std::string> Settings_File_Candidates(const Platform_Settings_Roots& roots);
// The first of the candidates that exists; "" when none does.
std::string Find_Settings_File(const Platform_Settings_Roots& roots, bool (*exists)(const std::string&));

// The run's settings file: settings_path when set, else the first found
// from the system's roots ("" when there is none).
std::string Settings_File_Path();
