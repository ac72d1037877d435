// Where a POSIX run finds its settings and its language, and the lock that
// keeps a second run off a channel in use.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int g_lock_fd = -1;

bool Is_Directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The holder's process id as the lock file holds it; 0 when it has not
// written it yet or the file holds something else.
uint32_t Read_Holder(int fd) {
    char text[16] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text, &end, 10);
    return end != text && pid <= 0xFFFFFFFFul ? static_cast<uint32_t>(pid) : 0;
}

}  // namespace

std::string Platform_Program_Name(int argc, char** argv) {
    if (argc < 1 || !argv || !argv[0]) return "";
    const std::string started = argv[0];
    const size_t slash = started.find_last_of('/');
    return slash == std::string::npos ? started : started.substr(slash + 1);
}

Platform_Settings_Roots Platform_Get_Settings_Roots() {
    Platform_Settings_Roots roots;
    roots.xdg_config_home = Env("XDG_CONFIG_HOME");
    roots.home = Env("HOME");
    roots.system_config_dir = "/etc";
    roots.executable = Platform_Executable_Path();
    return roots;
}

bool Platform_Message_Locale(std::string& locale) {
    locale.clear();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = Env(name);
        if (!locale.empty()) break;
    }
    return true;
}

int32_t Platform_Channel_Lock(const std::string& key, uint32_t& holder, std::string& reason) {
    holder = 0;
    reason.clear();
    Platform_Channel_Unlock();
    // The user's own runtime folder where there is one (a relative value is
    // none, as the XDG rules say), else the system's folder for lock files.
    std::string folder = Env("XDG_RUNTIME_DIR");
    if (folder.empty() || folder[0] != '/' || !Is_Directory(folder)) folder = "/run/lock";
    if (!Is_Directory(folder)) {
        reason = "no folder for lock files (XDG_RUNTIME_DIR, /run/lock)";
        return kChannelLockUnavailable;
    }
    const std::string path = folder + "/qorflash-" + key + ".lock";
    // Never through a link: in a folder every user may write to, a link
    // planted under this name must not make the run write elsewhere.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another user's lock file can still be locked, read only.
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return kChannelLockUnavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) holder = Read_Holder(fd);
        close(fd);
        if (error == EWOULDBLOCK) return kChannelLockHeld;
        reason = path + ": " + std::strerror(error);
        return kChannelLockUnavailable;
    }
    // The file holds nothing but the holder's id.
    const std::string pid = std::to_string(static_cast<unsigned long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;  // a file of another user stays as it is; the lock holds all the same
    }
    g_lock_fd = fd;
    return kChannelLockTaken;
}

void Platform_Channel_Unlock() {
    if (g_lock_fd < 0) return;
    // The id of a run that has ended is not left behind to be named.
    // (Another user's file, opened read only, keeps its text; the next
    // holder writes its own.)
    const int emptied = ftruncate(g_lock_fd, 0);
    (void)emptied;
    close(g_lock_fd);
    g_lock_fd = -1;
}
