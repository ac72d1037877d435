/*
 * Reads an s19 file into a shared program image for the module type in Flasher().Mcu_Type.
 * Open_s19_File checks that the file exists and reads its S0 sections first. It then calls one of
 * three family readers, each of which runs Read_Records with its Family value. Read_Records sorts
 * each line by its type characters and checks every record it keeps or drops. It keeps the records
 * inside the family's address windows and merges contiguous dropped records into one console
 * warning. The image, its end index and the 1080h-13FFh flag live in g_reader, reached through
 * S19_Reader(); Load_S19_File also puts the download into its start state on success.
 */
#include "program_files/s19_reader.h"

#include <span>

#include "app/run_state.h"
#include "bootloader/flasher.h"
#include "cli/cmdline.h"
#include "common/text.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "program_files/hex_digits.h"
#include "program_files/s0_sections.h"
#include "program_files/text_lines.h"

namespace {

// Read_Records clears the image and end index at its start but not S19_Uses_1080_13FF; only
// Open_s19_File resets that flag, so a direct call to a family reader keeps a flag set by an
// earlier read.
S19_Reader_State g_reader;

enum class Family { Hcs08, Hcs08Dz128, Hcs12 };

// Both ends are inclusive: an address equal to first or last is inside the window.
struct Window {
    uint32_t first;
    uint32_t last;
};

// The flash areas a download may write; everything else on the module (the
// bootloader itself, registers, RAM, vectors) must never be touched.
constexpr Window kHcs08Windows[] = {{0x1080, 0x13FF}, {0x1900, 0xBDFF}};
constexpr Window kHcs12Windows[] = {{0x4020, 0x7FFF}, {0xE08000, 0xFCBFFF}};
constexpr Window kDz128S1Windows[] = {{0x2180, 0x3BFF}, {0x4000, 0xA17F}, {0xBC00, 0xBFFF}};

// For kHcs08Windows this gives the two ranges joined by ", ", each written as first " - " last.
std::string Windows_Text(std::span<const Window> windows) {
    std::string text;
    for (const Window& w : windows) {
        if (!text.empty()) text += ", ";
        text += Hex_Upper(w.first) + " - " + Hex_Upper(w.last);
    }
    return text;
}

// HCS08DZ128 has only a fixed message, because its S2 rule is a page test that no window list
// describes.
std::string Allowed_Text(Family family) {
    switch (family) {
        case Family::Hcs08: return GetLngText(449) + Windows_Text(kHcs08Windows) + "]";
        case Family::Hcs08Dz128: return GetLngText(505);
        case Family::Hcs12: return GetLngText(452) + Windows_Text(kHcs12Windows) + "]";
    }
    return {};
}

// Skip lines are passed over without any check; Incompatible ends the read with a refusal.
enum class Line_Kind { Skip, Data, End, Incompatible };

struct Line_Class {
    Line_Kind kind = Line_Kind::Skip;
    int address_bytes = 0;
};

// HCS08 and HCS12 skip any other type, blank lines included. HCS08DZ128 refuses every type except
// S0, S1, S2, S8 and S9, so an empty type from a blank line also stops it.
Line_Class Classify(Family family, std::string_view type) {
    // The end record's address is never used. S8 is read with the address
    // width of S9, so both the 2-byte form and the usual 3-byte form
    // (a count of 03 or 04) are taken.
    if (type == "S8") return {Line_Kind::End, 2};
    if (type == "S9") return {Line_Kind::End, 2};
    switch (family) {
        case Family::Hcs08:
            if (type == "S1") return {Line_Kind::Data, 2};
            if (type == "S2" || type == "S3") return {Line_Kind::Incompatible, 0};
            return {Line_Kind::Skip, 0};
        case Family::Hcs08Dz128:
            if (type == "S1") return {Line_Kind::Data, 2};
            if (type == "S2") return {Line_Kind::Data, 3};
            if (type == "S0") return {Line_Kind::Skip, 0};
            return {Line_Kind::Incompatible, 0};
        case Family::Hcs12:
            if (type == "S1") return {Line_Kind::Data, 2};
            if (type == "S2") return {Line_Kind::Data, 3};
            if (type == "S3") return {Line_Kind::Data, 4};
            return {Line_Kind::Skip, 0};
    }
    return {};
}

// bytes starts with the two type characters as ASCII, then the decoded bytes from the count
// onward, as S19_Record is laid out.
struct Parsed_Record {
    S19_Record bytes;
    uint32_t first = 0;
    // Last address covered; below first for a record without data bytes.
    int64_t last = 0;
};

// A record is taken only when it is an intact S-record: hex digit pairs from
// the count to the checksum (trailing blanks removed), a count byte that
// matches them and leaves room for the address, and a checksum that makes the
// sum FFh. A damaged line would otherwise reach the module, or a damaged
// address would silently drop a record from the image.
bool Parse_Record(const std::string& line, int address_bytes, Parsed_Record& rec) {
    const std::string trimmed = Trim_Spaces(line);
    // The type was read from the untrimmed line and matched an S-type, so trimmed starts with
    // those two characters and substr(2) cannot pass its end.
    const std::string_view body = std::string_view(trimmed).substr(2);
    // A bare type such as "S1", or an odd number of digits, cannot be split into byte pairs.
    if (body.empty() || body.size() % 2 != 0) return false;
    rec.bytes.clear();
    rec.bytes.reserve(2 + body.size() / 2);
    rec.bytes.push_back(static_cast<uint8_t>(line[0]));
    rec.bytes.push_back(static_cast<uint8_t>(line[1]));
    uint32_t sum = 0;
    for (size_t i = 0; i < body.size(); i += 2) {
        const std::string_view pair = body.substr(i, 2);
        if (!All_Hex(pair)) return false;
        const uint8_t byte = static_cast<uint8_t>(Hex_Leading_Value(pair));
        sum += byte;
        rec.bytes.push_back(byte);
    }
    const size_t pairs = body.size() / 2;
    const size_t count = rec.bytes[2];
    // The count covers the address, data and checksum but not itself. For example, a count of 13h
    // (19) needs 20 pairs in all.
    if (pairs != count + 1) return false;
    // The record needs room for its address bytes and the checksum; an S9 record with a 2-byte
    // address needs a count of at least 3.
    if (count < static_cast<size_t>(address_bytes) + 1) return false;
    // For S9030000FC: 03+00+00+FC = FFh, so the record is taken.
    if ((sum & 0xFFu) != 0xFFu) return false;
    uint32_t address = 0;
    // The address bytes are big-endian and follow the count at index 3.
    for (int i = 0; i < address_bytes; ++i) address = (address << 8) | rec.bytes[3 + i];
    const int64_t data_bytes = static_cast<int64_t>(count) - (address_bytes + 1);
    rec.first = address;
    // For 16 data bytes at 1900h, last is 190Fh; with no data bytes, last is first minus 1.
    rec.last = static_cast<int64_t>(address) + data_bytes - 1;
    return true;
}

// The whole record must fit inside one window, so a record that spans two windows is dropped.
bool In_Windows(std::span<const Window> windows, uint32_t first, int64_t last) {
    for (const Window& w : windows) {
        if (first >= w.first && last <= static_cast<int64_t>(w.last)) return true;
    }
    return false;
}

bool Passes_Window(Family family, std::string_view type, uint32_t first, int64_t last) {
    switch (family) {
        case Family::Hcs08: return In_Windows(kHcs08Windows, first, last);
        case Family::Hcs12: return In_Windows(kHcs12Windows, first, last);
        case Family::Hcs08Dz128:
            // The module pages S1 data itself; only where a record starts
            // matters to it.
            if (type == "S1") {
                for (const Window& w : kDz128S1Windows) {
                    if (first >= w.first && first <= w.last) return true;
                }
                return false;
            } else {
                // For example, 048000h is page 4, offset 8000h, and passes; 038000h (page 3) and
                // 00C000h (offset C000h) do not.
                const uint32_t page = (first >> 16) & 0xFF;
                const uint32_t offset = first & 0xFFFF;
                const bool page_ok = page == 0 || (page >= 4 && page <= 7);
                return page_ok && offset >= 0x8000 && offset <= 0xBFFF;
            }
    }
    return false;
}

// One run of contiguous dropped records, waiting to be reported as a single warning.
struct Ignored_Run {
    bool active = false;
    uint32_t first = 0;
    int64_t last = 0;
};

void Report_Run(Ignored_Run& run, const std::string& allowed) {
    if (!run.active) return;
    // length is last minus first, so the text ends at the run's last address. For example, records
    // covering 0-Fh and 10h-1Fh give 0-1F.
    const int64_t length = run.last - static_cast<int64_t>(run.first);
    PrintWarning(Ignored_Range_Text(run.first, static_cast<uint32_t>(length), allowed), 1);
    run.active = false;
}

void Note_Ignored(Ignored_Run& run, const Parsed_Record& rec, const std::string& allowed) {
    // A record is added to the run only when it starts right after the run's last address. A gap,
    // or a kept record (Report_Run in Read_Records), ends the run.
    if (run.active && static_cast<int64_t>(rec.first) == run.last + 1) {
        run.last = rec.last;
        return;
    }
    Report_Run(run, allowed);
    run = {true, rec.first, rec.last};
}

// This is an S1 record with count 9, address 4000h, the total in two bytes, four zero bytes and a
// ones'-complement checksum. For a total of 5: 09+40+00+00+05 = 4Eh, so the checksum is B1h.
S19_Record Count_Record(int32_t total) {
    S19_Record rec = {'S', '1', 0x09, 0x40, 0x00, static_cast<uint8_t>((total >> 8) & 0xFF),
                      static_cast<uint8_t>(total & 0xFF), 0x00, 0x00, 0x00, 0x00};
    uint32_t sum = 0;
    for (size_t i = 2; i < rec.size(); ++i) sum += rec[i];
    rec.push_back(static_cast<uint8_t>(~sum & 0xFFu));
    return rec;
}

enum class Stop { None, End, Incompatible, Bad_Record, Unreadable, Overflow };

// The title of the HCS12 error message box.
const char* Reader_Name(Family family) {
    switch (family) {
        case Family::Hcs08: return "Read_S19_File_HCS08";
        case Family::Hcs08Dz128: return "Read_S19_File_HCS08DZ128";
        case Family::Hcs12: return "Read_S19_File_HCS12x";
    }
    return "";
}

// Returns 0 when the image is ready and 4 on any refusal, with error_text set for that refusal.
int16_t Read_Records(Family family, const std::string& path, std::string& error_text) {
    const std::string allowed = Allowed_Text(family);
    std::vector<S19_Record>& image = g_reader.S19_Image;
    image.clear();
    g_reader.S19_Image_Last = 0;

    Text_Lines file;
    Stop stop = Stop::None;
    int32_t bad_line = 0;
    bool s2_seen = false;
    bool kept_data = false;
    Ignored_Run run;
    // When the file cannot be opened the loop never runs, and the stop stays Unreadable.
    if (!Text_Lines_Open(file, path)) stop = Stop::Unreadable;

    std::string line;
    // The first end record ends the read; lines after it are not looked at.
    while (stop == Stop::None && Text_Lines_Next(file, line)) {
        const std::string_view type = std::string_view(line).substr(0, 2);
        const Line_Class cls = Classify(family, type);
        if (cls.kind == Line_Kind::Skip) continue;
        if (cls.kind == Line_Kind::Incompatible) {
            stop = Stop::Incompatible;
            break;
        }
        // This is set before the record is parsed or checked against the windows, so an S2 record
        // that is later dropped still counts as seen.
        if (type == "S2") s2_seen = true;
        Parsed_Record rec;
        if (!Parse_Record(line, cls.address_bytes, rec)) {
            stop = Stop::Bad_Record;
            bad_line = file.line_number;
            break;
        }
        if (cls.kind == Line_Kind::End) {
            stop = Stop::End;
            if (family == Family::Hcs12) {
                // Two records are added here, so the end record's index, image.size()+1, must stay
                // within 32767.
                if (image.size() + 1 > static_cast<size_t>(kS19ImageMaxIndex)) {
                    stop = Stop::Overflow;
                    break;
                }
                // The count record carries the total, which includes itself
                // and the end record that follows it.
                image.push_back(Count_Record(static_cast<int32_t>(image.size()) + 2));
                image.push_back(std::move(rec.bytes));
                g_reader.S19_Image_Last = static_cast<int16_t>(image.size() - 1);
            } else if (kept_data) {
                if (image.size() > static_cast<size_t>(kS19ImageMaxIndex)) {
                    stop = Stop::Overflow;
                    break;
                }
                // The module expects an end record without an entry address.
                image.push_back({'S', '9', '0', '0'});
                g_reader.S19_Image_Last = static_cast<int16_t>(image.size() - 1);
            }
            break;
        }
        if (!Passes_Window(family, type, rec.first, rec.last)) {
            Note_Ignored(run, rec, allowed);
            continue;
        }
        Report_Run(run, allowed);
        // Data records may use indices up to 32766 only, so index 32767 stays free for the end
        // record.
        if (image.size() >= static_cast<size_t>(kS19ImageMaxIndex)) {
            stop = Stop::Overflow;
            break;
        }
        if (family == Family::Hcs08 && rec.first >= 0x1080 && rec.last <= 0x13FF) {
            g_reader.S19_Uses_1080_13FF = 1;
        }
        image.push_back(std::move(rec.bytes));
        kept_data = true;
    }
    // A read error counts only when nothing else has already stopped the read.
    if (stop == Stop::None && file.read_error) stop = Stop::Unreadable;
    // Reports a run that was still open when the file ended or the read stopped.
    Report_Run(run, allowed);

    // Refusals are checked in a fixed order: unreadable or overflow first, then incompatible, bad
    // record, HCS12 without S2, no end record, and HCS08DZ128 without S2.
    if (stop == Stop::Unreadable || stop == Stop::Overflow) {
        error_text = GetLngText(429) + path;
        if (stop == Stop::Overflow) error_text += " (S19_Image > 32767)";
        if (family == Family::Hcs12) {
            Platform_Message_Box(Reader_Name(family), "ERROR: \"" + error_text + "\"", true);
        }
        return 4;
    }
    if (stop == Stop::Incompatible) {
        error_text = family == Family::Hcs08 ? GetLngText(379) + path + GetLngText(380)
                                             : GetLngText(508) + path + GetLngText(509);
        return 4;
    }
    if (stop == Stop::Bad_Record) {
        const std::string n = std::to_string(bad_line);
        switch (family) {
            case Family::Hcs08: error_text = GetLngText(377) + n + GetLngText(378); break;
            case Family::Hcs08Dz128: error_text = GetLngText(506) + n + GetLngText(507); break;
            case Family::Hcs12: error_text = GetLngText(400) + n + GetLngText(401); break;
        }
        return 4;
    }
    if (family == Family::Hcs12 && !s2_seen) {
        error_text = GetLngText(402) + path + GetLngText(414);
        return 4;
    }
    // Reached when the file has no S8 or S9 record, or when HCS08 or HCS08DZ128 kept no data
    // before its end.
    if (g_reader.S19_Image_Last == 0) {
        switch (family) {
            case Family::Hcs08: error_text = GetLngText(381) + path + GetLngText(382); break;
            case Family::Hcs08Dz128: error_text = GetLngText(510) + path + GetLngText(511); break;
            case Family::Hcs12: error_text = GetLngText(403) + path + GetLngText(404); break;
        }
        return 4;
    }
    if (family == Family::Hcs08Dz128 && !s2_seen) {
        error_text = GetLngText(512);
        return 4;
    }
    return 0;
}

}  // namespace

S19_Reader_State& S19_Reader() { return g_reader; }

void S19_Reader_Reset() { g_reader = S19_Reader_State{}; }

std::string Ignored_Range_Text(uint32_t start, uint32_t length, const std::string& allowed_text) {
    return GetLngText(447) + Hex_Upper(start) + "-" + Hex_Upper(start + length) + " " +
           allowed_text;
}

int16_t Read_S19_File_HCS08(const std::string& path, std::string& error_text) {
    return Read_Records(Family::Hcs08, path, error_text);
}

int16_t Read_S19_File_HCS08DZ128(const std::string& path, std::string& error_text) {
    return Read_Records(Family::Hcs08Dz128, path, error_text);
}

int16_t Read_S19_File_HCS12x(const std::string& path, std::string& error_text) {
    return Read_Records(Family::Hcs12, path, error_text);
}

int16_t Open_s19_File(std::string& path, std::string& error_text) {
    // An empty path is refused with error_text left unchanged.
    if (path.empty()) return 4;
    if (!FileExists(path)) {
        error_text = GetLngText(399) + path;
        return 4;
    }
    // A failure in the S0 sections passes its own result through, and no record reader runs.
    const int16_t s0_result = Read_S0_Sections(path, error_text);
    if (s0_result != 0) return s0_result;
    g_reader.S19_Uses_1080_13FF = 0;
    int16_t result = 4;
    switch (Flasher().Mcu_Type) {
        case kMcuHcs08: result = Read_S19_File_HCS08(path, error_text); break;
        case kMcuHcs12: result = Read_S19_File_HCS12x(path, error_text); break;
        case kMcuHcs08Dz128: result = Read_S19_File_HCS08DZ128(path, error_text); break;
        default:
            // Without a selected module there is no rule for what may be sent.
            error_text = "Mcu_Type " + std::to_string(Flasher().Mcu_Type) + GetLngText(472);
            return 4;
    }
    // S19_Current_File changes only on success, so after a failure it still names the last file
    // that was read.
    if (result == 0) g_reader.S19_Current_File = path;
    return result;
}

// Only Load_S19_File calls this here, after a successful read.
void Download_Start_State() {
    Run().FlasherMode = 5;
    Flasher().FlasherStepNo = 0;
    Console().ProgressStarted = 0;
}

int16_t Load_S19_File(const std::string& path, std::string& error_text) {
    std::string file = path;
    const int16_t result = Open_s19_File(file, error_text);
    if (result == 0) Download_Start_State();
    return result;
}
