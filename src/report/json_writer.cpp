#include "report/json_writer.h"

namespace {

// The UTF-8 sequence at text[i]: its length, and whether it is one. A
// sequence that is not (a stray byte, one cut short, an overlong form, a
// surrogate, beyond U+10FFFF) counts as long as its longest valid start, as
// Unicode recommends and Python's "replace" does: that much becomes one
// U+FFFD.
struct Sequence {
    size_t length;
    bool valid;
};

Sequence Utf8_Sequence(std::string_view text, size_t i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) return {1, true};
    size_t n = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, low = 0xA0;
    else if (c == 0xED) n = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, low = 0x90;
    else if (c == 0xF4) n = 4, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return {1, false};
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= text.size()) return {k, false};
        const uint8_t b = static_cast<uint8_t>(text[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {k, false};
    }
    return {n, true};
}

}  // namespace

std::string Json_Quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto [n, valid] = Utf8_Sequence(text, i);
        if (!valid) {
            out += "\xEF\xBF\xBD";
            i += n;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<uint8_t>(c) < 0x20) {
                    static const char kDigits[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
                    out.push_back(kDigits[c & 15]);
                } else {
                    out.push_back(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

void Json_Writer::Line_Break() {
    text_ += '\n';
    text_.append(2 * filled_.size(), ' ');
}

void Json_Writer::Before_Value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back()) text_ += ',';
    filled_.back() = true;
    Line_Break();
}

void Json_Writer::Begin_Object() {
    Before_Value();
    text_ += '{';
    filled_.push_back(false);
}

void Json_Writer::Begin_Array() {
    Before_Value();
    text_ += '[';
    filled_.push_back(false);
}

void Json_Writer::Close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) Line_Break();
    text_ += bracket;
    if (filled_.empty()) text_ += '\n';
}

void Json_Writer::End_Object() { Close('}'); }
void Json_Writer::End_Array() { Close(']'); }

void Json_Writer::Key(std::string_view name) {
    Before_Value();
    text_ += Json_Quoted(name) + ": ";
    after_key_ = true;
}

void Json_Writer::String(std::string_view text) {
    Before_Value();
    text_ += Json_Quoted(text);
}

void Json_Writer::Number(int64_t value) {
    Before_Value();
    text_ += std::to_string(value);
}

void Json_Writer::Bool(bool value) {
    Before_Value();
    text_ += value ? "true" : "false";
}

void Json_Writer::Null() {
    Before_Value();
    text_ += "null";
}
