#include "common/text.h"

#include <cmath>
#include <cstdio>

std::string Latin1_To_Utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

void Append_Utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string Cp1252_To_Utf8(std::string_view bytes) {
    static constexpr uint16_t k80To9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) Append_Utf8(out, c >= 0x80 && c < 0xA0 ? k80To9F[c - 0x80] : c);
    return out;
}

Text_Encoding Text_Encoding_Of(std::string_view head) {
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return Text_Encoding::Utf16_Le;
    if (head.size() >= 2 && head[0] == '\xFE' && head[1] == '\xFF') return Text_Encoding::Utf16_Be;
    // Text in a Latin script written as UTF-16 has a NUL in every other byte;
    // no text of one byte per character holds a NUL at all.
    size_t nul_even = 0;
    size_t nul_odd = 0;
    const size_t n = head.size() & ~size_t{1};
    for (size_t i = 0; i < n; ++i) {
        if (head[i] != '\0') continue;
        (i % 2 == 0 ? nul_even : nul_odd) += 1;
    }
    // Most of the characters of such a text lie below U+0100, so three in
    // four of its high bytes at the least are NULs.
    const size_t units = n / 2;
    if (units < 2) return Text_Encoding::Bytes;
    if (nul_even == 0 && nul_odd * 4 >= units * 3) return Text_Encoding::Utf16_Le_Unmarked;
    if (nul_odd == 0 && nul_even * 4 >= units * 3) return Text_Encoding::Utf16_Be_Unmarked;
    return Text_Encoding::Bytes;
}

const char* Text_Encoding_Name(Text_Encoding encoding) {
    switch (encoding) {
        case Text_Encoding::Utf16_Le:
        case Text_Encoding::Utf16_Le_Unmarked: return "UTF-16 LE";
        case Text_Encoding::Utf16_Be:
        case Text_Encoding::Utf16_Be_Unmarked: return "UTF-16 BE";
        case Text_Encoding::Bytes: break;
    }
    return "8-bit";
}

void Utf16_Decoder::Take(uint16_t unit, std::string& out) {
    if (high_ != 0) {
        const uint32_t high = high_;
        high_ = 0;
        if (unit >= 0xDC00 && unit < 0xE000) {
            Append_Utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        Append_Utf8(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
        high_ = unit;
    } else {
        Append_Utf8(out, unit >= 0xDC00 && unit < 0xE000 ? 0xFFFD : unit);
    }
}

void Utf16_Decoder::Finish(std::string& out) {
    if (high_ != 0) Append_Utf8(out, 0xFFFD);
    high_ = 0;
}

std::string Utf16_To_Utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    Utf16_Decoder decoder;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        decoder.Take(static_cast<uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a), out);
    }
    decoder.Finish(out);
    // A lone last byte is half a character.
    if (bytes.size() % 2 != 0) Append_Utf8(out, 0xFFFD);
    return out;
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length (1 for a malformed
// byte, which is then taken as its own code).
size_t Decode_One(std::string_view text, size_t i, uint32_t& cp) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if (c >= 0xC0 && c < 0xE0) len = 2;
    else if (c >= 0xE0 && c < 0xF0) len = 3;
    else if (c >= 0xF0 && c < 0xF8) len = 4;
    if (len == 1 || i + len > text.size()) {
        cp = c;
        return 1;
    }
    uint32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            cp = c;
            return 1;
        }
        v = (v << 6) | (cc & 0x3F);
    }
    cp = v;
    return len;
}

}  // namespace

std::string Utf8_To_Latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        i += Decode_One(text, i, cp);
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    }
    return out;
}

size_t Utf8_Length(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) {
        uint32_t cp = 0;
        i += Decode_One(text, i, cp);
    }
    return n;
}

std::string Utf8_Fit(std::string_view text, size_t n) {
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < text.size() && count < n; ++count) {
        uint32_t cp = 0;
        size_t len = Decode_One(text, i, cp);
        out.append(text.substr(i, len));
        i += len;
    }
    out.append(n - count, ' ');
    return out;
}

std::string To_Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string Trim_Spaces(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string Trim_Blanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return std::string(text.substr(b, e - b));
}

std::string Cut_At_Nul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::string Zero_Pad(std::string_view text, int16_t n) {
    std::string s = "00000000" + std::string(text);
    if (n <= 0) return "";
    if (static_cast<size_t>(n) >= s.size()) return s;
    return s.substr(s.size() - static_cast<size_t>(n));
}

std::string Right_Align(std::string_view text, size_t width) {
    const size_t length = Utf8_Length(text);
    if (length >= width) return std::string(text);
    return std::string(width - length, ' ') + std::string(text);
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, p - start));
        start = p + sep.size();
    }
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

bool Starts_With(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool Ends_With_Ci(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return To_Upper(text.substr(text.size() - suffix.size())) == To_Upper(suffix);
}

std::string Hex_Upper(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

bool Parse_Decimal(std::string_view text, double& value) {
    std::string t = Trim_Spaces(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    double v = 0;
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        v = v * 10 + (t[i] - '0');
        digits = true;
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            v += (t[i] - '0') * scale;
            scale /= 10;
            digits = true;
            ++i;
        }
    }
    if (!digits || i != t.size()) return false;
    value = negative ? -v : v;
    return true;
}

double Round_Half_Even(double value) { return std::nearbyint(value); }

int64_t Saturating_Int64(double value) {
    // 2^63 is exact as a double; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return INT64_MAX;
    if (value < -kLimit) return INT64_MIN;
    return static_cast<int64_t>(value);
}

bool Parse_Hex32(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    // Leading zeros carry no value: "0000007F0" is 7F0h. Past them, more
    // than eight digits would not fit.
    const size_t first = text.find_first_not_of('0');
    if (first != std::string_view::npos && text.size() - first > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

double Leading_Number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
    }
    return negative ? -v : v;
}

std::string_view After_Program_Name(std::string_view command_line) {
    size_t end = 0;
    if (!command_line.empty() && command_line[0] == '"') {
        end = command_line.find('"', 1);
        end = end == std::string_view::npos ? command_line.size() : end + 1;
    } else {
        end = command_line.find_first_of(" \t");
        if (end == std::string_view::npos) end = command_line.size();
    }
    return command_line.substr(end);
}
