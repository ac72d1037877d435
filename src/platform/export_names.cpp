#include "platform/export_names.h"

namespace {

// "@" followed by one or more decimal digits and nothing else.
bool Is_Argument_Size_Suffix(std::string_view rest) {
    if (rest.size() < 2 || rest[0] != '@') return false;
    for (size_t i = 1; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

}  // namespace

bool Export_Name_Matches(std::string_view export_name, std::string_view name) {
    if (name.empty()) return false;
    if (export_name == name) return true;
    std::string_view e = export_name;
    if (!e.empty() && e[0] == '_') {
        std::string_view rest = e.substr(1);
        if (rest.size() > name.size() && rest.substr(0, name.size()) == name &&
            Is_Argument_Size_Suffix(rest.substr(name.size())))
            return true;
    }
    return e.size() > name.size() && e.substr(0, name.size()) == name &&
           Is_Argument_Size_Suffix(e.substr(name.size()));
}
