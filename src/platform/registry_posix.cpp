// The registry where the system has none. Every read and write answers 2
// (not found) unless QOR_REGISTRY_FILE names a test registry: a text file of
// lines "ROOT\KEY\VALUE_NAME=text". A key exists when some line lies under
// it; names match without regard to case, as in the Windows registry. A value
// written as "dword:" + 8 hexadecimal digits is a 32-bit number. Writes
// rewrite the whole file (through a temporary file beside it, so a failed
// write leaves the old content).

#if !defined(_WIN32)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr int32_t kNotFound = 2;
constexpr int32_t kAccessDenied = 5;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char* Registry_File() {
    const char* file = std::getenv("QOR_REGISTRY_FILE");
    return file && *file ? file : nullptr;
}

struct Line {
    std::string text;
    // Split form of a value line; path = "root\key", lower case.
    bool is_value = false;
    std::string path, name, data;
};

bool Load(const char* file, std::vector<Line>& lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Line l;
        l.text = text;
        const size_t eq = text.find('=');
        const size_t sep = eq == std::string::npos ? std::string::npos : text.rfind('\\', eq);
        if (sep != std::string::npos) {
            l.is_value = true;
            l.path = Lower(text.substr(0, sep));
            l.name = Lower(text.substr(sep + 1, eq - sep - 1));
            l.data = text.substr(eq + 1);
        }
        lines.push_back(l);
    }
    return true;
}

std::string Path_Of(const std::string& root, const std::string& key) {
    std::string k = key;
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return Lower(root + "\\" + k);
}

bool Key_Exists(const std::vector<Line>& lines, const std::string& path) {
    for (const Line& l : lines)
        if (l.is_value && (l.path == path || l.path.rfind(path + "\\", 0) == 0)) return true;
    return false;
}

bool Parse_Dword(const std::string& data, uint32_t& number) {
    if (Lower(data.substr(0, 6)) != "dword:" || data.size() == 6 || data.size() > 14) return false;
    number = 0;
    for (size_t i = 6; i < data.size(); ++i) {
        const char c = data[i];
        int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        number = number * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

}  // namespace

int32_t Registry_Read(const std::string& root, const std::string& key,
                      const std::string& value_name, Registry_Value& value) {
    value = Registry_Value{};
    const char* file = Registry_File();
    std::vector<Line> lines;
    if (!file || !Load(file, lines)) return kNotFound;
    const std::string path = Path_Of(root, key);
    const std::string name = Lower(value_name);
    for (const Line& l : lines) {
        if (!l.is_value || l.path != path || l.name != name) continue;
        uint32_t number = 0;
        if (Parse_Dword(l.data, number)) {
            value.is_number = true;
            value.number = number;
        } else {
            value.text = l.data;
        }
        return 0;
    }
    return kNotFound;
}

int32_t Registry_Write(const std::string& root, const std::string& key,
                       const std::string& value_name, const Registry_Value& value) {
    const char* file = Registry_File();
    std::vector<Line> lines;
    if (!file || !Load(file, lines)) return kNotFound;
    const std::string path = Path_Of(root, key);
    if (!Key_Exists(lines, path)) return kNotFound;
    std::string data = value.text;
    if (value.is_number) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", value.number);
        data = std::string("dword:") + hex;
    }
    // Line breaks would split the entry; a text value keeps only its first line.
    data = data.substr(0, data.find_first_of("\r\n"));
    std::string k = key;
    while (!k.empty() && k.back() == '\\') k.pop_back();
    const std::string new_line = root + "\\" + k + "\\" + value_name + "=" + data;
    const std::string name = Lower(value_name);
    bool replaced = false;
    for (Line& l : lines) {
        if (l.is_value && l.path == path && l.name == name) {
            // The line keeps its own spelling of the names.
            l.text = l.text.substr(0, l.text.find('=') + 1) + data;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back({new_line, true, path, name, data});
    const std::string temp = std::string(file) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return kAccessDenied;
        for (const Line& l : lines) out << l.text << '\n';
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return kAccessDenied;
        }
    }
    if (std::rename(temp.c_str(), file) != 0) {
        std::remove(temp.c_str());
        return kAccessDenied;
    }
    return 0;
}

#endif
