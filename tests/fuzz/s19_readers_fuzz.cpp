// The three s19 readers against a small reference reading of the same bytes.
// Input: one byte choosing the module type, then the file.
// The reference decides on its own whether the file is taken, and where it
// is refused: a reader must refuse exactly what the reference refuses (at the
// same line, for a line's fault) and take everything else. What it takes:
// every line was an intact S-record, S5/S6 counts matched, no end record
// carried data, no line was longer than an S-record, no data record followed
// the end record, the image holds exactly the file's data records that lie
// inside the module's windows, byte for byte and in file order, the file gave
// the module at least one data byte, and the image ends as the module
// expects (HCS12: the count record with the right total, then the file's end
// record).

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "messages/messages.h"
#include "program_files/s19_records.h"
#include "support/writable_state.h"

namespace {

struct Range {
    uint32_t first;
    uint32_t last;
};

bool Inside(const std::vector<Range>& windows, int64_t first, int64_t last) {
    for (const Range& w : windows)
        if (first >= w.first && last <= static_cast<int64_t>(w.last)) return true;
    return false;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The record's bytes after its type, or false when the line is not an
// intact S-record.
bool Decode(const std::string& line, std::vector<uint8_t>& bytes) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4') return false;
    if (line.size() % 2 != 0) return false;
    bytes.clear();
    unsigned sum = 0;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = Hex(line[i]), lo = Hex(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        sum += bytes.back();
    }
    return bytes[0] + 1u == bytes.size() && (sum & 0xFF) == 0xFF;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

int Address_Bytes(char type) { return type == '1' ? 2 : type == '2' ? 3 : 4; }

uint32_t Address_Of(const S19_Record& rec) {
    uint32_t a = 0;
    for (int i = 0; i < Address_Bytes(static_cast<char>(rec[1])); ++i) a = (a << 8) | rec[3 + i];
    return a;
}

bool Kept_By(int16_t mcu, const S19_Record& rec) {
    const char type = static_cast<char>(rec[1]);
    const int64_t first = Address_Of(rec);
    const int64_t n = rec[2] - Address_Bytes(type) - 1;
    // The module judges a record without data by its first address.
    const int64_t last = n > 0 ? first + n - 1 : first;
    switch (mcu) {
        case kS19McuHcs08: return type == '1' && Inside({{0x1080, 0x13FF}, {0x1900, 0xBDFF}}, first, last);
        case kS19McuHcs12: return Inside({{0x4020, 0x7FFF}, {0xE08000, 0xFCBFFF}}, first, last);
        case kS19McuHcs08Dz128:
            // This bootloader places S1 data by its first address only and
            // takes S2 data on pages 0 and 4 to 7 at 8000h-BFFFh.
            if (type == '1') return Inside({{0x2180, 0x3BFF}, {0x4000, 0xA17F}, {0xBC00, 0xBFFF}}, first, first);
            if (type == '2') {
                const uint32_t page = static_cast<uint32_t>(first) >> 16, offset = first & 0xFFFF;
                return (page == 0 || (page >= 4 && page <= 7)) && offset >= 0x8000 && offset <= 0xBFFF;
            }
            return false;
    }
    return false;
}

bool Is_Data_Type(int16_t mcu, char t) {
    if (mcu == kS19McuHcs08) return t == '1';
    if (mcu == kS19McuHcs08Dz128) return t == '1' || t == '2';
    return t == '1' || t == '2' || t == '3';
}

// Record types a reader refuses the whole file for: S2/S3 for the HCS08,
// anything but S0, S1, S2, S5, S6, S8, S9 for the HCS08DZ128.
bool Foreign_Type(int16_t mcu, char t) {
    if (mcu == kS19McuHcs08) return t == '2' || t == '3';
    if (mcu == kS19McuHcs08Dz128) return !(t == '0' || t == '1' || t == '2' || t == '5' || t == '6' || t == '8' || t == '9');
    return false;
}

// Address bytes of a record that carries no data: S5, S9 2; S6 3; S7 4; an
// S8 has 2 or 3.
bool Right_Length_Without_Data(char t, size_t count) {
    switch (t) {
        case '5': case '9': return count == 3;
        case '6': return count == 4;
        case '7': return count == 5;
        case '8': return count == 3 || count == 4;
    }
    return true;
}

struct Reference {
    bool taken = false;
    // 1-based line of a line's refusal; 0 for the whole file.
    int64_t line = 0;
    std::string why;
    std::vector<S19_Record> kept;
    S19_Record end_record;
};

// The reference reading: every rule of the readers written out once more.
Reference Read_Reference(int16_t mcu, std::string_view file) {
    Reference ref;
    const auto refuse = [&](int64_t line, const std::string& why) {
        ref.taken = false;
        ref.line = line;
        ref.why = why;
        return ref;
    };
    if (mcu == 0) return refuse(0, "no reader for the type");
    bool end_seen = false, s2_seen = false;
    uint32_t data_lines = 0;
    int64_t data_bytes = 0;
    int64_t number = 0;
    for (const std::string& raw : Fuzz_Lines(file)) {
        ++number;
        // A line is never read beyond 1024 characters, line end not counted.
        if (raw.size() > 1024) return refuse(number, "line longer than 1024 characters");
        std::string cut = raw;
        const size_t eof = cut.find('\x1A');
        if (eof != std::string::npos) cut = cut.substr(0, eof);
        const std::string line = Trim(cut);
        if (!line.empty()) {
            if (line.size() > 514) return refuse(number, "line longer than an S-record");
            if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4')
                return refuse(number, "not an S-record type");
            const char t = line[1];
            if (Foreign_Type(mcu, t)) return refuse(number, "a type the module cannot take");
            const bool data_record = Is_Data_Type(mcu, t);
            if (data_record && end_seen) return refuse(number, "data record after the end record");
            std::vector<uint8_t> bytes;
            if (!Decode(line, bytes)) return refuse(number, "damaged line");
            const size_t count = bytes[0];
            if (data_record && count < static_cast<size_t>(Address_Bytes(t)) + 1)
                return refuse(number, "record shorter than its address");
            if (t != '0' && !data_record && !Right_Length_Without_Data(t, count))
                return refuse(number, "a record that must not carry data carries data");
            if (t == '5' || t == '6') {
                uint32_t value = 0;
                for (size_t i = 1; i < count; ++i) value = (value << 8) | bytes[i];
                if (value != data_lines) return refuse(number, "S5/S6 count does not match");
            }
            if ((t == '8' || t == '9') && !end_seen) {
                end_seen = true;
                ref.end_record = {'S', static_cast<uint8_t>(t)};
                ref.end_record.insert(ref.end_record.end(), bytes.begin(), bytes.end());
            }
            if (data_record) {
                ++data_lines;
                if (t == '2') s2_seen = true;
                S19_Record rec = {'S', static_cast<uint8_t>(t)};
                rec.insert(rec.end(), bytes.begin(), bytes.end());
                if (Kept_By(mcu, rec)) {
                    data_bytes += static_cast<int64_t>(count) - (Address_Bytes(t) + 1);
                    ref.kept.push_back(std::move(rec));
                }
            }
        }
        if (eof != std::string::npos) break;
    }
    if (mcu == kS19McuHcs12 && !s2_seen) return refuse(0, "HCS12 file without S2 line");
    if (!end_seen) return refuse(0, "no end record");
    if (data_bytes == 0) return refuse(0, "no data byte for the module");
    if (mcu == kS19McuHcs08Dz128 && !s2_seen) return refuse(0, "HCS08DZ128 file without S2 line");
    ref.taken = true;
    return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Messages_Reset();
    Messages_Writable().LngId = 2;
    Fuzz_Bytes in{data, size};
    static const int16_t kTypes[] = {kS19McuHcs08, kS19McuHcs12, kS19McuHcs08Dz128, 0};
    const int16_t mcu = kTypes[in.Byte() % 4];
    const std::string_view file = in.Rest();

    const S19_Read_Result r = Read_S19_Records_From_Bytes(mcu, file, "f.s19");
    FUZZ_CHECK(r.result == 0 || r.result == 4, "result " + std::to_string(r.result));
    const Reference ref = Read_Reference(mcu, file);
    if (!ref.taken) {
        FUZZ_CHECK(r.result == 4, "accepted a file the reference refuses (" + ref.why + ", line " +
                                      std::to_string(ref.line) + ")");
        FUZZ_CHECK(!r.error_text.empty(), "a refusal without its reason");
        FUZZ_CHECK(r.line == ref.line, "refused at line " + std::to_string(r.line) + ", the reference at line " +
                                           std::to_string(ref.line) + " (" + ref.why + ")");
        return 0;
    }
    FUZZ_CHECK(r.result == 0, "refused a file the reference takes: " + r.error_text);
    const std::vector<S19_Record>& expected = ref.kept;
    const S19_Record& end_record = ref.end_record;

    const size_t tail = mcu == kS19McuHcs12 ? 2 : 1;
    FUZZ_CHECK(r.image.size() == expected.size() + tail, "image holds " + std::to_string(r.image.size()) +
                                                             " records, the file " + std::to_string(expected.size()));
    FUZZ_CHECK(r.image_last == static_cast<int16_t>(r.image.size() - 1), "end record index");
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(r.image[i] == expected[i], "record " + std::to_string(i) + " differs from the file");
        FUZZ_CHECK(Kept_By(mcu, r.image[i]), "a kept record lies outside the windows");
    }
    bool in_1080 = false;
    for (const S19_Record& rec : expected)
        if (mcu == kS19McuHcs08 && rec[2] > 3 && Address_Of(rec) >= 0x1080 && Address_Of(rec) + rec[2] - 4 <= 0x13FF)
            in_1080 = true;
    FUZZ_CHECK(r.uses_1080_13ff == (in_1080 ? 1 : 0), "1080h-13FFh flag");

    if (mcu == kS19McuHcs12) {
        // The count record: S1, 9 bytes, address 4000h, the total of records
        // sent (itself and the end record included), zeros, its checksum.
        const S19_Record& count = r.image[r.image.size() - 2];
        const size_t total = r.image.size();
        FUZZ_CHECK(count.size() == 12 && count[0] == 'S' && count[1] == '1' && count[2] == 9 && count[3] == 0x40 &&
                       count[4] == 0 && count[5] == ((total >> 8) & 0xFF) && count[6] == (total & 0xFF),
                   "count record");
        unsigned sum = 0;
        for (size_t i = 2; i < count.size(); ++i) sum += count[i];
        FUZZ_CHECK((sum & 0xFF) == 0xFF, "count record checksum");
        FUZZ_CHECK(r.image.back() == end_record, "HCS12 end record is not the file's");
    } else {
        FUZZ_CHECK(r.image.back() == S19_Record({'S', '9', '0', '0'}), "end record");
    }
    return 0;
}
