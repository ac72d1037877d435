// Where a Windows run finds its settings and its language, and the lock that
// keeps a second run off a channel in use.

#include "platform/win32_text.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

HANDLE g_lock_mutex = nullptr;
HANDLE g_lock_holder = nullptr;

// A mutex carries no owner one could ask for, so the holder's id sits in a
// small named memory block of the same name beside it.
std::wstring Lock_Name(const std::string& key) { return Wide("Local\\qorflash-" + key); }
std::wstring Holder_Name(const std::string& key) { return Wide("Local\\qorflash-" + key + ".pid"); }

uint32_t Read_Holder(const std::string& key) {
    HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, Holder_Name(key).c_str());
    if (!block) return 0;
    uint32_t pid = 0;
    if (void* view = MapViewOfFile(block, FILE_MAP_READ, 0, 0, sizeof pid)) {
        std::memcpy(&pid, view, sizeof pid);
        UnmapViewOfFile(view);
    }
    CloseHandle(block);
    return pid;
}

void Write_Holder(const std::string& key) {
    g_lock_holder = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t),
                                       Holder_Name(key).c_str());
    if (!g_lock_holder) return;
    if (void* view = MapViewOfFile(g_lock_holder, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t))) {
        const uint32_t pid = GetCurrentProcessId();
        std::memcpy(view, &pid, sizeof pid);
        UnmapViewOfFile(view);
    }
}

}  // namespace

std::string Platform_Program_Name(int, char**) {
    // The name the system started, as Windows shows it: the executable's file.
    const std::string exe = Platform_Executable_Path();
    const size_t slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

Platform_Settings_Roots Platform_Get_Settings_Roots() {
    Platform_Settings_Roots roots;
    roots.executable = Platform_Executable_Path();
    return roots;
}

bool Platform_Message_Locale(std::string& locale) {
    locale.clear();
    return false;
}

int32_t Platform_Channel_Lock(const std::string& key, uint32_t& holder, std::string& reason) {
    holder = 0;
    reason.clear();
    Platform_Channel_Unlock();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Lock_Name(key).c_str());
    if (!mutex) {
        reason = "CreateMutex error " + std::to_string(GetLastError());
        return kChannelLockUnavailable;
    }
    // An abandoned mutex belonged to a run that was killed: it is free.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        holder = Read_Holder(key);
        CloseHandle(mutex);
        return kChannelLockHeld;
    }
    g_lock_mutex = mutex;
    Write_Holder(key);
    return kChannelLockTaken;
}

void Platform_Channel_Unlock() {
    if (g_lock_holder) CloseHandle(g_lock_holder);
    g_lock_holder = nullptr;
    if (!g_lock_mutex) return;
    ReleaseMutex(g_lock_mutex);
    CloseHandle(g_lock_mutex);
    g_lock_mutex = nullptr;
}
