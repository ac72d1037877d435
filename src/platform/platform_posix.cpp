#include "platform/ini_find.h"
#include "platform/ini_text.h"
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/text.h"
#include "platform/test_clock.h"

uint32_t Platform_Tick_Ms() {
    if (Test_Clock_On()) return static_cast<uint32_t>(Platform_Test_Clock_Us() / 1000u);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void Platform_Sleep_Us(uint32_t us) {
    if (Test_Clock_Advance_Us(us)) return;
    timespec ts{};
    ts.tv_sec = us / 1000000u;
    ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000L;
    // A signal cuts a sleep short; the callers poll anyway, so no resume.
    nanosleep(&ts, nullptr);
}

void Platform_Sleep_Ms(uint32_t ms) { Platform_Sleep_Us(ms * 1000u); }

void Platform_Process_Events() {}

void* Platform_Library_Load(const std::string& file, std::string* error, bool* absent) {
    if (absent) *absent = false;
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        const std::string reason = e ? e : "cannot load " + file;
        // The loader names the file it could not open: our own file when it
        // is nowhere to be found, the found path when that file is refused,
        // a dependency's name when that one is missing.
        if (absent)
            *absent = reason == file + ": cannot open shared object file: " + std::strerror(ENOENT);
        if (error) *error = reason;
    }
    return h;
}

void Platform_Library_Unload(void* handle) {
    if (handle) dlclose(handle);
}

void* Platform_Library_Symbol(void* handle, const char* name) {
    if (!handle) return nullptr;
    return dlsym(handle, name);
}

Platform_Command_Line Platform_Get_Command_Line(int argc, char** argv) {
    // The shell has split the arguments; they arrive as the bytes typed.
    Platform_Command_Line line;
    line.split = true;
    if (argc > 1 && argv) line.args.assign(argv + 1, argv + argc);
    return line;
}

bool Platform_Ansi_To_Utf8(std::string_view, std::string&) { return false; }

bool Platform_File_Exists(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

char Platform_Path_Separator() { return '/'; }

bool Platform_Ini_Find(const std::string& path, const std::string& section, const std::string& key,
                       std::string& value) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Ini_Find_In_Text(text, section, key, value);
}

std::string Platform_Executable_Path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

bool Platform_Stdin_Is_Terminal() { return isatty(STDIN_FILENO) == 1; }
bool Platform_Stdout_Is_Terminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {
Message_Box_Observer g_box_observer = nullptr;
}  // namespace

void Platform_Observe_Message_Boxes(Message_Box_Observer observer) { g_box_observer = observer; }

void Platform_Message_Box(const std::string& title, const std::string& text, bool wait, Box_Icon icon) {
    if (g_box_observer) g_box_observer(title, text, icon);
    (void)icon;  // a terminal line has no symbol
    std::string msg = "[" + title + "] " + text + "\n";
    ssize_t ignored = write(STDERR_FILENO, msg.data(), msg.size());
    (void)ignored;
    if (wait && Platform_Stdin_Is_Terminal()) {
        const char prompt[] = "(Enter)\n";
        ignored = write(STDERR_FILENO, prompt, sizeof prompt - 1);
        char c = 0;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
    }
}

void Platform_Play_Sound(const std::string&) {
    if (isatty(STDERR_FILENO) == 1) {
        ssize_t ignored = write(STDERR_FILENO, "\a", 1);
        (void)ignored;
    }
}

std::string Platform_Local_DateTime_Text() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[64];
    strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
    return buf;
}

namespace {

void (*g_ctrl_handler)(int32_t) = nullptr;
termios g_saved_termios{};
bool g_termios_saved = false;

void On_Signal(int sig) {
    int32_t kind = -1;
    switch (sig) {
        case SIGINT: kind = kCtrlC; break;
        case SIGQUIT: kind = kCtrlBreak; break;
        case SIGHUP: kind = kCtrlClose; break;
        case SIGTERM: kind = kCtrlShutdown; break;
        default: break;
    }
    if (g_ctrl_handler) g_ctrl_handler(kind);
}

}  // namespace

void Platform_Console_Install_Handler(void (*handler)(int32_t kind)) {
    g_ctrl_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = On_Signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        // A signal the caller ignores stays ignored, for the whole run: a
        // shell without job control starts background commands with SIGINT
        // and SIGQUIT ignored so that the terminal's Ctrl-C does not reach
        // them, and nohup ignores SIGHUP. Taking it over later would make
        // the same signal do nothing or stop the run by its moment.
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 &&
            before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
        sigaddset(&handled, sig);
    }
    // A signal that came while the caller had it blocked (the mask is
    // inherited) is taken now, before the run has done anything, instead of
    // never.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    // A reader that goes away (a pipe into head, a test stand that quits)
    // must not end a download half done: writes then fail with EPIPE, and
    // their errors are ignored.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void Platform_Console_Save() {
    g_termios_saved = tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
}

void Platform_Console_Restore() {
    if (g_termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

void Platform_Console_Cursor_Visible(bool visible) {
    if (!Platform_Stdout_Is_Terminal()) return;
    const char* seq = visible ? "\x1b[?25h" : "\x1b[?25l";
    ssize_t ignored = write(STDOUT_FILENO, seq, std::strlen(seq));
    (void)ignored;
}

int Platform_Write_Stdout(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

std::string Platform_Terminal_Charset() {
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        if (!value || !*value) continue;
        std::string s = To_Upper(value);
        size_t dot = s.find('.');
        std::string cs = dot == std::string::npos ? "" : s.substr(dot + 1);
        size_t at = cs.find('@');
        if (at != std::string::npos) cs = cs.substr(0, at);
        if (cs == "ISO-8859-1" || cs == "ISO8859-1" || cs == "ISO88591" || cs == "LATIN1" ||
            cs == "ISO-8859-15" || cs == "ISO8859-15" || cs == "ISO885915")
            return "ISO-8859-1";
        if (cs == "CP850" || cs == "IBM850") return "CP850";
        if (cs == "CP437" || cs == "IBM437") return "CP437";
        return "UTF-8";
    }
    return "UTF-8";
}

bool Platform_Encode_Console_Text(std::string_view, std::string&) { return false; }

void Platform_Keep_Standard_Descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, as those below it are open
        // by now; dup2 covers a system that hands out another.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

Platform_File Platform_File_Create(const std::string& path, std::string& reason) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) reason = std::strerror(errno);
    return fd < 0 ? kPlatformNoFile : fd;
}

bool Platform_File_Write(Platform_File file, std::string_view bytes, std::string& reason) {
    const int fd = static_cast<int>(file);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error has no reason of
            // the system's: a full medium is what it means.
            reason = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Platform_File_Truncate(Platform_File file, uint64_t size) {
    return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool Platform_File_Close(Platform_File file, std::string& reason) {
    // After a close that failed the descriptor is gone all the same (Linux):
    // it is not closed again.
    if (close(static_cast<int>(file)) == 0 || errno == EINTR) return true;
    reason = std::strerror(errno);
    return false;
}

void Platform_Exit(int32_t code) {
    std::fflush(nullptr);
    _exit(code);
}

namespace {
// Each function once, however often it is registered: in-process runs
// (tests, fuzzing) prepare the console again and again.
constexpr int kAtExitSlots = 8;
void (*g_at_exit[kAtExitSlots])() = {};
int g_at_exit_count = 0;

void Run_At_Exit() {
    for (int i = g_at_exit_count - 1; i >= 0; --i) g_at_exit[i]();
}
}  // namespace

void Platform_At_Exit(void (*fn)()) {
    for (int i = 0; i < g_at_exit_count; ++i)
        if (g_at_exit[i] == fn) return;
    if (g_at_exit_count == 0) std::atexit(Run_At_Exit);
    if (g_at_exit_count < kAtExitSlots) g_at_exit[g_at_exit_count++] = fn;
}
