#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/ini_find.h"
#include "platform/platform.h"

int64_t Platform_Ini_Read_Int(const std::string& path, const std::string& section,
                              const std::string& key, int64_t def) {
    std::string v;
    if (!Platform_Ini_Find(path, section, key, v)) return def;
    // As Windows' profile functions read a number: the leading digits
    // count, anything else gives 0.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (end == v.c_str()) return 0;
    if (errno == ERANGE) return n < 0 ? LLONG_MIN : LLONG_MAX;
    return n;
}

std::string Platform_Ini_Read_String(const std::string& path, const std::string& section,
                                     const std::string& key, const std::string& def) {
    std::string v;
    return Platform_Ini_Find(path, section, key, v) ? v : def;
}
