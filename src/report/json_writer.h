#pragma once
// A small JSON writer for the run report: objects, arrays, strings, whole
// numbers, booleans and null, indented by two blanks. Strings are escaped as
// Python's json.dumps(..., ensure_ascii=False) escapes them, and bytes that
// are not UTF-8 (a path from a Latin-1 file system) become U+FFFD, so the
// document is always valid UTF-8 JSON. The caller keeps the nesting right.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// text as a JSON string, quotes included.
std::string Json_Quoted(std::string_view text);

class Json_Writer {
public:
    void Begin_Object();
    void End_Object();
    void Begin_Array();
    void End_Array();
    // The name of the next member of an object.
    void Key(std::string_view name);
    void String(std::string_view text);
    void Number(int64_t value);
    void Bool(bool value);
    void Null();
    // The document so far, ending in a line break once the outermost value
    // is closed.
    const std::string& Text() const { return text_; }

private:
    void Before_Value();
    void Close(char bracket);
    void Line_Break();
    std::string text_;
    // Per open container: whether it has a member yet.
    std::vector<bool> filled_;
    bool after_key_ = false;
};
