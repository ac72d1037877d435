#include "program_files/s19_records.h"

#include <functional>
#include <span>

#include "common/text.h"
#include "messages/messages.h"
#include "program_files/hex_digits.h"
#include "program_files/text_lines.h"

namespace {

enum class Family { Hcs08, Hcs08Dz128, Hcs12 };

struct Window {
    uint32_t first;
    uint32_t last;
};

// The flash areas a download may write; everything else on the module (the
// bootloader itself, registers, RAM, vectors) must never be touched.
constexpr Window kHcs08Windows[] = {{0x1080, 0x13FF}, {0x1900, 0xBDFF}};
constexpr Window kHcs12Windows[] = {{0x4020, 0x7FFF}, {0xE08000, 0xFCBFFF}};
constexpr Window kDz128S1Windows[] = {{0x2180, 0x3BFF}, {0x4000, 0xA17F}, {0xBC00, 0xBFFF}};

std::string Windows_Text(std::span<const Window> windows) {
    std::string text;
    for (const Window& w : windows) {
        if (!text.empty()) text += ", ";
        text += Hex_Upper(w.first) + " - " + Hex_Upper(w.last);
    }
    return text;
}

std::string Allowed_Text(Family family) {
    switch (family) {
        case Family::Hcs08: return GetLngText(449) + Windows_Text(kHcs08Windows) + "]";
        case Family::Hcs08Dz128: return GetLngText(505);
        case Family::Hcs12: return GetLngText(452) + Windows_Text(kHcs12Windows) + "]";
    }
    return {};
}

enum class Line_Kind { Header, Data, Count, End, Skip_End, Incompatible };

struct Line_Class {
    Line_Kind kind = Line_Kind::Header;
    // Address bytes the record must at least have.
    int address_bytes = 0;
    // Address bytes beyond which an S5-S9 record would carry data.
    int max_address_bytes = 0;
};

// The S-record types; S4 is not one.
bool Is_Record_Type(std::string_view type) {
    return type.size() == 2 && type[0] == 'S' && type[1] >= '0' && type[1] <= '9' && type[1] != '4';
}

Line_Class Classify(Family family, std::string_view type) {
    // A header's address is never used: an S0 line with fewer than two
    // address bytes ("S001FE") is taken, as the S0 sections take it.
    if (type == "S0") return {Line_Kind::Header, 0, 0};
    if (type == "S5") return {Line_Kind::Count, 2, 2};
    if (type == "S6") return {Line_Kind::Count, 3, 3};
    // The end record's address is never used. S8 is read with the address
    // width of S9, so both the 2-byte form and the usual 3-byte form
    // (a count of 03 or 04) are taken.
    if (type == "S8") return {Line_Kind::End, 2, 3};
    if (type == "S9") return {Line_Kind::End, 2, 2};
    switch (family) {
        case Family::Hcs08:
            if (type == "S1") return {Line_Kind::Data, 2, 0};
            if (type == "S2" || type == "S3") return {Line_Kind::Incompatible, 0, 0};
            return {Line_Kind::Skip_End, 4, 4};
        case Family::Hcs08Dz128:
            if (type == "S1") return {Line_Kind::Data, 2, 0};
            if (type == "S2") return {Line_Kind::Data, 3, 0};
            return {Line_Kind::Incompatible, 0, 0};
        case Family::Hcs12:
            if (type == "S1") return {Line_Kind::Data, 2, 0};
            if (type == "S2") return {Line_Kind::Data, 3, 0};
            if (type == "S3") return {Line_Kind::Data, 4, 0};
            return {Line_Kind::Skip_End, 4, 4};
    }
    return {};
}

// A byte of the file as the messages show it: printable ASCII as it is,
// anything else (a NUL, a control character, a byte of a foreign code page)
// as <XX>, so that the message stays one line of valid text.
std::string Shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(c);
        } else {
            out += "<" + std::string(b < 0x10 ? "0" : "") + Hex_Upper(b) + ">";
        }
    }
    return out;
}

struct Parsed_Record {
    S19_Record bytes;
    uint32_t first = 0;
    // Last address covered; below first for a record without data bytes.
    int64_t last = 0;
    int64_t data_bytes = 0;
    // The last address as the module's window test takes it: a record
    // without data bytes still occupies its first address there, so it is
    // judged by where it starts.
    int64_t Window_Last() const { return data_bytes > 0 ? last : static_cast<int64_t>(first); }
};

enum class Parse_Fault { None, Short, Odd, Not_Hex, Count, Checksum };

struct Parse_Outcome {
    Parse_Fault fault = Parse_Fault::None;
    // The message detail: the offending pair, or the count against the length.
    std::string reason;
};

// A record is taken only when it is an intact S-record: hex digit pairs from
// the count to the checksum, a count byte that matches them and leaves room
// for the address, and a checksum that makes the sum FFh. A damaged line
// would otherwise reach the module, or a damaged address would silently drop
// a record from the image.
Parse_Outcome Parse_Record(std::string_view line, int address_bytes, Parsed_Record& rec) {
    if (line.size() < 4) return {Parse_Fault::Short, GetLngText(474)};
    const std::string_view body = line.substr(2);
    if (body.size() % 2 != 0) return {Parse_Fault::Odd, GetLngText(473)};
    rec.bytes.clear();
    rec.bytes.reserve(2 + body.size() / 2);
    rec.bytes.push_back(static_cast<uint8_t>(line[0]));
    rec.bytes.push_back(static_cast<uint8_t>(line[1]));
    uint32_t sum = 0;
    for (size_t i = 0; i < body.size(); i += 2) {
        const std::string_view pair = body.substr(i, 2);
        if (!All_Hex(pair)) return {Parse_Fault::Not_Hex, GetLngText(363) + "&H" + Shown(pair)};
        const uint8_t byte = static_cast<uint8_t>(Hex_Leading_Value(pair));
        sum += byte;
        rec.bytes.push_back(byte);
    }
    const size_t pairs = body.size() / 2;
    const size_t count = rec.bytes[2];
    if (pairs != count + 1) {
        return {Parse_Fault::Count,
                GetLngText(361) + std::to_string(count) + ", Ist=" + std::to_string(pairs - 1)};
    }
    if (count < static_cast<size_t>(address_bytes) + 1) return {Parse_Fault::Short, GetLngText(474)};
    if ((sum & 0xFFu) != 0xFFu) return {Parse_Fault::Checksum, {}};
    uint32_t address = 0;
    for (int i = 0; i < address_bytes; ++i) address = (address << 8) | rec.bytes[3 + static_cast<size_t>(i)];
    rec.data_bytes = static_cast<int64_t>(count) - (address_bytes + 1);
    rec.first = address;
    rec.last = static_cast<int64_t>(address) + rec.data_bytes - 1;
    return {};
}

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
                const uint32_t page = (first >> 16) & 0xFF;
                const uint32_t offset = first & 0xFFFF;
                const bool page_ok = page == 0 || (page >= 4 && page <= 7);
                return page_ok && offset >= 0x8000 && offset <= 0xBFFF;
            }
    }
    return false;
}

struct Ignored_Run {
    bool active = false;
    uint32_t first = 0;
    int64_t last = 0;
};

// Where the warnings go: to the caller's sink as each run ends, so that a
// file of countless ignored runs holds none of them; kept in the result
// without a sink.
struct Warnings_Out {
    const S19_Warning_Sink& sink;
    std::vector<std::string>& kept;
    void Put(std::string text) const {
        if (sink) {
            sink(text);
        } else {
            kept.push_back(std::move(text));
        }
    }
};

void Report_Run(Ignored_Run& run, const std::string& allowed, const Warnings_Out& warnings) {
    if (!run.active) return;
    const int64_t length = run.last - static_cast<int64_t>(run.first);
    warnings.Put(Ignored_Range_Text(run.first, static_cast<uint32_t>(length), allowed));
    run.active = false;
}

void Note_Ignored(Ignored_Run& run, const Parsed_Record& rec, const std::string& allowed,
                  const Warnings_Out& warnings) {
    if (run.active && static_cast<int64_t>(rec.first) == run.last + 1) {
        run.last = rec.Window_Last();
        return;
    }
    Report_Run(run, allowed, warnings);
    run = {true, rec.first, rec.Window_Last()};
}

S19_Record Count_Record(int32_t total) {
    S19_Record rec = {'S', '1', 0x09, 0x40, 0x00, static_cast<uint8_t>((total >> 8) & 0xFF),
                      static_cast<uint8_t>(total & 0xFF), 0x00, 0x00, 0x00, 0x00};
    uint32_t sum = 0;
    for (size_t i = 2; i < rec.size(); ++i) sum += rec[i];
    rec.push_back(static_cast<uint8_t>(~sum & 0xFFu));
    return rec;
}

enum class Stop { None, Incompatible, Bad_Line, Checksum, Unreadable, Overflow };

std::string Checksum_Text(Family family, int64_t line) {
    const std::string n = std::to_string(line);
    switch (family) {
        case Family::Hcs08: return GetLngText(377) + n + GetLngText(378);
        case Family::Hcs08Dz128: return GetLngText(506) + n + GetLngText(507);
        case Family::Hcs12: return GetLngText(400) + n + GetLngText(401);
    }
    return {};
}

// Blanks and tabs around a record are not part of it.
std::string_view Trim_Record(std::string_view line) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    return line.substr(b, e - b);
}

S19_Read_Result Read_Lines(Family family, Text_Lines& file, const std::string& name,
                           const S19_Warning_Sink& on_warning) {
    S19_Read_Result out;
    const Warnings_Out warnings{on_warning, out.warnings};
    const std::string allowed = Allowed_Text(family);
    std::vector<S19_Record>& image = out.image;
    file.max_length = kS19MaxRawLineLength;

    Stop stop = Stop::None;
    std::string reason;
    bool s2_seen = false;
    // Data bytes of the kept records: records without data are kept (the
    // module takes them) but do not make a file worth an erase.
    int64_t kept_data_bytes = 0;
    bool end_seen = false;
    uint32_t data_lines = 0;
    Ignored_Run run;
    if (file.in == nullptr) stop = Stop::Unreadable;

    std::string raw;
    bool end_of_file = false;
    while (stop == Stop::None && !end_of_file && Text_Lines_Next(file, raw)) {
        std::string_view line = raw;
        // An end-of-file character ends the text; old editors put one after
        // the last line.
        const size_t eof_mark = line.find('\x1A');
        if (eof_mark != std::string_view::npos) {
            line = line.substr(0, eof_mark);
            end_of_file = true;
        }
        line = Trim_Record(line);
        if (line.empty()) continue;
        if (line.size() > kS19MaxLineLength) {
            stop = Stop::Bad_Line;
            reason = GetLngText(1031);
            break;
        }
        const std::string_view type = line.substr(0, 2);
        if (!Is_Record_Type(type)) {
            stop = Stop::Bad_Line;
            reason = "Record_Type " + Shown(type) + GetLngText(472);
            break;
        }
        const Line_Class cls = Classify(family, type);
        if (cls.kind == Line_Kind::Incompatible) {
            stop = Stop::Incompatible;
            break;
        }
        if (cls.kind == Line_Kind::Data && end_seen) {
            stop = Stop::Bad_Line;
            reason = GetLngText(1034);
            break;
        }
        Parsed_Record rec;
        const Parse_Outcome parsed = Parse_Record(line, cls.address_bytes, rec);
        if (parsed.fault == Parse_Fault::Checksum) {
            stop = Stop::Checksum;
            break;
        }
        if (parsed.fault != Parse_Fault::None) {
            stop = Stop::Bad_Line;
            reason = parsed.reason;
            break;
        }
        if (cls.kind == Line_Kind::Header) continue;
        if (cls.kind != Line_Kind::Data && rec.data_bytes > cls.max_address_bytes - cls.address_bytes) {
            stop = Stop::Bad_Line;
            reason = "Record_Type " + std::string(type) + GetLngText(1032);
            break;
        }
        if (cls.kind == Line_Kind::Count) {
            // The count sits where the other records have their address.
            if (rec.first != data_lines) {
                stop = Stop::Bad_Line;
                reason = GetLngText(1033) + std::to_string(rec.first) + ", Ist=" + std::to_string(data_lines);
                break;
            }
            continue;
        }
        if (cls.kind == Line_Kind::Skip_End) continue;
        if (cls.kind == Line_Kind::End) {
            if (end_seen) continue;
            end_seen = true;
            Report_Run(run, allowed, warnings);
            if (family == Family::Hcs12) {
                if (image.size() + 1 > static_cast<size_t>(kS19ImageMaxIndex)) {
                    stop = Stop::Overflow;
                    break;
                }
                // The count record carries the total, which includes itself
                // and the end record that follows it.
                image.push_back(Count_Record(static_cast<int32_t>(image.size()) + 2));
                image.push_back(std::move(rec.bytes));
                out.image_last = static_cast<int16_t>(image.size() - 1);
            } else if (kept_data_bytes > 0) {
                if (image.size() > static_cast<size_t>(kS19ImageMaxIndex)) {
                    stop = Stop::Overflow;
                    break;
                }
                // The module expects an end record without an entry address.
                image.push_back({'S', '9', '0', '0'});
                out.image_last = static_cast<int16_t>(image.size() - 1);
            }
            continue;
        }
        ++data_lines;
        if (type == "S2") s2_seen = true;
        if (!Passes_Window(family, type, rec.first, rec.Window_Last())) {
            Note_Ignored(run, rec, allowed, warnings);
            continue;
        }
        Report_Run(run, allowed, warnings);
        if (image.size() >= static_cast<size_t>(kS19ImageMaxIndex)) {
            stop = Stop::Overflow;
            break;
        }
        if (family == Family::Hcs08 && rec.data_bytes > 0 && rec.first >= 0x1080 && rec.last <= 0x13FF) {
            out.uses_1080_13ff = 1;
        }
        image.push_back(std::move(rec.bytes));
        kept_data_bytes += rec.data_bytes;
    }
    if (stop == Stop::None && file.too_long) {
        stop = Stop::Bad_Line;
        reason = GetLngText(1031);
    }
    if (stop == Stop::None && file.read_error) stop = Stop::Unreadable;
    Report_Run(run, allowed, warnings);

    out.result = 4;
    if (stop != Stop::None && stop != Stop::Unreadable) out.line = file.line_number;
    switch (stop) {
        case Stop::None: break;
        case Stop::Unreadable:
            out.error_text = GetLngText(381) + name + ": " + Text_Lines_Failure_Text(file);
            out.box_failure = true;
            return out;
        case Stop::Overflow:
            out.error_text = S19_Line_Text(name, file.line_number, GetLngText(1036));
            out.box_failure = true;
            return out;
        case Stop::Incompatible:
            out.error_text = family == Family::Hcs08 ? GetLngText(379) + name + GetLngText(380)
                                                     : GetLngText(508) + name + GetLngText(509);
            return out;
        case Stop::Bad_Line:
            out.error_text = S19_Line_Text(name, file.line_number, reason);
            return out;
        case Stop::Checksum:
            out.error_text = Checksum_Text(family, file.line_number);
            return out;
    }
    // An HCS12 image always holds its count and end records, so only the
    // data tells whether anything of the file would reach the module. With
    // no data byte inside the windows the module would be erased and given
    // nothing of the file: refused like a file without S2 lines.
    if (family == Family::Hcs12 && (!s2_seen || (end_seen && kept_data_bytes == 0))) {
        out.error_text = GetLngText(402) + name + GetLngText(414);
        return out;
    }
    if (out.image_last == 0) {
        switch (family) {
            case Family::Hcs08: out.error_text = GetLngText(381) + name + GetLngText(382); break;
            case Family::Hcs08Dz128: out.error_text = GetLngText(510) + name + GetLngText(511); break;
            case Family::Hcs12: out.error_text = GetLngText(403) + name + GetLngText(404); break;
        }
        return out;
    }
    if (family == Family::Hcs08Dz128 && !s2_seen) {
        out.error_text = GetLngText(512);
        return out;
    }
    out.result = 0;
    return out;
}

bool Family_Of(int16_t mcu_type, Family& family) {
    switch (mcu_type) {
        case kS19McuHcs08: family = Family::Hcs08; return true;
        case kS19McuHcs12: family = Family::Hcs12; return true;
        case kS19McuHcs08Dz128: family = Family::Hcs08Dz128; return true;
        default: return false;
    }
}

S19_Read_Result No_Reader(int16_t mcu_type) {
    // Without a known module type there is no rule for what may be sent.
    S19_Read_Result out;
    out.result = 4;
    out.error_text = "Mcu_Type " + std::to_string(mcu_type) + GetLngText(472);
    return out;
}

}  // namespace

std::string Ignored_Range_Text(uint32_t start, uint32_t length, const std::string& allowed_text) {
    return GetLngText(447) + Hex_Upper(start) + "-" + Hex_Upper(start + length) + " " +
           allowed_text;
}

S19_Read_Result Read_S19_Records(int16_t mcu_type, const std::string& path,
                                 const S19_Warning_Sink& on_warning) {
    Family family;
    if (!Family_Of(mcu_type, family)) return No_Reader(mcu_type);
    Text_Lines file;
    Text_Lines_Open(file, path);
    return Read_Lines(family, file, path, on_warning);
}

S19_Read_Result Read_S19_Records_From_Bytes(int16_t mcu_type, std::string_view bytes,
                                            const std::string& name, const S19_Warning_Sink& on_warning) {
    Family family;
    if (!Family_Of(mcu_type, family)) return No_Reader(mcu_type);
    Text_Lines file;
    Text_Lines_Open_Bytes(file, bytes);
    return Read_Lines(family, file, name, on_warning);
}

namespace {

S19_Program Program_Of(S0_Sections_Result s0, const std::function<S19_Read_Result()>& read) {
    S19_Program p;
    p.s0 = std::move(s0);
    if (p.s0.result != 0) {
        p.result = p.s0.result;
        p.error_text = p.s0.error_text;
        return p;
    }
    p.records = read();
    p.result = p.records.result;
    p.error_text = p.records.error_text;
    return p;
}

}  // namespace

S19_Program Read_S19_Program(int16_t mcu_type, const std::string& path, const S19_Warning_Sink& on_warning) {
    return Program_Of(Read_S0_Sections_Of(path), [&] { return Read_S19_Records(mcu_type, path, on_warning); });
}

S19_Program Read_S19_Program_From_Bytes(int16_t mcu_type, std::string_view bytes,
                                        const std::string& name, const S19_Warning_Sink& on_warning) {
    return Program_Of(Read_S0_Sections_Of_Bytes(bytes, name),
                      [&] { return Read_S19_Records_From_Bytes(mcu_type, bytes, name, on_warning); });
}

std::string S19_Windows_Text(int16_t mcu_type) {
    switch (mcu_type) {
        case kS19McuHcs08: return Windows_Text(kHcs08Windows);
        case kS19McuHcs12: return Windows_Text(kHcs12Windows);
        // S2 records: the module's pages 0 and 4 to 7, offsets 8000-BFFF.
        case kS19McuHcs08Dz128:
            return "S1 " + Windows_Text(kDz128S1Windows) + "; S2 PAGE 0,4,5,6,7 8000 - BFFF";
        default: return "";
    }
}
