// The script reader. Input: one byte of options (bit 0: a UTF-8 byte-order
// mark before the text), then the script's bytes, UTF-8 or code page 1252 or
// anything else.
// An accepted script's lines written out again as UTF-8, and as the 8-bit
// code page the reader takes for text that is not UTF-8 (1252, a superset of
// Latin-1's printable characters) where that spelling is unambiguous, read
// back to the same table: the reader keeps every line and reads each the
// same way whatever its encoding.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_support.h"
#include "script/script_reader.h"
#include "support/test_env.h"

namespace {

bool Same_Line(const Script_Line& a, const Script_Line& b) {
    return a.Text == b.Text && a.Command_Text == b.Command_Text && a.Command == b.Command &&
           a.Param1 == b.Param1 && a.Param2 == b.Param2 && a.Param3 == b.Param3 && a.Frame.ID == b.Frame.ID &&
           a.Frame.MSGTYPE == b.Frame.MSGTYPE && a.Frame.LEN == b.Frame.LEN &&
           std::equal(a.Frame.DATA, a.Frame.DATA + 8, b.Frame.DATA) && a.Values == b.Values;
}

bool Valid_Utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

void Read_Back(const Script_Table& first, const std::string& bytes, const char* how) {
    Test_Env env(2);
    const std::string path = Fuzz_Write_File("again.txt", bytes);
    std::string log;
    int16_t from_s19 = 0;
    const int16_t r = Read_Script_File(path, log, from_s19);
    FUZZ_CHECK(r == kScriptReadOk, std::string(how) + " copy refused: " + log);
    const Script_Table& again = Scripts().Table;
    FUZZ_CHECK(again.size() == first.size(), std::string(how) + " copy has another number of lines");
    for (size_t i = 0; i < first.size(); ++i)
        FUZZ_CHECK(Same_Line(first[i], again[i]), std::string(how) + " copy differs at line " + std::to_string(i) +
                                                      ": " + first[i].Text + " / " + again[i].Text);
}

// text in code page 1252; false when a character has no byte there (most
// C1 controls among them: 1252 puts printable characters in their place).
bool Utf8_To_Cp1252(const std::string& text, std::string& bytes) {
    // Each byte 80-FF by the UTF-8 spelling of what the reader makes of it.
    static const std::map<std::string, char> kBytes = [] {
        std::map<std::string, char> m;
        for (int b = 0x80; b <= 0xFF; ++b) m[Cp1252_To_Utf8(std::string(1, static_cast<char>(b)))] = static_cast<char>(b);
        return m;
    }();
    bytes.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n == 1) {
            bytes.push_back(text[i++]);
            continue;
        }
        const auto found = kBytes.find(text.substr(i, n));
        if (found == kBytes.end()) return false;
        bytes.push_back(found->second);
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz_Bytes in{data, size};
    const uint8_t options = in.Byte();
    std::string bytes = (options & 1) ? "\xEF\xBB\xBF" : "";
    bytes += in.Rest();

    Script_Table first;
    {
        Test_Env env(2);
        const std::string path = Fuzz_Write_File("s.txt", bytes);
        std::string log;
        int16_t from_s19 = 0;
        const int16_t r = Read_Script_File(path, log, from_s19);
        FUZZ_CHECK(r == kScriptReadOk || r == kScriptReadFailed || r == kScriptReadEmpty, "result");
        FUZZ_CHECK(from_s19 == 0, "a .txt script read as an s19 file");
        if (r != kScriptReadOk) {
            FUZZ_CHECK(!env.out.empty(), "a refusal without a message");
            return 0;
        }
        first = Scripts().Table;
    }

    std::string utf8, cp1252;
    bool cp1252_sound = true;
    for (const Script_Line& line : first) {
        // A text with NUL bytes is no text file: where they fall in every
        // other byte, the reader rightly takes the file for UTF-16 without
        // its byte-order mark and names that instead of reading it.
        if (line.Text.find('\0') != std::string::npos) return 0;
        FUZZ_CHECK(Valid_Utf8(line.Text), "a line that is not UTF-8 inside: " + line.Text);
        utf8 += line.Text + "\r\n";
        std::string bytes;
        // Only where the 8-bit bytes cannot be taken for UTF-8 is the
        // spelling unambiguous.
        if (!Utf8_To_Cp1252(line.Text, bytes) || (bytes != line.Text && Valid_Utf8(bytes))) cp1252_sound = false;
        cp1252 += bytes + "\n";
    }
    Read_Back(first, utf8, "UTF-8");
    if (cp1252_sound) Read_Back(first, cp1252, "code page 1252");
    return 0;
}
