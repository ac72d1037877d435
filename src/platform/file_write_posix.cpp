#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

std::string Reason(const char* step, const std::string& path) {
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

bool Write_All(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The rename is only durable once the folder's entry is on the disk too.
void Sync_Folder_Of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool Platform_Write_File_Atomic(const std::string& path, std::string_view bytes, std::string& error) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Reason("open", temp);
        return false;
    }
    bool ok = Write_All(fd, bytes);
    if (!ok) error = Reason("write", temp);
    if (ok && fsync(fd) != 0) {
        error = Reason("fsync", temp);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        error = Reason("close", temp);
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason("rename", path);
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    Sync_Folder_Of(path);
    return true;
}
