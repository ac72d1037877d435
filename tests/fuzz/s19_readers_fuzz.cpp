// The three s19 readers against a small reference reading of the same bytes.
// Input: one byte choosing the module type, then the file.
// Whatever a reader accepts: every line of the file was an intact S-record,
// no data record follows the end record, the image holds exactly the file's
// data records that lie inside the module's windows, byte for byte and in
// file order, and ends as the module expects (HCS12: the count record with
// the right total, then the file's end record).

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "messages/messages.h"
#include "program_files/s19_records.h"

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
    const int64_t last = first + (rec[2] - Address_Bytes(type) - 1) - 1;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Messages_Reset();
    Messages().LngId = 2;
    Fuzz_Bytes in{data, size};
    static const int16_t kTypes[] = {kS19McuHcs08, kS19McuHcs12, kS19McuHcs08Dz128, 0};
    const int16_t mcu = kTypes[in.Byte() % 4];
    const std::string_view file = in.Rest();

    const S19_Read_Result r = Read_S19_Records_From_Bytes(mcu, file, "f.s19");
    FUZZ_CHECK(r.result == 0 || r.result == 4, "result " + std::to_string(r.result));
    if (r.result != 0) {
        FUZZ_CHECK(!r.error_text.empty(), "a refusal without its reason");
        return 0;
    }
    FUZZ_CHECK(mcu != 0, "a file read for an unknown module type");

    // The reference reading of the accepted file.
    std::string_view text = file;
    if (const size_t eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    std::vector<S19_Record> expected;
    S19_Record end_record;
    bool end_seen = false;
    for (const std::string& raw : Fuzz_Lines(text)) {
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        std::vector<uint8_t> bytes;
        FUZZ_CHECK(Decode(line, bytes), "accepted a damaged line: " + line);
        const char t = line[1];
        const bool data_record = t == '1' || t == '2' || t == '3';
        FUZZ_CHECK(!(end_seen && data_record), "accepted a data record after the end record: " + line);
        FUZZ_CHECK(!data_record || Is_Data_Type(mcu, t), "accepted a record type the module cannot take: " + line);
        S19_Record rec = {'S', static_cast<uint8_t>(t)};
        rec.insert(rec.end(), bytes.begin(), bytes.end());
        if (data_record) {
            FUZZ_CHECK(bytes[0] >= Address_Bytes(t) + 1, "accepted a record shorter than its address");
            if (Kept_By(mcu, rec)) expected.push_back(rec);
        } else if ((t == '8' || t == '9') && !end_seen) {
            end_seen = true;
            end_record = rec;
        }
    }
    FUZZ_CHECK(end_seen, "accepted a file without an end record");
    FUZZ_CHECK(!expected.empty() || mcu == kS19McuHcs12, "accepted a file without data for the module");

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
        if (mcu == kS19McuHcs08 && Address_Of(rec) >= 0x1080 && Address_Of(rec) + rec[2] - 4 <= 0x13FF) in_1080 = true;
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
