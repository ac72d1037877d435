#include "ini.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Strip_Comment(const std::string& line) {
    for (size_t i = 1; i < line.size(); ++i)
        if ((line[i] == ';' || line[i] == '#') && (line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    return line;
}

}  // namespace

bool Ini_Section::Has(const std::string& key) const {
    const std::string k = Lower(key);
    for (const auto& kv : keys)
        if (Lower(kv.first) == k) return true;
    return false;
}

std::string Ini_Section::Get(const std::string& key, const std::string& def) const {
    const std::string k = Lower(key);
    for (const auto& kv : keys)
        if (Lower(kv.first) == k) return kv.second;
    return def;
}

const Ini_Section* Ini_File::Find(const std::string& name) const {
    const std::string n = Lower(name);
    for (const Ini_Section& s : sections)
        if (Lower(s.name) == n) return &s;
    return nullptr;
}

std::vector<const Ini_Section*> Ini_File::With_Prefix(const std::string& prefix) const {
    std::vector<const Ini_Section*> out;
    const std::string p = Lower(prefix);
    for (const Ini_Section& s : sections)
        if (Lower(s.name).rfind(p, 0) == 0) out.push_back(&s);
    return out;
}

bool Ini_Parse(const std::string& text, Ini_File& out, std::string& error) {
    out = Ini_File{};
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    Ini_Section* current = nullptr;
    while (std::getline(in, raw)) {
        ++number;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        line = Trim(Strip_Comment(line));
        if (line.front() == '[') {
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + ": " + line;
                return false;
            }
            out.sections.push_back({Trim(line.substr(1, line.size() - 2)), {}});
            current = &out.sections.back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)).empty()) {
            error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
        if (!current) {
            out.sections.push_back({"", {}});
            current = &out.sections.back();
        }
        current->keys.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return true;
}

bool Ini_Load(const std::string& path, Ini_File& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return Ini_Parse(ss.str(), out, error);
}

bool Ini_Number(const std::string& text, unsigned long long& value) {
    std::string t = Trim(text);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        base = 16;
    } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        base = 16;
    }
    if (t.empty()) return false;
    for (char c : t)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                         : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    value = std::strtoull(t.c_str(), nullptr, base);
    return true;
}
