// The S0 sections and the script of an s19 file.
// Input: the file's bytes.
// - The S0 lines collected are exactly the lines the record readers take as
//   S0 records (blanks and tabs around them do not hide one), in order.
// - Every S0 line the decoder accepts is an intact S-record, and its text is
//   the record's non-zero address and data bytes as Latin-1 characters.
// - Reading from a path and from bytes give the same sections; every part,
//   drawing number and index taken comes from the file's check section.
// - A script read from the file holds only the pieces of its script
//   sections, in order.

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_support.h"
#include "program_files/s0_sections.h"
#include "script/script_reader.h"
#include "support/test_env.h"

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text of an intact S0 line; false for any other line. A header's
// address is never used, so an S0 line may carry fewer than its two address
// bytes: count and checksum alone ("S001FE") make an intact one.
bool Reference_Text(const std::string& line, std::string& text) {
    if (line.size() < 6 || line.size() % 2 != 0 || line.compare(0, 2, "S0") != 0) return false;
    std::vector<uint8_t> bytes;
    unsigned sum = 0;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = Hex(line[i]), lo = Hex(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        sum += bytes.back();
    }
    if (bytes[0] + 1u != bytes.size() || (sum & 0xFF) != 0xFF) return false;
    std::string latin1;
    for (size_t i = 1; i + 1 < bytes.size(); ++i)
        if (bytes[i] != 0) latin1.push_back(static_cast<char>(bytes[i]));
    text = Latin1_To_Utf8(latin1);
    return true;
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Test_Env env;
    env.Reset(2);
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string path = Fuzz_Write_File("f.s19", file);

    std::vector<std::string> expected;
    bool too_long = false;
    for (const std::string& raw : Fuzz_Lines(file)) {
        if (raw.size() > kS19MaxRawLineLength) {
            too_long = true;
            break;
        }
        const std::string line = Trim(raw);
        if (line.compare(0, 2, "S0") == 0) expected.push_back(Latin1_To_Utf8(line));
    }

    std::vector<std::string> lines;
    const int16_t lr = Read_S0_Lines_From_Bytes(file, path, lines);
    if (lr == 0) {
        FUZZ_CHECK(!too_long, "took a file with an overlong line");
        FUZZ_CHECK(lines.size() == expected.size(), "S0 lines: " + std::to_string(lines.size()) + " of " +
                                                         std::to_string(expected.size()));
        for (size_t i = 0; i < lines.size(); ++i)
            FUZZ_CHECK(Trim(lines[i]) == expected[i], "S0 line " + std::to_string(i) + " differs");
    } else {
        FUZZ_CHECK(lr == 4 && lines.size() == 1, "refusal form");
        FUZZ_CHECK(too_long || expected.empty(), "refused a file whose S0 lines could be read");
    }

    std::vector<std::string> texts;
    std::vector<std::string> script_texts;
    for (const std::string& line : lines) {
        if (lr != 0) break;
        std::string text;
        const int16_t dr = Decode_S0_Line(line, text, "S0");
        std::string ref;
        // The reference reads Latin-1 bytes; the collected lines are UTF-8.
        const bool ok = Reference_Text(Trim(Utf8_To_Latin1(line)), ref);
        // The checksum is compared as the upper-case text it is computed to:
        // a lower-case one may be refused, never a damaged line taken.
        const std::string sum = line.size() >= 2 ? line.substr(line.size() - 2) : line;
        const bool lower_sum = sum != To_Upper(sum);
        FUZZ_CHECK(dr != 0 || ok, "S0 line taken: " + line);
        FUZZ_CHECK(dr == 0 || !ok || lower_sum, "S0 line refused: " + line);
        if (dr != 0) continue;
        FUZZ_CHECK(text == ref, "S0 text differs: " + text + " / " + ref);
        texts.push_back(text);
        if (text.compare(0, kScriptMarker.size(), kScriptMarker) == 0)
            script_texts.push_back(text.substr(kScriptMarker.size()));
    }

    const S0_Sections_Result by_bytes = Read_S0_Sections_Of_Bytes(file, path);
    const S0_Sections_Result by_path = Read_S0_Sections_Of(path);
    FUZZ_CHECK(by_bytes.result == by_path.result && by_bytes.error_text == by_path.error_text,
               "path and bytes read differently");
    FUZZ_CHECK(by_bytes.sections.Allowed_Part_Numbers == by_path.sections.Allowed_Part_Numbers &&
                   by_bytes.sections.Allowed_Drawing_Numbers == by_path.sections.Allowed_Drawing_Numbers &&
                   by_bytes.sections.Allowed_Indexes == by_path.sections.Allowed_Indexes &&
                   by_bytes.sections.Program_Baud == by_path.sections.Program_Baud,
               "path and bytes give different sections");
    if (by_bytes.result == 0) {
        FUZZ_CHECK(lr == 0 && texts.size() == lines.size(), "sections taken from a file with a bad S0 line");
        const S0_Sections_State& s = by_bytes.sections;
        // A check section may span several records; they join without a
        // separator.
        std::string check;
        for (const std::string& t : texts)
            if (t.compare(0, kCheckMarker.size(), kCheckMarker) == 0) check += t.substr(kCheckMarker.size());
        for (const auto* list : {&s.Allowed_Part_Numbers, &s.Allowed_Drawing_Numbers, &s.Allowed_Indexes})
            for (const std::string& item : *list)
                FUZZ_CHECK(check.find(item) != std::string::npos, "check item not in the check section: " + item);
    } else {
        FUZZ_CHECK(by_bytes.result == 6 && !by_bytes.error_text.empty(), "sections refusal form");
    }

    std::string log;
    int16_t from_s19 = 0;
    const int16_t sr = Read_Script_File(path, log, from_s19);
    FUZZ_CHECK(sr == kScriptReadOk || sr == kScriptReadFailed || sr == kScriptReadEmpty, "script result");
    if (sr == kScriptReadOk) {
        FUZZ_CHECK(from_s19 == 1, "an s19 file read as a plain script");
        for (const Script_Line& line : Scripts().Table) {
            if (line.Command == kCmdDownload) continue;
            FUZZ_CHECK(Contains(script_texts, line.Text), "script line not from a script section: " + line.Text);
        }
    }
    return 0;
}
