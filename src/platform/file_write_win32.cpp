#include "platform/platform.h"
#include "platform/win32_text.h"

namespace {

std::string Reason(const char* step, const std::string& path) {
    const DWORD code = GetLastError();
    return std::string(step) + " " + path + ": error " + std::to_string(code);
}

}  // namespace

bool Platform_Write_File_Atomic(const std::string& path, std::string_view bytes, std::string& error) {
    const std::string temp = path + ".tmp";
    const std::wstring wide_temp = Wide(temp);
    HANDLE h = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = Reason("CreateFile", temp);
        return false;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
            error = Reason("WriteFile", temp);
            ok = false;
            break;
        }
        bytes.remove_prefix(written);
    }
    if (ok && !FlushFileBuffers(h)) {
        error = Reason("FlushFileBuffers", temp);
        ok = false;
    }
    CloseHandle(h);
    // Write-through: the call returns once the new name is on the disk.
    if (ok && !MoveFileExW(wide_temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Reason("MoveFileEx", path);
        ok = false;
    }
    if (!ok) DeleteFileW(wide_temp.c_str());
    return ok;
}
