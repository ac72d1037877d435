#pragma once
// Fault settings of the stand-in driver libraries, read from the
// environment at every call so that a test can change them between calls.

#include <cstdint>
#include <cstdlib>
#include <string>

// The value of variable `name` as a number (decimal, or hexadecimal with
// 0x; a leading minus allowed); false when the variable is unset or empty.
inline bool Standin_Env_Number(const std::string& name, int64_t& value) {
    const char* text = std::getenv(name.c_str());
    if (!text || !*text) return false;
    value = std::strtoll(text, nullptr, 0);
    return true;
}

// The text of variable `name`, or fallback when it is unset.
inline std::string Standin_Env_Text(const std::string& name, const std::string& fallback) {
    const char* text = std::getenv(name.c_str());
    return text ? std::string(text) : fallback;
}
