#include "pcanbasic_inventory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

bool Hex_Value(std::string t, uint32_t& value) {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
    if (t.empty() || t.size() > 8) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
    return true;
}

bool Handle_List(const std::string& text, std::vector<uint16_t>& out, std::string& error) {
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = ' ';
    std::istringstream in(t);
    std::string item;
    while (in >> item) {
        uint32_t v = 0;
        if (!Hex_Value(item, v) || v == 0 || v > 0xFFFF) {
            error = "[pcanbasic] bad channel handle: " + item;
            return false;
        }
        out.push_back(static_cast<uint16_t>(v));
    }
    return true;
}

}  // namespace

bool PCANBasic_Inventory_From_Config(const Ini_File& config,
                                     std::vector<PCANBasic_Inventory_Entry>& out,
                                     std::string& error) {
    out.clear();
    const Ini_Section* s = config.Find("pcanbasic");
    if (!s) {
        out.push_back({0x51, 1, 0, 0, 0, 0});
        return true;
    }
    std::vector<uint16_t> free_handles, occupied;
    if (!Handle_List(s->Get("channels"), free_handles, error)) return false;
    if (!Handle_List(s->Get("occupied"), occupied, error)) return false;
    auto value = [&](const std::string& key, uint16_t handle, uint32_t& v) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%X", handle);
        std::string text = s->Get(key + suffix, s->Get(key, "0"));
        if (!Hex_Value(text, v)) {
            error = "[pcanbasic] " + key + " is not hexadecimal: " + text;
            return false;
        }
        return true;
    };
    auto add = [&](uint16_t handle, uint32_t condition) {
        PCANBasic_Inventory_Entry e;
        e.handle = handle;
        e.condition = condition;
        return value("init_result", handle, e.init_result) && value("status", handle, e.status) &&
               value("rate_change_result", handle, e.rate_change_result) &&
               value("write_result", handle, e.write_result) && (out.push_back(e), true);
    };
    for (uint16_t h : free_handles)
        if (!add(h, 1)) return false;
    for (uint16_t h : occupied)
        if (!add(h, 2)) return false;
    return true;
}

std::string PCANBasic_Inventory_Text(const std::vector<PCANBasic_Inventory_Entry>& entries) {
    std::string out;
    char buf[96];
    for (const auto& e : entries) {
        std::snprintf(buf, sizeof buf, "%s%X:%X:%X:%X:%X:%X", out.empty() ? "" : " ", e.handle,
                      e.condition, e.init_result, e.status, e.rate_change_result, e.write_result);
        out += buf;
    }
    return out;
}

bool PCANBasic_Inventory_Parse(const std::string& text,
                               std::vector<PCANBasic_Inventory_Entry>& out) {
    out.clear();
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        PCANBasic_Inventory_Entry e;
        unsigned h = 0, c = 0, i = 0, s = 0, r = 0, w = 0;
        if (std::sscanf(item.c_str(), "%x:%x:%x:%x:%x:%x", &h, &c, &i, &s, &r, &w) != 6)
            return false;
        e.handle = static_cast<uint16_t>(h);
        e.condition = c;
        e.init_result = i;
        e.status = s;
        e.rate_change_result = r;
        e.write_result = w;
        out.push_back(e);
    }
    return true;
}
