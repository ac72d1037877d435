// The Windows registry through the wide registry calls. Also built into
// the PCAN API2 stand-in, so that it reads the same net list as qorflash.

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace {

bool Registry_Root(const std::string& root, HKEY& hkey) {
    std::string r = root;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (r == "HKEY_LOCAL_MACHINE" || r == "HKLM") hkey = HKEY_LOCAL_MACHINE;
    else if (r == "HKEY_CURRENT_USER" || r == "HKCU") hkey = HKEY_CURRENT_USER;
    else if (r == "HKEY_CLASSES_ROOT" || r == "HKCR") hkey = HKEY_CLASSES_ROOT;
    else if (r == "HKEY_USERS" || r == "HKU") hkey = HKEY_USERS;
    else if (r == "HKEY_CURRENT_CONFIG" || r == "HKCC") hkey = HKEY_CURRENT_CONFIG;
    else return false;
    return true;
}

}  // namespace

int32_t Registry_Read(const std::string& root, const std::string& key, const std::string& value_name,
                      Registry_Value& value) {
    value = Registry_Value{};
    HKEY hive;
    if (!Registry_Root(root, hive)) return ERROR_FILE_NOT_FOUND;
    HKEY k = nullptr;
    LONG r = RegOpenKeyExW(hive, Wide(key).c_str(), 0,
                           KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY, &k);
    if (r != ERROR_SUCCESS) return r;
    const std::wstring name = Wide(value_name);
    DWORD type = 0;
    DWORD size = 0;
    r = RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // One character more than the value, so that a value stored
            // without its NUL still ends.
            std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
            DWORD bytes = size;
            r = RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                 &bytes);
            if (r == ERROR_SUCCESS) {
                const size_t nul = buffer.find(L'\0');
                value.text = Utf8(buffer.data(), nul == std::wstring::npos ? buffer.size() : nul);
            }
        } else if (type == REG_DWORD) {
            DWORD number = 0;
            DWORD bytes = sizeof number;
            r = RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes);
            if (r == ERROR_SUCCESS) {
                value.is_number = true;
                value.number = number;
            }
        }
    }
    const LONG closed = RegCloseKey(k);
    if (r != ERROR_SUCCESS) return r;
    return closed;
}

int32_t Registry_Write(const std::string& root, const std::string& key, const std::string& value_name,
                       const Registry_Value& value) {
    HKEY hive;
    if (!Registry_Root(root, hive)) return ERROR_FILE_NOT_FOUND;
    HKEY k = nullptr;
    LONG r = RegOpenKeyExW(hive, Wide(key).c_str(), 0, KEY_SET_VALUE, &k);
    if (r != ERROR_SUCCESS) return r;
    const std::wstring name = Wide(value_name);
    if (value.is_number) {
        const DWORD number = value.number;
        r = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number);
    } else {
        const std::wstring text = Wide(value.text);
        r = RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    const LONG closed = RegCloseKey(k);
    if (r != ERROR_SUCCESS) return r;
    return closed;
}
