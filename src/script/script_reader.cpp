#include "script/script_reader.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/identifiers.h"
#include "bootloader/mcu_types.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/frame_text.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "factory_db/factory_db.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/s0_sections.h"
#include "program_files/text_lines.h"
#include "script/script_state_writable.h"

namespace {

const std::string kCrLf = "\r\n";

std::string M(int16_t n) { return GetLngText(n); }

struct Keyword {
    const char* word;
    int16_t number;
};

constexpr Keyword kKeywords[] = {
    {"BL_ID", kCmdBlId},
    {"BAUD", kCmdBaud},
    {"SCAN_ALL", kCmdScanAll},
    {"MODULE_SELECT", kCmdModuleSelect},
    {"MODULE_STOP", kCmdModuleStop},
    {"MODULE_START", kCmdModuleStart},
    {"MODULE_QOR_STOP", kCmdModuleQorStop},
    {"MODULE_QOR_START", kCmdModuleQorStart},
    {"WAIT", kCmdWait},
    {"SHOW_MESSAGE", kCmdShowMessage},
    {"DOWNLOAD", kCmdDownload},
    {"CAN_WRITE", kCmdCanWrite},
    {"CAN_READ", kCmdCanRead},
    {"CAN_RESET", kCmdCanReset},
    {"WRITE_BL_ID", kCmdWriteBlId},
    {"WRITE_BAUD", kCmdWriteBaud},
    {"WRITE_MODULE_NAME", kCmdWriteModuleName},
    {"WRITE_HW_BL", kCmdWriteHwBl},
    {"RESET_SETTINGS", kCmdResetSettings},
    {"EEPROM_WRITE", kCmdEepromWrite},
    {"EEPROM_READ", kCmdEepromRead},
    {"FACTORYDATA_WRITE", kCmdFactorydataWrite},
    {"SET_MCU_TYPE", kCmdSetMcuType},
};

int16_t Keyword_Number(const std::string& word) {
    for (const Keyword& k : kKeywords) {
        if (word == k.word) return k.number;
    }
    return kCmdUnknown;
}

// The user area of the module EEPROM starts here; MASTER addresses are
// absolute.
constexpr int64_t kUserAreaStart = 512;
constexpr int64_t kContext2End = 2048;
constexpr int64_t kContext4End = 3072;
// The HCS12X family also reaches its EEPROM through this global window.
constexpr int64_t kWindowStart = 0x13F400;
constexpr int64_t kWindowEnd = 0x140000;

std::string Remove_Quotes(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '"') out.push_back(c);
    }
    return out;
}

std::string Whole_Text(int64_t v) { return std::to_string(v); }

// A plain decimal number (WAIT, the HW-BL fields, GTN values): blanks around
// it allowed, a fraction rounded.
bool Decimal_Number(const std::string& text, int64_t& value) {
    double d = 0;
    if (!Parse_Decimal(text, d) || std::fabs(d) > 9.0e15) return false;
    value = static_cast<int64_t>(Round_Half_Even(d));
    return true;
}

bool Valid_Utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c < 0xE0) len = 2;
        else if (c >= 0xE0 && c < 0xF0) len = 3;
        else if (c >= 0xF0 && c < 0xF5) len = 4;
        else return false;
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Script files come from Windows editors: UTF-8 (perhaps with its byte-order
// mark) or, as Notepad's "ANSI", the system's ANSI code page. Elsewhere that
// is taken as code page 1252, which holds Latin-1's printable characters and
// the euro sign, curly quotes and dashes besides.
std::string Script_Text_To_Utf8(std::string line, bool first_line) {
    if (first_line && Starts_With(line, "\xEF\xBB\xBF")) line.erase(0, 3);
    if (Valid_Utf8(line)) return line;
    std::string utf8;
    return Platform_Ansi_To_Utf8(line, utf8) ? utf8 : Cp1252_To_Utf8(line);
}

struct Reader {
    std::string& log;
    int16_t eeprom_context = 2;
    bool from_s19 = false;
    std::string s19_path;

    // The latest message, for the reason of a failed reading.
    std::string last_said;

    void Say(const std::string& text) {
        Print_And_Log(text, log);
        last_said = text;
    }
};

struct Line_View {
    Script_Line& line;
    // The parameter text in its original case, and the working parameter:
    // upper case, blanks trimmed.
    std::string param_text;
    std::string P;
    const std::string& ct() const { return line.Command_Text; }
};

bool Check_Bl_Id(Reader& r, Line_View& v) {
    if (v.P.empty()) {
        r.Say(M(650) + v.ct() + kCrLf);
        return false;
    }
    const std::vector<std::string> f = Split(v.P, ",");
    std::string id = Trim_Spaces(f[0]);
    std::string hex;
    int32_t ext = 0;
    int32_t nibble = 0;
    const int16_t code = ParseBootloaderId(id, hex, ext, nibble);
    if (code != 0) {
        r.Say(M(648) + v.ct() + " => " + std::to_string(code) + kCrLf + M(649) + kCrLf);
        return false;
    }
    std::string ext_text = std::to_string(ext);
    if (f.size() > 1) {
        const int64_t given = Saturating_Int64(Round_Half_Even(Leading_Number(f[1])));
        // An identifier that needs 29 bits cannot go out in 11-bit frames;
        // only a positive value selects 29-bit frames. The value becomes the
        // frame type, a 16-bit number: anything beyond is no frame type.
        if ((given <= 0 && ext != 0) || given > 32767 || given < -32768) {
            r.Say(M(647) + v.ct() + kCrLf);
            return false;
        }
        ext_text = std::to_string(given);
    }
    // The block of eight identifiers must fit its frame type, as for /BL_ID;
    // otherwise SCAN_ALL would fail long after the reading said yes. The
    // line shows the identifier as written; the code is that of /BL_ID.
    uint32_t base = 0;
    Parse_Hex32(hex, base);
    std::string ignored;
    if (Check_Bootloader_Id(static_cast<int32_t>(base), static_cast<int16_t>(Leading_Number(ext_text) > 0 ? 1 : 0),
                            static_cast<int16_t>(nibble), ignored) != 0) {
        r.Say(M(648) + v.ct() + " => " + std::to_string(kResultBlIdFormat) + kCrLf);
        return false;
    }
    v.line.Param1 = hex;
    v.line.Param2 = ext_text;
    v.line.Param3 = std::to_string(nibble);
    return true;
}

bool Check_Baud(Reader& r, Line_View& v) {
    std::string error = "?";  // asks the conversion to report an unknown name
    const Combobox_Result c = Combobox_CAN_Get(CAN_BAUD_TXT_TO_NR, v.P, error, 0);
    if (!error.empty()) {
        r.Say(M(651) + v.ct() + kCrLf);
        return false;
    }
    v.line.Param1 = std::to_string(c.number);
    return true;
}

bool Check_Module_Select(Reader& r, Line_View& v) {
    const size_t eq = v.P.find('=');
    if (eq == std::string::npos) {
        r.Say(M(659) + v.ct() + kCrLf);
        return false;
    }
    const std::string criterion = Trim_Spaces(v.P.substr(0, eq));
    std::string kind;
    if (criterion == "GTN") kind = "0";
    else if (criterion == "BEZEICHNUNG") kind = "1";
    else if (criterion == "MODULNAME") kind = "2";
    else {
        r.Say(M(657) + v.ct() + kCrLf);
        return false;
    }
    if (Trim_Spaces(v.P.substr(eq + 1)).empty()) {
        r.Say(M(658) + v.ct() + kCrLf);
        return false;
    }
    // Upper-casing keeps positions, so the "=" is found in the original text.
    const size_t orig_eq = v.param_text.find('=');
    std::vector<std::string> values;
    for (const std::string& item : Split(v.param_text.substr(orig_eq + 1), ",")) {
        values.push_back(Remove_Quotes(Trim_Blanks(item)));
    }
    if (kind == "0") {
        for (const std::string& value : values) {
            int64_t n = 0;
            if (!Decimal_Number(value, n)) {
                r.Say(M(655) + v.ct() + M(656) + kCrLf);
                return false;
            }
        }
    }
    v.line.Param1 = kind;
    v.line.Values = values;
    return true;
}

bool Check_Wait(Reader& r, Line_View& v) {
    int64_t ms = 0;
    if (!Decimal_Number(v.P, ms) || ms < INT32_MIN || ms > INT32_MAX) {
        r.Say(M(653) + v.ct() + M(654) + kCrLf);
        return false;
    }
    if (ms >= 10001) r.Say(M(652) + v.ct() + kCrLf);
    v.line.Param1 = Whole_Text(ms);
    return true;
}

std::string Join_Path(const std::string& directory, const std::string& name,
                      const std::string& like) {
    if (directory.empty()) return name;
    const std::string sep = like.find('/') != std::string::npos ? "/" : "\\";
    return directory + sep + name;
}

// Scripts are written on Windows and on other systems alike: either
// separator in a script's path means the separator of this system.
std::string Native_Separators(std::string path) {
    const char native = Platform_Path_Separator();
    for (char& c : path)
        if (c == '/' || c == '\\') c = native;
    return path;
}

bool Check_Download(Reader& r, Line_View& v) {
    // The path keeps its case: file systems other than Windows' tell
    // "app.s19" from "APP.S19".
    const std::vector<std::string> f = Split(Remove_Quotes(Trim_Spaces(v.param_text)), ",");
    std::string path = Trim_Blanks(f[0]);
    bool names_holder = false;
    if (r.from_s19) {
        if (path.empty() || To_Upper(path) == To_Upper(r.s19_path)) {
            path = r.s19_path;
            names_holder = true;
        } else if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos) {
            path = Join_Path(Path_Directory_Part(r.s19_path), path, r.s19_path);
        }
    }
    path = Native_Separators(path);
    const bool has_second = f.size() > 1;
    const bool all = has_second && To_Upper(Trim_Blanks(f[1])) == "ALL";
    v.line.Param1 = path;
    v.line.Param2 = has_second ? (all ? "ALL" : "0") : "";
    if (r.from_s19) {
        // The executor echoes the line; it shows the file really used.
        v.line.Text = "DOWNLOAD \"" + path + "\"" + (all ? ",ALL" : "");
        v.line.Command_Text = v.line.Text;
    }
    if (!names_holder && !FileExists(path)) {
        r.Say(M(662) + path + kCrLf);
        return false;
    }
    if (!Ends_With_Ci(path, ".S19")) {
        r.Say(M(660) + v.ct() + M(661) + kCrLf);
        return false;
    }
    return true;
}

// A frame as text: id, message type (0 standard, 1 extended), DLC, data;
// each refusal says what the frame text got wrong.
bool Frame_Rules(Reader& r, const std::string& text, const std::string& ct, CAN_Frame& frame) {
    switch (Frame_From_Script_Text(text, frame)) {
        case Script_Frame_Fault::None: return true;
        case Script_Frame_Fault::Empty: r.Say(M(673) + text + kCrLf); return false;
        case Script_Frame_Fault::Few_Fields: r.Say(M(672) + text + kCrLf); return false;
        case Script_Frame_Fault::Not_Number: r.Say(M(725) + text + kCrLf + M(671) + ct + kCrLf); return false;
        case Script_Frame_Fault::Bad_Type: r.Say(M(727) + text + kCrLf + M(724) + kCrLf); return false;
        case Script_Frame_Fault::Bad_Length: r.Say(M(670) + text + kCrLf + M(726) + kCrLf); return false;
        case Script_Frame_Fault::Id_Too_Wide:
            r.Say(M(727) + text + kCrLf + M(frame.MSGTYPE == 2 ? 1011 : 1010) + ct + kCrLf);
            return false;
    }
    return false;
}

bool Check_Can_Read(Reader& r, Line_View& v) {
    const size_t comma = v.P.find(',');
    if (comma == std::string::npos) {
        r.Say(M(663) + v.ct() + kCrLf);
        return false;
    }
    const std::string timeout = Trim_Spaces(v.P.substr(0, comma));
    int64_t ms = 0;
    if (!Decimal_Number(timeout, ms)) {
        r.Say(M(709) + v.ct() + kCrLf + M(708) + kCrLf);
        return false;
    }
    v.line.Param1 = timeout;
    return Frame_Rules(r, Trim_Spaces(v.P.substr(comma + 1)), v.ct(), v.line.Frame);
}

bool Check_Hw_Bl(Reader& r, Line_View& v) {
    if (v.P.empty()) {
        r.Say(M(692) + v.ct() + kCrLf);
        return false;
    }
    const std::vector<std::string> f = Split(v.P, ",");
    if (f.size() != 2) {
        r.Say(M(690) + v.ct() + kCrLf + M(691) + kCrLf);
        return false;
    }
    const std::string port_text = Trim_Spaces(f[0]);
    const std::string bit_text = Trim_Spaces(f[1]);
    int64_t port = 0;
    int64_t bit = 0;
    if (!Decimal_Number(port_text, port) || !Decimal_Number(bit_text, bit)) {
        r.Say(M(689) + v.ct() + kCrLf);
        return false;
    }
    if (port < 0 || port > 19) {
        r.Say(M(687) + v.ct() + kCrLf);
        return false;
    }
    if (bit < 0 || bit > 7) {
        r.Say(M(688) + v.ct() + kCrLf);
        return false;
    }
    v.line.Param1 = port_text;
    v.line.Param2 = bit_text;
    return true;
}

// The address (and, for MASTER, the absolute address) of an EEPROM line.
struct Eeprom_Address {
    int64_t raw = 0;
    int64_t addr = 0;
};

bool In_Window(int64_t raw) { return raw >= kWindowStart && raw < kWindowEnd; }

std::string Eeprom_Param1(const Reader& r, const Eeprom_Address& a) {
    return Whole_Text(r.eeprom_context == 4 && a.raw >= kWindowStart ? a.raw - kWindowStart
                                                                      : a.addr);
}

struct Eeprom_Type {
    const char* name;
    int size;
    const char* kind;
    int64_t min;
    int64_t max;
};

constexpr Eeprom_Type kEepromTypes[] = {
    {"UINT8", 1, "byte", 0, 255},
    {"INT8", 1, "byte", -128, 127},
    {"UINT16", 2, "integer", 0, 65535},
    {"INT16", 2, "integer", -32768, 32767},
    {"UINT32", 4, "long", 0, 4294967295LL},
    {"INT32", 4, "long", -2147483648LL, 2147483647LL},
};

// The fields of an EEPROM_WRITE line: [MASTER,] address, type, values...
// (commas, or blanks where the line has no comma). Says what is missing.
struct Eeprom_Write_Fields {
    std::vector<std::string> f;
    bool master = false;
    // The index of the address field; the type follows it, then the values.
    size_t first = 0;
};

bool Split_Eeprom_Write(Reader& r, Line_View& v, Eeprom_Write_Fields& w) {
    if (v.P.empty()) {
        r.Say(M(717) + v.ct() + kCrLf);
        return false;
    }
    w.f = Split(v.P, v.P.find(',') != std::string::npos ? "," : " ");
    for (std::string& field : w.f) field = Trim_Spaces(field);
    w.master = w.f[0] == "MASTER";
    w.first = w.master ? 1 : 0;
    if (w.f.size() < w.first + 3) {
        r.Say(M(716) + v.ct() + kCrLf);
        return false;
    }
    return true;
}

// The address and the values as numbers (the type field is left at 0).
bool Eeprom_Write_Numbers(Reader& r, Line_View& v, const Eeprom_Write_Fields& w, std::vector<int64_t>& numbers) {
    numbers.assign(w.f.size(), 0);
    for (size_t i = w.first; i < w.f.size(); ++i) {
        if (i == w.first + 1) continue;  // the type
        bool was_hex = false;
        if (!Script_Number_Field(w.f[i], numbers[i], was_hex)) {
            if (was_hex) {
                r.Say(M(710) + v.ct() + kCrLf + w.f[i]);
            } else {
                r.Say(M(711) + v.ct() + ":" + kCrLf + w.f[i] + kCrLf);
            }
            return false;
        }
    }
    return true;
}

// Whether a byte lies in the EEPROM of the module's context.
bool Eeprom_Byte_Fits(const Reader& r, int64_t raw, int64_t addr) {
    if (raw < 0) return false;
    if (r.eeprom_context == 4) return addr < kContext4End || In_Window(raw);
    return addr < kContext2End;
}

// The last byte of a write whose first byte fits lies in the same area as
// the first: a write that runs past the end of the EEPROM would land
// wherever the module maps next.
bool Eeprom_Last_Byte_Fits(const Reader& r, const Eeprom_Address& a, int64_t bytes) {
    if (r.eeprom_context == 4 && In_Window(a.raw)) return In_Window(a.raw + bytes - 1);
    return Eeprom_Byte_Fits(r, a.raw + bytes - 1, a.addr + bytes - 1);
}

const Eeprom_Type* Find_Eeprom_Type(const std::string& name) {
    const Eeprom_Type* type = nullptr;
    for (const Eeprom_Type& t : kEepromTypes) {
        if (name == t.name) type = &t;
    }
    return type;
}

// Every value in the type's range, as its bytes (most significant first) in
// decimal.
bool Eeprom_Value_Bytes(Reader& r, const Eeprom_Write_Fields& w, const std::vector<int64_t>& numbers,
                        const Eeprom_Type& type, std::vector<std::string>& values) {
    for (size_t i = w.first + 2; i < w.f.size(); ++i) {
        const int64_t value = numbers[i];
        if (value < type.min || value > type.max) {
            r.Say(M(714) + w.f[i] + kCrLf + M(715) + Whole_Text(type.min) + " - " + Whole_Text(type.max) + kCrLf);
            return false;
        }
        const uint64_t bits = static_cast<uint64_t>(value);
        for (int k = type.size - 1; k >= 0; --k) {
            values.push_back(std::to_string((bits >> (8 * k)) & 0xFFu));
        }
    }
    return true;
}

bool Check_Eeprom_Write(Reader& r, Line_View& v) {
    Eeprom_Write_Fields w;
    std::vector<int64_t> numbers;
    if (!Split_Eeprom_Write(r, v, w) || !Eeprom_Write_Numbers(r, v, w, numbers)) return false;
    Eeprom_Address a;
    a.raw = numbers[w.first];
    a.addr = a.raw + (w.master ? 0 : kUserAreaStart);
    // An address outside the EEPROM is told before an unknown type.
    if (!Eeprom_Byte_Fits(r, a.raw, a.addr)) {
        r.Say(M(712) + w.f[w.first] + kCrLf);
        return false;
    }
    const Eeprom_Type* type = Find_Eeprom_Type(w.f[w.first + 1]);
    if (type == nullptr) {
        r.Say(M(713) + w.f[w.first + 1] + kCrLf);
        return false;
    }
    const int64_t bytes = type->size * static_cast<int64_t>(w.f.size() - w.first - 2);
    if (!Eeprom_Last_Byte_Fits(r, a, bytes)) {
        r.Say(M(712) + w.f[w.first] + kCrLf);
        return false;
    }
    std::vector<std::string> values;
    if (!Eeprom_Value_Bytes(r, w, numbers, *type, values)) return false;
    v.line.Param1 = Eeprom_Param1(r, a);
    v.line.Param2 = std::to_string(type->size);
    v.line.Param3 = type->kind;
    v.line.Values = values;
    return true;
}

bool Check_Eeprom_Read(Reader& r, Line_View& v) {
    if (v.P.empty()) {
        r.Say(M(752) + v.ct() + kCrLf);
        return false;
    }
    std::vector<std::string> f = Split(v.P, ",");
    for (std::string& field : f) field = Trim_Spaces(field);
    const bool master = f[0] == "MASTER";
    const size_t first = master ? 1 : 0;
    if (f.size() < first + 2) {
        r.Say(M(751) + v.ct() + kCrLf);
        return false;
    }
    int64_t numbers[2] = {0, 0};
    for (size_t k = 0; k < 2; ++k) {
        bool was_hex = false;
        if (!Script_Number_Field(f[first + k], numbers[k], was_hex)) {
            r.Say(M(was_hex ? 748 : 749) + v.ct() + kCrLf + f[first + k] + kCrLf);
            return false;
        }
    }
    Eeprom_Address a;
    a.raw = numbers[0];
    a.addr = a.raw + (master ? 0 : kUserAreaStart);
    const int64_t length = numbers[1];
    const int64_t end = a.addr + length;
    bool refused = a.raw < 0 || length < 1;  // nothing, or a negative count, is no read
    if (r.eeprom_context == 4) {
        refused = refused ||
                  (end >= kContext4End && !(a.raw >= kWindowStart && a.raw + length < kWindowEnd));
    } else {
        refused = refused || end >= kContext2End;
    }
    if (refused) {
        r.Say(M(750) + f[first] + ", " + f[first + 1] + kCrLf);
        return false;
    }
    v.line.Param1 = Eeprom_Param1(r, a);
    // The count as a number: the field may be written in hexadecimal.
    v.line.Param2 = Whole_Text(length);
    return true;
}

// FACTORYDATA_WRITE is refused here and nowhere else: its part number must
// be one the factory database knows, and no input of this program names
// that database, so the lookup always fails (after the database's own
// message box) and the line never passes reading. The executor therefore
// has no handler for it.
bool Check_Factorydata(Reader& r, Line_View& v) {
    if (v.P.empty()) {
        r.Say(M(723) + v.ct() + kCrLf);
        return false;
    }
    if (Split(v.P, ",").size() != 3) {
        r.Say(M(722) + v.ct() + kCrLf);
        return false;
    }
    Werksdaten part_numbers;
    std::string error_text;
    DB_ADO_Read_Werksdaten(kWerksdatenListAll, part_numbers, "", error_text);
    r.Say(M(721) + v.ct() + kCrLf);
    return false;
}

bool Check_Set_Mcu_Type(Reader& r, Line_View& v) {
    const std::string type4 = To_Upper(Trim_Spaces(Mcu_Type_Script_Name(4)));
    const std::string type2 = To_Upper(Trim_Spaces(Mcu_Type_Script_Name(2)));
    v.line.Command = kCmdNone;
    if (!type4.empty() && v.P == type4) {
        r.eeprom_context = 4;
    } else if (!type2.empty() && v.P == type2) {
        r.eeprom_context = 2;
    } else {
        r.Say(M(741) + v.ct() + kCrLf);
        return false;
    }
    return true;
}

bool Parse_Line(Reader& r, Script_Line& line, size_t index) {
    line.Command = kCmdNone;
    if (line.Text.empty() || line.Text[0] == '#') return true;
    std::string command_text = line.Text;
    const size_t hash = command_text.find('#');
    if (hash != std::string::npos) command_text.erase(hash);
    line.Command_Text = Trim_Blanks(command_text);
    if (line.Command_Text.empty()) {
        r.Say(M(645) + std::to_string(index) + M(646) + kCrLf);
        return false;
    }
    const std::string& ct = line.Command_Text;
    const size_t blank = ct.find(' ');
    Line_View v{line, blank == std::string::npos ? "" : ct.substr(blank + 1), ""};
    v.P = Trim_Spaces(To_Upper(v.param_text));
    line.Command = Keyword_Number(To_Upper(ct.substr(0, blank)));
    switch (line.Command) {
        case kCmdBlId:
        case kCmdWriteBlId: return Check_Bl_Id(r, v);
        case kCmdBaud:
        case kCmdWriteBaud: return Check_Baud(r, v);
        case kCmdScanAll:
        case kCmdModuleStop:
        case kCmdModuleStart:
        case kCmdModuleQorStop:
        case kCmdModuleQorStart:
        case kCmdCanReset:
        case kCmdResetSettings: return true;
        case kCmdModuleSelect: return Check_Module_Select(r, v);
        case kCmdWait: return Check_Wait(r, v);
        case kCmdShowMessage:
        case kCmdWriteModuleName:
            line.Param1 = Remove_Quotes(v.param_text);
            return true;
        case kCmdDownload: return Check_Download(r, v);
        case kCmdCanWrite: return Frame_Rules(r, v.P, ct, line.Frame);
        case kCmdCanRead: return Check_Can_Read(r, v);
        case kCmdWriteHwBl: return Check_Hw_Bl(r, v);
        case kCmdEepromWrite: return Check_Eeprom_Write(r, v);
        case kCmdEepromRead: return Check_Eeprom_Read(r, v);
        case kCmdFactorydataWrite: return Check_Factorydata(r, v);
        case kCmdSetMcuType: return Check_Set_Mcu_Type(r, v);
        default:
            r.Say(M(664) + ct + kCrLf);
            return false;
    }
}

// The script lines of an s19 file: every script section, split at ";".
bool Read_S19_Script(Reader& r, const std::string& path, Script_Table& table) {
    std::vector<std::string> s0_lines;
    if (Read_S0_Lines(path, s0_lines) != 0) {
        r.Say(M(643) + (s0_lines.empty() ? std::string() : s0_lines[0]) + kCrLf);
        return false;
    }
    for (const std::string& s0 : s0_lines) {
        std::string text;
        if (Decode_S0_Line(s0, text, "S0") != 0) {
            r.Say(M(644) + text + kCrLf);
            return false;
        }
        if (!Starts_With(text, kScriptMarker)) continue;
        for (const std::string& piece : Split(text.substr(kScriptMarker.size()), ";")) {
            if (table.size() >= kMaxScriptLines) {
                r.Say(M(1002) + std::to_string(kMaxScriptLines) + M(1003) + path + kCrLf);
                return false;
            }
            Script_Line line;
            line.Text = Trim_Spaces(piece);
            table.push_back(line);
        }
    }
    return true;
}

bool Read_Plain_Script(Reader& r, const std::string& path, Script_Table& table) {
    Text_Lines lines;
    std::string raw;
    if (Text_Lines_Open(lines, path)) {
        // Notepad's "Unicode" is UTF-16 with a byte-order mark, read as text.
        // Without the mark the bytes are not text: naming the encoding tells
        // the user what to save instead of a line of garbled characters.
        const Text_Encoding encoding = Text_Lines_Take_Encoding(lines);
        if (encoding == Text_Encoding::Utf16_Le_Unmarked || encoding == Text_Encoding::Utf16_Be_Unmarked) {
            r.Say(M(1006) + Text_Encoding_Name(encoding) + M(1007) + path + kCrLf);
            return false;
        }
        // The limit counts characters, so that a script reads the same in
        // UTF-8 as in Latin-1; a line of more bytes than the longest UTF-8
        // spelling of that many characters is never held in memory.
        lines.max_length = 4 * kMaxScriptLineLength;
        bool too_many_characters = false;
        bool first = true;
        // Empty lines are held back as a count: those at the end of the file
        // are dropped, so they neither take memory nor count to the limit.
        size_t held_empty = 0;
        while (Text_Lines_Next(lines, raw)) {
            const std::string text = Script_Text_To_Utf8(raw, first);
            first = false;
            if (Utf8_Length(text) > kMaxScriptLineLength) {
                too_many_characters = true;
                break;
            }
            Script_Line line;
            line.Text = Trim_Blanks(text);
            if (line.Text.empty()) {
                ++held_empty;
                continue;
            }
            if (table.size() + held_empty >= kMaxScriptLines) {
                r.Say(M(1002) + std::to_string(kMaxScriptLines) + M(1003) + path + kCrLf);
                return false;
            }
            for (; held_empty > 0; --held_empty) table.push_back(Script_Line{});
            table.push_back(line);
        }
        if (lines.too_long || too_many_characters) {
            r.Say(M(1000) + std::to_string(kMaxScriptLineLength) + M(1001) + std::to_string(lines.line_number) +
                  kCrLf);
            return false;
        }
        if (!lines.read_error) return true;
    }
    // A script read only in part must not run: its end may hold the checks.
    // One that did not open at all (no descriptor left) says why.
    const std::string why = Text_Lines_Open_Reason(lines);
    r.Say(M(643) + path + (why.empty() ? "" : " (" + why + ")") + kCrLf);
    return false;
}

}  // namespace

std::string Path_Directory_Part(const std::string& path) {
    const char sep = path.find('/') != std::string::npos ? '/' : '\\';
    const size_t p = path.rfind(sep);
    return p == std::string::npos ? "" : path.substr(0, p);
}

std::string Path_File_Part(const std::string& path) {
    const char sep = path.find('/') != std::string::npos ? '/' : '\\';
    const size_t p = path.rfind(sep);
    return p == std::string::npos ? path : path.substr(p + 1);
}

int16_t Read_Script_File(const std::string& path, std::string& log_text, int16_t& from_s19) {
    std::string reason;
    return Read_Script_File(path, log_text, from_s19, reason);
}

namespace {

int16_t Read_Into_Table(Reader& r, const std::string& path, int16_t& from_s19) {
    Script_Table& table = Scripts_Writable().Table;
    table.clear();
    from_s19 = 0;
    if (!FileExists(path)) {
        r.Say(M(668) + path + kCrLf);
        return kScriptReadFailed;
    }
    r.Say(M(685) + Path_File_Part(path) + M(686) + kCrLf);
    if (Ends_With_Ci(path, ".S19")) {
        from_s19 = 1;
        r.from_s19 = true;
        r.s19_path = path;
        if (!Read_S19_Script(r, path, table)) return kScriptReadFailed;
    } else if (!Read_Plain_Script(r, path, table)) {
        return kScriptReadFailed;
    }
    if (table.empty()) {
        r.Say(M(665) + path + M(666) + kCrLf);
        return kScriptReadEmpty;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        Script_Line line = table[i];
        const bool parsed = Parse_Line(r, line, i);
        table.set(i, line);
        if (!parsed) return kScriptReadFailed;
    }
    r.Say(M(667) + kCrLf);
    return kScriptReadOk;
}

}  // namespace

int16_t Read_Script_File(const std::string& path, std::string& log_text, int16_t& from_s19,
                         std::string& reason) {
    Reader r{log_text, 2, false, "", ""};
    const int16_t result = Read_Into_Table(r, path, from_s19);
    reason.clear();
    if (result != kScriptReadOk) {
        // One line: the message's own line breaks become blanks.
        for (char c : r.last_said) {
            if (c == '\n') continue;
            reason.push_back(c == '\r' ? ' ' : c);
        }
        reason = Trim_Spaces(reason);
    }
    return result;
}
