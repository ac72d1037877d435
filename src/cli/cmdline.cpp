#include "cli/cmdline.h"
#include "cli/cmdline_writable.h"

#include <cmath>

#include "can/baud_rates.h"
#include "can/can_driver.h"
#include "can/driver_families.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

CmdLineSettings g_settings;

// The setters of the keywords that take the next argument as their value:
// each stores what it was given and tells whether it is sound (0, or the
// result code with the refused text in detail).
using Value_Setter = int16_t (*)(CmdLineSettings& s, const std::string& arg, const std::string& upper,
                                 std::string& detail);

int16_t Set_S19_File(CmdLineSettings& s, const std::string& arg, const std::string&, std::string& detail) {
    s.S19File = arg;
    if (!FileExists(arg)) {
        detail = arg;
        return kResultS19NotFound;
    }
    return kResultOk;
}

int16_t Set_Module(CmdLineSettings& s, const std::string& arg, const std::string& upper, std::string& detail) {
    if (upper != "ALL") {
        detail = arg;
        return kResultModuleParameter;
    }
    s.ModuleSelect = "ALL";
    return kResultOk;
}

int16_t Set_Bl_Id(CmdLineSettings& s, const std::string& arg, const std::string&, std::string&) {
    std::string text = arg, hex;
    int32_t ext = 0, nibble = 0;
    const int16_t r = ParseBootloaderId(text, hex, ext, nibble);
    if (r != kResultOk) return r;
    uint32_t value = 0;
    Parse_Hex32(hex, value);
    s.BootloaderID = static_cast<int32_t>(value);
    s.BootloaderIDNibble = nibble;
    if (s.BootloaderIDExt == -1) s.BootloaderIDExt = ext;
    return kResultOk;
}

int16_t Set_Baudrate(CmdLineSettings& s, const std::string&, const std::string& upper, std::string& detail) {
    std::string err = "?";  // placeholder: asks to hear about unknown names
    s.BaudRate = Combobox_CAN_Get(CAN_BAUD_TXT_TO_REG, upper, err, 0).number;
    if (!err.empty()) {
        detail = upper;
        return kResultBaudRate;
    }
    return kResultOk;
}

int16_t Set_Script(CmdLineSettings& s, const std::string& arg, const std::string&, std::string& detail) {
    s.ScriptFile = arg;
    if (!FileExists(arg)) {
        detail = arg;
        return kResultScriptNotFound;
    }
    return kResultOk;
}

int16_t Set_Log(CmdLineSettings& s, const std::string& arg, const std::string& upper, std::string&) {
    s.LogFile = arg;
    const std::string tail = upper.size() >= 4 ? upper.substr(upper.size() - 4) : upper;
    if (tail != ".LOG" && tail != ".TXT") return kResultScriptLogPath;
    return kResultOk;
}

int16_t Set_Interface(CmdLineSettings& s, const std::string& arg, const std::string&, std::string&) {
    double v = 0;
    if (!Parse_Decimal(arg, v) || !Interface_Kind_Offered(v)) return kResultInterfaceKind;
    s.Interface = static_cast<int16_t>(Round_Half_Even(v));
    return kResultOk;
}

int16_t Set_Check(CmdLineSettings& s, const std::string& arg, const std::string& upper, std::string& detail) {
    if (upper == "HCS08") s.CheckMcu = 2;
    else if (upper == "HCS12") s.CheckMcu = 3;
    else if (upper == "HCS08DZ128") s.CheckMcu = 6;
    else {
        detail = "/CHECK " + arg;
        return kResultUnknownCommand;
    }
    return kResultOk;
}

// A text value taken as it is.
template <std::string CmdLineSettings::*field>
int16_t Set_Text(CmdLineSettings& s, const std::string& arg, const std::string&, std::string&) {
    s.*field = arg;
    return kResultOk;
}

struct Value_Keyword {
    const char* word;
    Value_Setter set;
};

const Value_Keyword kValueKeywords[] = {
    {"/S19_FILE", Set_S19_File},
    {"/MODULE", Set_Module},
    {"/BL_ID", Set_Bl_Id},
    {"/BAUDRATE", Set_Baudrate},
    {"/SCRIPT", Set_Script},
    {"/LOG", Set_Log},
    // The language was taken from the raw argument text.
    {"/LNGID", [](CmdLineSettings&, const std::string&, const std::string&, std::string&) -> int16_t {
         return kResultOk;
     }},
    {"/INTERFACE", Set_Interface},
    // Opened before the CAN start, where a failure has its own code.
    {"/TRACE", Set_Text<&CmdLineSettings::TraceFile>},
    {"/CHECK", Set_Check},
    // Tried before the CAN start, where a failure has its own code.
    {"/REPORT", Set_Text<&CmdLineSettings::ReportFile>},
};

const Value_Keyword* Value_Keyword_Of(const std::string& upper) {
    for (const Value_Keyword& w : kValueKeywords) {
        if (upper == w.word) return &w;
    }
    return nullptr;
}

int16_t Handle_Value(const Value_Keyword& keyword, const std::string& arg, std::string& detail) {
    return keyword.set(g_settings, arg, To_Upper(arg), detail);
}

// A driver family's keyword: its check, then the value as the check stored
// it, in place of an earlier one.
int16_t Set_Family_Setting(CmdLineSettings& s, const CAN_Family_Keyword& keyword, const std::string& arg) {
    std::string stored = arg;
    if (keyword.check && !keyword.check(arg, stored)) return keyword.refusal;
    for (CAN_Channel_Setting& setting : s.Channel) {
        if (setting.word == keyword.word) {
            setting.value = stored;
            return kResultOk;
        }
    }
    s.Channel.push_back({keyword.word, stored});
    return kResultOk;
}

// The settings a command line starts from.
void Reset_To_Defaults(CmdLineSettings& s) {
    s.S19File.clear();
    s.ModuleSelect.clear();
    s.BootloaderID = -1;
    s.BootloaderIDExt = -1;
    s.BootloaderIDNibble = -1;
    s.BaudRate = 0x031C;
    s.ScriptFile.clear();
    s.Interface = 5;
    s.Channel.clear();
    s.TraceFile.clear();
    s.ReportFile.clear();
    s.CheckMcu = 0;
}

// A keyword without a value, or an argument that is none of the keywords.
int16_t Take_Flag(CmdLineSettings& s, const std::string& arg, const std::string& upper, std::string& detail) {
    if (upper == "/IGNORE_MODULE_CHECK") {
        s.IgnoreModuleCheck = -1;
    } else if (upper == "/BL_ID_EXT") {
        s.BootloaderIDExt = 1;
    } else if (upper == "/NOLOG") {
        s.LogFile = "NO";
    } else if (upper == "/?") {
        detail = Help_Text();
        return kResultHelp;
    } else if (arg.empty() || upper == "/FLASH_CMD") {
        // skipped without effect
    } else {
        detail = arg;
        if (arg[0] != '/') detail += GetLngText(570);
        return kResultUnknownCommand;
    }
    return kResultOk;
}

// What a sound command line leaves unsaid.
int16_t Fill_Defaults(CmdLineSettings& s) {
    if (s.S19File.empty() && s.ScriptFile.empty()) return kResultNoS19File;
    if (s.BootloaderID == -1) {
        s.BootloaderID = 0x1FFFFFF0;
        s.BootloaderIDExt = 1;
        s.BootloaderIDNibble = 0;
    }
    return kResultOk;
}

}  // namespace

namespace {

// The offered kinds as runs: kinds next to each other that take a rounded
// number form one range of numbers ("0-3"), any number in it taken and
// rounded; every other kind is a run of its own, taken as a whole number.
struct Kind_Run {
    int16_t first;
    int16_t last;
    bool rounded;
};

std::vector<Kind_Run> Offered_Kind_Runs() {
    std::vector<Kind_Run> runs;
    for (const CAN_Offered_Kind& k : CAN_Offered_Kinds()) {
        if (k.rounded && !runs.empty() && runs.back().rounded && runs.back().last + 1 == k.kind)
            runs.back().last = k.kind;
        else
            runs.push_back({k.kind, k.kind, k.rounded});
    }
    return runs;
}

}  // namespace

bool Interface_Kind_Offered(double v) {
    for (const Kind_Run& run : Offered_Kind_Runs())
        if (v >= run.first && v <= run.last && (run.rounded || v == std::floor(v))) return true;
    return false;
}

std::string Offered_Interface_Kinds() {
    std::string text;
    for (const Kind_Run& run : Offered_Kind_Runs()) {
        text += (text.empty() ? "" : ", ") + std::to_string(run.first);
        if (run.last != run.first) text += "-" + std::to_string(run.last);
    }
    return text;
}

const CmdLineSettings& Settings() { return g_settings; }

CmdLineSettings& Settings_Writable() { return g_settings; }

void CmdLine_Reset() { g_settings = CmdLineSettings{}; }

std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> args;
    int state = 0;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t';
        switch (state) {
            case 0:
                if (c == '"') {
                    args.emplace_back();
                    state = 2;
                } else if (!blank) {
                    args.emplace_back(1, c);
                    state = 1;
                }
                break;
            case 1:
                if (blank) {
                    state = 0;
                } else if (c == '"') {
                    args.emplace_back();
                    state = 2;
                } else {
                    args.back().push_back(c);
                }
                break;
            default:
                if (c == '"') state = 0;
                else args.back().push_back(c);
                break;
        }
    }
    if (args.empty()) args.emplace_back();
    return args;
}

int16_t ParseCommandLine(const std::vector<std::string>& args, std::string& detail) {
    CmdLineSettings& s = g_settings;
    Reset_To_Defaults(s);
    int16_t result = kResultOk;
    const Value_Keyword* pending = nullptr;
    const CAN_Family_Keyword* pending_family = nullptr;
    for (size_t i = 0; i < args.size() && result == kResultOk; ++i) {
        if (i > static_cast<size_t>(kMaxArgumentIndex)) {
            // The argument array ends at index 50; refuse rather than drop.
            detail = args[i] + GetLngText(1004) + std::to_string(kMaxArgumentIndex + 1) + GetLngText(1005);
            result = kResultUnknownCommand;
            break;
        }
        const std::string& arg = args[i];
        if (pending != nullptr) {
            result = Handle_Value(*pending, arg, detail);
            pending = nullptr;
            continue;
        }
        if (pending_family != nullptr) {
            result = Set_Family_Setting(s, *pending_family, arg);
            pending_family = nullptr;
            continue;
        }
        const std::string upper = To_Upper(arg);
        pending = Value_Keyword_Of(upper);
        if (pending == nullptr) pending_family = CAN_Family_Keyword_Of(upper);
        if (pending == nullptr && pending_family == nullptr) result = Take_Flag(s, arg, upper, detail);
    }
    if (result == kResultOk) result = Fill_Defaults(s);
    return result;
}

int16_t ParseBootloaderId(std::string& text, std::string& hex_text, int32_t& ext,
                          int32_t& nibble) {
    text = To_Upper(text);
    size_t x = text.find('X');
    if (x == std::string::npos || text.find('X', x + 1) != std::string::npos) return kResultBlIdNoX;
    nibble = static_cast<int32_t>(text.size() - x - 1);
    std::string hex = Trim_Spaces(text);
    hex[hex.find('X')] = '0';
    uint32_t value = 0;
    if (!Parse_Hex32(hex, value)) return kResultBlIdFormat;
    hex_text = hex;
    ext = static_cast<int32_t>(value) >= 0x7FF ? 1 : 0;
    return kResultOk;
}

std::string FormatBootloaderId(const std::string& hex_text, int32_t ext, int32_t nibble) {
    std::string digits = To_Upper(hex_text);
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "" : digits.substr(first);
    const int positions = ext > 0 ? 8 : 3;
    std::string out;
    for (int pos = positions - 1; pos >= 0; --pos) {
        if (pos == nibble) {
            out.push_back('X');
        } else if (static_cast<size_t>(pos) < digits.size()) {
            out.push_back(digits[digits.size() - 1 - static_cast<size_t>(pos)]);
        } else {
            out.push_back('0');
        }
    }
    return out;
}

Gnu_Option Gnu_Option_Of(const std::vector<std::string>& args) {
    if (args.empty()) return Gnu_Option::None;
    if (args[0] == "--help" || args[0] == "-h") return Gnu_Option::Help;
    if (args[0] == "--version") return Gnu_Option::Version;
    return Gnu_Option::None;
}

std::string Help_Text() {
    auto M = [](int16_t n) { return GetLngText(n); };
    auto RA = [](const std::string& s) { return Right_Align(s, 20); };
    const std::string nl = "\r\n";
    std::string t;
    t += M(415) + nl + nl;
    t += RA(M(416)) + M(417) + nl + nl;
    t += RA(M(535)) + M(536) + nl + nl;
    t += RA("/ignore_module_check") + M(537) + nl + nl;
    t += RA("/bl_id <ID in hex>") + M(418) + nl;
    t += RA("/bl_id_ext") + M(453) + nl + nl;
    // The classic line names only the classic rates; the next one all.
    t += RA(M(454)) + M(455) + nl;
    t += RA("") + M(1181) + Baud_Names_Text() + nl + nl;
    t += RA(M(456)) + M(419) + nl + nl;
    t += RA(M(457)) + M(420) + nl;
    t += RA(M(421)) + M(422) + nl;
    t += RA("/nolog") + M(423) + nl + nl;
    // The interface kinds and their keywords, as the driver families tell them.
    for (const CAN_Help_Line& line : CAN_Family_Help_Lines())
        t += RA(line.left_text ? M(line.left_text) : line.left) + M(line.text) + nl;
    t += nl;
    t += RA(M(1025)) + M(1026) + nl;
    t += RA(M(1027)) + M(1028) + nl + nl;
    t += RA(M(1211)) + M(1212) + nl + nl;
    t += M(468);
    return t;
}
