#include "program_files/s19_records.h"

#include <functional>
#include <optional>
#include <span>

#include "common/text.h"
#include "messages/messages.h"
#include "program_files/hex_digits.h"
#include "program_files/text_lines.h"

namespace {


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


// The record types every family reads alike; false for the types whose
// meaning is the family's own (S1-S3, S7).
bool Common_Class(std::string_view type, Line_Class& cls) {
    // A header's address is never used: an S0 line with fewer than two
    // address bytes ("S001FE") is taken, as the S0 sections take it.
    if (type == "S0") cls = {Line_Kind::Header, 0, 0};
    else if (type == "S5") cls = {Line_Kind::Count, 2, 2};
    else if (type == "S6") cls = {Line_Kind::Count, 3, 3};
    // The end record's address is never used. S8 is read with the address
    // width of S9, so both the 2-byte form and the usual 3-byte form
    // (a count of 03 or 04) are taken.
    else if (type == "S8") cls = {Line_Kind::End, 2, 3};
    else if (type == "S9") cls = {Line_Kind::End, 2, 2};
    else return false;
    return true;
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
                GetLngText(361) + std::to_string(count) + GetLngText(1232) + std::to_string(pairs - 1)};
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

// Blanks and tabs around a record are not part of it.
std::string_view Trim_Record(std::string_view line) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    return line.substr(b, e - b);
}


enum class Stop { None, Incompatible, Bad_Line, Checksum, Unreadable, Overflow };

// What the reading has gathered so far, and what stopped it.
struct Read_State {
    S19_Read_Result out;
    Stop stop = Stop::None;
    // The detail of a Bad_Line stop.
    std::string reason;
    bool s2_seen = false;
    // Data bytes of the kept records: records without data are kept (the
    // module takes them) but do not make a file worth an erase.
    int64_t kept_data_bytes = 0;
    bool end_seen = false;
    uint32_t data_lines = 0;
    Ignored_Run run;
};

// A message around a piece of the file (its name, a line number):
// GetLngText(before) + piece + GetLngText(after).
struct Message_Pair {
    int16_t before = 0;
    int16_t after = 0;
};

std::string Around(Message_Pair m, const std::string& piece) {
    return GetLngText(m.before) + piece + GetLngText(m.after);
}

// One family's rules: the record types it takes beyond the common ones, the
// windows it programs, how its image ends and its own refusals.
struct Family_Rules {
    Line_Class (*classify)(std::string_view type);
    bool (*passes_window)(std::string_view type, uint32_t first, int64_t last);
    // The windows as the warning about ignored data names them.
    std::string (*allowed_text)();
    // Around the line number.
    Message_Pair checksum;
    // Around the file's name: a record type the family refuses.
    Message_Pair incompatible;
    // The image always holds the end record, after a count record that
    // carries the total; otherwise a plain end record follows kept data.
    bool end_with_count_record;
    // Whether the image tells that it writes 1080h-13FFh.
    bool notes_1080_13ff;
    // The refusal of a whole file that was read to its end, if any.
    std::optional<std::string> (*whole_file_refusal)(const Read_State& st, const std::string& name);
};

constexpr Family_Rules kHcs08Rules = {
    .classify = [](std::string_view type) -> Line_Class {
        if (type == "S1") return {Line_Kind::Data, 2, 0};
        if (type == "S2" || type == "S3") return {Line_Kind::Incompatible, 0, 0};
        return {Line_Kind::Skip_End, 4, 4};
    },
    .passes_window = [](std::string_view, uint32_t first, int64_t last) {
        return In_Windows(kHcs08Windows, first, last);
    },
    .allowed_text = [] { return GetLngText(449) + Windows_Text(kHcs08Windows) + "]"; },
    .checksum = {377, 378},
    .incompatible = {379, 380},
    .end_with_count_record = false,
    .notes_1080_13ff = true,
    .whole_file_refusal = [](const Read_State& st, const std::string& name) -> std::optional<std::string> {
        if (st.out.image_last == 0) return Around({381, 382}, name);
        return std::nullopt;
    },
};

constexpr Family_Rules kHcs08Dz128Rules = {
    .classify = [](std::string_view type) -> Line_Class {
        if (type == "S1") return {Line_Kind::Data, 2, 0};
        if (type == "S2") return {Line_Kind::Data, 3, 0};
        return {Line_Kind::Incompatible, 0, 0};
    },
    .passes_window = [](std::string_view type, uint32_t first, int64_t) {
        // The module pages S1 data itself; only where a record starts
        // matters to it.
        if (type == "S1") {
            for (const Window& w : kDz128S1Windows) {
                if (first >= w.first && first <= w.last) return true;
            }
            return false;
        }
        const uint32_t page = (first >> 16) & 0xFF;
        const uint32_t offset = first & 0xFFFF;
        const bool page_ok = page == 0 || (page >= 4 && page <= 7);
        return page_ok && offset >= 0x8000 && offset <= 0xBFFF;
    },
    .allowed_text = [] { return GetLngText(505); },
    .checksum = {506, 507},
    .incompatible = {508, 509},
    .end_with_count_record = false,
    .notes_1080_13ff = false,
    .whole_file_refusal = [](const Read_State& st, const std::string& name) -> std::optional<std::string> {
        if (st.out.image_last == 0) return Around({510, 511}, name);
        if (!st.s2_seen) return GetLngText(512);
        return std::nullopt;
    },
};

constexpr Family_Rules kHcs12Rules = {
    .classify = [](std::string_view type) -> Line_Class {
        if (type == "S1") return {Line_Kind::Data, 2, 0};
        if (type == "S2") return {Line_Kind::Data, 3, 0};
        if (type == "S3") return {Line_Kind::Data, 4, 0};
        return {Line_Kind::Skip_End, 4, 4};
    },
    .passes_window = [](std::string_view, uint32_t first, int64_t last) {
        return In_Windows(kHcs12Windows, first, last);
    },
    .allowed_text = [] { return GetLngText(452) + Windows_Text(kHcs12Windows) + "]"; },
    .checksum = {400, 401},
    // Every record type is read, so none is refused as incompatible.
    .incompatible = {},
    .end_with_count_record = true,
    .notes_1080_13ff = false,
    .whole_file_refusal = [](const Read_State& st, const std::string& name) -> std::optional<std::string> {
        // An HCS12 image always holds its count and end records, so only the
        // data tells whether anything of the file would reach the module.
        // With no data byte inside the windows the module would be erased
        // and given nothing of the file: refused like a file without S2
        // lines.
        if (!st.s2_seen || (st.end_seen && st.kept_data_bytes == 0)) return Around({402, 414}, name);
        if (st.out.image_last == 0) return Around({403, 404}, name);
        return std::nullopt;
    },
};

Line_Class Classify(const Family_Rules& rules, std::string_view type) {
    Line_Class cls;
    if (Common_Class(type, cls)) return cls;
    return rules.classify(type);
}

// The tokenizer: the file's records one by one, without the blanks and
// tabs around them; blank lines are skipped, and an end-of-file character
// ends the text (old editors put one after the last line).
struct Record_Lines {
    Text_Lines& file;
    std::string raw;
    bool end_of_file = false;

    bool Next(std::string_view& line) {
        while (!end_of_file && Text_Lines_Next(file, raw)) {
            line = raw;
            const size_t eof_mark = line.find('\x1A');
            if (eof_mark != std::string_view::npos) {
                line = line.substr(0, eof_mark);
                end_of_file = true;
            }
            line = Trim_Record(line);
            if (!line.empty()) return true;
        }
        return false;
    }
};

bool Refuse_Line(Read_State& st, std::string reason) {
    st.stop = Stop::Bad_Line;
    st.reason = std::move(reason);
    return false;
}

struct Record_Line {
    std::string_view type;
    Line_Class cls;
    Parsed_Record rec;
};

// Every line must be an intact S-record of a type the family reads; false
// with the stop set otherwise.
bool Read_Record(const Family_Rules& rules, std::string_view line, Read_State& st, Record_Line& r) {
    if (line.size() > kS19MaxLineLength) return Refuse_Line(st, GetLngText(1031));
    r.type = line.substr(0, 2);
    if (!Is_Record_Type(r.type)) return Refuse_Line(st, "Record_Type " + Shown(r.type) + GetLngText(472));
    r.cls = Classify(rules, r.type);
    if (r.cls.kind == Line_Kind::Incompatible) {
        st.stop = Stop::Incompatible;
        return false;
    }
    if (r.cls.kind == Line_Kind::Data && st.end_seen) return Refuse_Line(st, GetLngText(1034));
    const Parse_Outcome parsed = Parse_Record(line, r.cls.address_bytes, r.rec);
    if (parsed.fault == Parse_Fault::Checksum) {
        st.stop = Stop::Checksum;
        return false;
    }
    if (parsed.fault != Parse_Fault::None) return Refuse_Line(st, parsed.reason);
    const bool carries_no_data = r.cls.kind != Line_Kind::Header && r.cls.kind != Line_Kind::Data;
    if (carries_no_data && r.rec.data_bytes > r.cls.max_address_bytes - r.cls.address_bytes) {
        return Refuse_Line(st, "Record_Type " + std::string(r.type) + GetLngText(1032));
    }
    return true;
}

void Take_Count(const Record_Line& r, Read_State& st) {
    // The count sits where the other records have their address.
    if (r.rec.first != st.data_lines) {
        Refuse_Line(st, GetLngText(1033) + std::to_string(r.rec.first) + GetLngText(1232) +
                            std::to_string(st.data_lines));
    }
}

void Take_End(const Family_Rules& rules, Record_Line& r, Read_State& st, const std::string& allowed,
              const Warnings_Out& warnings) {
    if (st.end_seen) return;
    st.end_seen = true;
    Report_Run(st.run, allowed, warnings);
    std::vector<S19_Record>& image = st.out.image;
    if (rules.end_with_count_record) {
        if (image.size() + 1 > static_cast<size_t>(kS19ImageMaxIndex)) {
            st.stop = Stop::Overflow;
            return;
        }
        // The count record carries the total, which includes itself and
        // the end record that follows it.
        image.push_back(Count_Record(static_cast<int32_t>(image.size()) + 2));
        image.push_back(std::move(r.rec.bytes));
        st.out.image_last = static_cast<int16_t>(image.size() - 1);
    } else if (st.kept_data_bytes > 0) {
        if (image.size() > static_cast<size_t>(kS19ImageMaxIndex)) {
            st.stop = Stop::Overflow;
            return;
        }
        // The module expects an end record without an entry address.
        image.push_back({'S', '9', '0', '0'});
        st.out.image_last = static_cast<int16_t>(image.size() - 1);
    }
}

void Take_Data(const Family_Rules& rules, Record_Line& r, Read_State& st, const std::string& allowed,
               const Warnings_Out& warnings) {
    ++st.data_lines;
    if (r.type == "S2") st.s2_seen = true;
    const Parsed_Record& rec = r.rec;
    if (!rules.passes_window(r.type, rec.first, rec.Window_Last())) {
        Note_Ignored(st.run, rec, allowed, warnings);
        return;
    }
    Report_Run(st.run, allowed, warnings);
    if (st.out.image.size() >= static_cast<size_t>(kS19ImageMaxIndex)) {
        st.stop = Stop::Overflow;
        return;
    }
    if (rules.notes_1080_13ff && rec.data_bytes > 0 && rec.first >= 0x1080 && rec.last <= 0x13FF) {
        st.out.uses_1080_13ff = 1;
    }
    st.kept_data_bytes += rec.data_bytes;
    st.out.image.push_back(std::move(r.rec.bytes));
}


// Every refusal's text, in one place; none when the file is taken.
std::optional<std::string> Refusal_Text(const Family_Rules& rules, const Read_State& st, const Text_Lines& file,
                                        const std::string& name) {
    switch (st.stop) {
        case Stop::None: return rules.whole_file_refusal(st, name);
        case Stop::Unreadable: return GetLngText(381) + name + ": " + Text_Lines_Failure_Text(file);
        case Stop::Overflow: return S19_Line_Text(name, file.line_number, GetLngText(1036));
        case Stop::Incompatible: return Around(rules.incompatible, name);
        case Stop::Bad_Line: return S19_Line_Text(name, file.line_number, st.reason);
        case Stop::Checksum: return Around(rules.checksum, std::to_string(file.line_number));
    }
    return std::nullopt;
}

S19_Read_Result Read_Lines(const Family_Rules& rules, Text_Lines& file, const std::string& name,
                           const S19_Warning_Sink& on_warning) {
    Read_State st;
    const Warnings_Out warnings{on_warning, st.out.warnings};
    const std::string allowed = rules.allowed_text();
    file.max_length = kS19MaxRawLineLength;
    if (file.in == nullptr) st.stop = Stop::Unreadable;

    Record_Lines lines{file, {}, false};
    std::string_view line;
    while (st.stop == Stop::None && lines.Next(line)) {
        Record_Line r;
        if (!Read_Record(rules, line, st, r)) break;
        switch (r.cls.kind) {
            case Line_Kind::Header:
            case Line_Kind::Skip_End:
            case Line_Kind::Incompatible: break;
            case Line_Kind::Count: Take_Count(r, st); break;
            case Line_Kind::End: Take_End(rules, r, st, allowed, warnings); break;
            case Line_Kind::Data: Take_Data(rules, r, st, allowed, warnings); break;
        }
    }
    if (st.stop == Stop::None && file.too_long) Refuse_Line(st, GetLngText(1031));
    if (st.stop == Stop::None && file.read_error) st.stop = Stop::Unreadable;
    Report_Run(st.run, allowed, warnings);

    S19_Read_Result& out = st.out;
    if (st.stop != Stop::None && st.stop != Stop::Unreadable) out.line = file.line_number;
    out.box_failure = st.stop == Stop::Unreadable || st.stop == Stop::Overflow;
    const std::optional<std::string> refusal = Refusal_Text(rules, st, file, name);
    out.result = refusal ? kFileRefused : kFileReadOk;
    if (refusal) out.error_text = *refusal;
    return std::move(out);
}

const Family_Rules* Rules_Of(int16_t mcu_type) {
    switch (mcu_type) {
        case kS19McuHcs08: return &kHcs08Rules;
        case kS19McuHcs12: return &kHcs12Rules;
        case kS19McuHcs08Dz128: return &kHcs08Dz128Rules;
        default: return nullptr;
    }
}


S19_Read_Result No_Reader(int16_t mcu_type) {
    // Without a known module type there is no rule for what may be sent.
    S19_Read_Result out;
    out.result = kFileRefused;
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
    const Family_Rules* rules = Rules_Of(mcu_type);
    if (rules == nullptr) return No_Reader(mcu_type);
    Text_Lines file;
    Text_Lines_Open(file, path);
    return Read_Lines(*rules, file, path, on_warning);
}

S19_Read_Result Read_S19_Records_From_Bytes(int16_t mcu_type, std::string_view bytes,
                                            const std::string& name, const S19_Warning_Sink& on_warning) {
    const Family_Rules* rules = Rules_Of(mcu_type);
    if (rules == nullptr) return No_Reader(mcu_type);
    Text_Lines file;
    Text_Lines_Open_Bytes(file, bytes);
    return Read_Lines(*rules, file, name, on_warning);
}

namespace {

S19_Program Program_Of(S0_Sections_Result s0, const std::function<S19_Read_Result()>& read) {
    S19_Program p;
    p.s0 = std::move(s0);
    if (p.s0.result != kFileReadOk) {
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
