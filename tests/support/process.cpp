#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

int64_t Now_Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The runs of one test share a folder for their channel locks, apart from
// every other test's and from the machine's own: tests running side by side
// on the same (stand-in) channel do not see each other's runs, and a test
// that wants two runs to meet starts both from its own process.
const std::string& Test_Lock_Folder() {
    static const Temp_Dir folder;
    return folder.path();
}

}  // namespace

Child::~Child() {
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool Child::Start(const std::string& exe, const Process_Options& options) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return false;
    const std::string& lock_folder = Test_Lock_Folder();
    // Signals the child is to start with blocked are blocked from its first
    // moment on, so one sent as soon as Start returns waits for the program.
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    for (int sig : options.block_signals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &saved);
    pid_ = fork();
    if (pid_ != 0) sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // Neither the machine's lock files nor the user's own settings file.
        setenv("XDG_RUNTIME_DIR", lock_folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (lock_folder + "/config").c_str(), 1);
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        // A clean signal state: the test runner may block or ignore some
        // (a shell without job control starts background commands with
        // SIGINT and SIGQUIT ignored). Then what the test asks for.
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(sig, SIG_DFL);
        for (int sig : options.ignore_signals) signal(sig, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        for (int sig : options.block_signals) sigaddset(&mask, sig);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    return true;
}

void Child::Pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    if (poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        bool is_out = fds[i].fd == out_fd_;
        if (r > 0) {
            (is_out ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else {
            close(fds[i].fd);
            (is_out ? out_fd_ : err_fd_) = -1;
        }
    }
}

bool Child::Wait_For_Output(const std::string& text, int timeout_ms) {
    int64_t end = Now_Ms() + timeout_ms;
    while (out_.find(text) == std::string::npos) {
        int64_t left = end - Now_Ms();
        if (left <= 0) return false;
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        Pump(static_cast<int>(left < 50 ? left : 50));
    }
    return true;
}

void Child::Signal(int sig) {
    if (pid_ > 0 && !done_) kill(pid_, sig);
}

Process_Result Child::Wait(int timeout_ms) {
    if (done_) return result_;
    int64_t end = Now_Ms() + timeout_ms;
    int status = 0;
    rusage usage{};
    while (true) {
        pid_t w = wait4(pid_, &status, WNOHANG, &usage);
        if (w == pid_) break;
        if (Now_Ms() > end) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage);
            break;
        }
        Pump(20);
    }
    result_.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result_.max_rss_kb = usage.ru_maxrss;
    result_.voluntary_switches = usage.ru_nvcsw;
    while (out_fd_ >= 0 || err_fd_ >= 0) Pump(100);
    done_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.out = out_;
    result_.err = err_;
    return result_;
}

Process_Result Run_Process(const std::string& exe, const Process_Options& options) {
    Child c;
    if (!c.Start(exe, options)) return {};
    return c.Wait(options.timeout_ms);
}

Open_Files_Exhausted::Open_Files_Exhausted() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    saved_cur_ = limit.rlim_cur;
    // The lowest free descriptor: every one below it is open.
    const int next_fd = open("/dev/null", O_RDONLY);
    if (next_fd < 0) return;
    close(next_fd);
    limit.rlim_cur = static_cast<rlim_t>(next_fd);
    lowered_ = setrlimit(RLIMIT_NOFILE, &limit) == 0;
    ok_ = lowered_;
}

bool Open_Files_Exhausted::Restore() {
    if (!lowered_) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(saved_cur_);
    lowered_ = setrlimit(RLIMIT_NOFILE, &limit) != 0;
    return !lowered_;
}
