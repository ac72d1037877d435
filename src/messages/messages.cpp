#include "messages/messages.h"
#include "messages/messages_writable.h"

#include <cmath>
#include <utility>

#include "common/build_info.h"
#include "common/text.h"
#include "messages/catalogue.h"
#include "platform/platform.h"

namespace {

Messages_State g_state;

}  // namespace

const Messages_State& Messages() { return g_state; }

Messages_State& Messages_Writable() { return g_state; }

void Messages_Set_Arguments(std::string raw) { g_state.raw_arguments = std::move(raw); }

void Messages_Set_Language(int16_t lng_id) { g_state.LngId = lng_id; }

void Messages_Reset() { g_state = Messages_State{}; }

std::vector<std::string> Settings_File_Candidates(const Platform_Settings_Roots& roots) {
    std::vector<std::string> places;
    // As the XDG rules say: a relative XDG_CONFIG_HOME is ignored.
    std::string config = roots.xdg_config_home;
    if (config.empty() || config[0] != '/') config = roots.home.empty() ? "" : roots.home + "/.config";
    if (!config.empty()) places.push_back(config + "/qorflash/qorflash.ini");
    if (!roots.system_config_dir.empty()) places.push_back(roots.system_config_dir + "/qorflash/qorflash.ini");
    const std::string& exe = roots.executable;
    if (!exe.empty()) {
        // Beside the executable, for a program unpacked into a folder: its
        // folder, its name without the extension and ".INI" (Windows paths
        // use "\\", POSIX paths "/"); the ".ini" spelling next.
        const size_t slash = exe.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
        places.push_back(folder + name + ".INI");
        places.push_back(folder + name + ".ini");
    }
    return places;
}

std::string Find_Settings_File(const Platform_Settings_Roots& roots, bool (*exists)(const std::string&)) {
    for (const std::string& place : Settings_File_Candidates(roots))
        if (exists(place)) return place;
    return "";
}

std::string Settings_File_Path() {
    if (!g_state.settings_path.empty()) return g_state.settings_path;
    return Find_Settings_File(Platform_Get_Settings_Roots(), Platform_File_Exists);
}

int16_t Language_Of_Locale(std::string_view locale) { return locale.substr(0, 2) == "de" ? 1 : 2; }

namespace {

int16_t Default_Language() {
    std::string locale;
    if (g_state.locale) return Language_Of_Locale(*g_state.locale);
    return Platform_Message_Locale(locale) ? Language_Of_Locale(locale) : 1;
}

}  // namespace

void Determine_Language() {
    const std::string& raw = g_state.raw_arguments;
    int32_t value = 0;
    size_t p = To_Upper(raw).find("/LNGID ");
    if (p != std::string::npos) {
        double v = Round_Half_Even(Leading_Number(std::string_view(raw).substr(p + 7)));
        // Out of the 16-bit range counts as "greater than 2".
        if (v > 32767 || v < -32768) v = 3;
        value = static_cast<int32_t>(v);
        if (value > 2) value = 0;
    }
    if (value != 0) {
        g_state.LngId = static_cast<int16_t>(value);
        return;
    }
    int64_t ini = Platform_Ini_Read_Int(Settings_File_Path(), "LngPtnr", "LngId", 0);
    if (ini == 0) {
        g_state.LngId = Default_Language();
    } else if (ini < -32768 || ini > 32767) {
        g_state.LngId = 3;  // invalid whatever its 16-bit remainder
    } else {
        g_state.LngId = static_cast<int16_t>(ini);
    }
}

std::string GetLngText(int16_t number) {
    if (g_state.LngId == 0) Determine_Language();
    if (g_state.LngId != 1 && g_state.LngId != 2) {
        if (g_state.on_fatal) {
            g_state.on_fatal();
        } else {
            // A production tool must not read this as success: exit code 2,
            // "Program aborted". No language to look up in: the text is
            // alike in both.
            Platform_Message_Box(kProgramTitle, Catalogue_Find(1234)->english, false, Box_Icon::None);
            Platform_Exit(2);
        }
        return "";
    }
    const Catalogue_Entry* e = Catalogue_Find(number);
    if (!e) return "";
    return g_state.LngId == 2 ? e->english : e->german;
}
