#pragma once
// Runs the real binaries as child processes for black-box tests.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct Process_Options {
    std::vector<std::string> args;
    // Added to (or replacing in) the environment of the child.
    std::map<std::string, std::string> env;
    // Removed from the environment of the child.
    std::vector<std::string> unset_env;
    std::string cwd;
    int timeout_ms = 60000;
    // Signals the child starts with ignored, or blocked, as a caller may
    // hand them over; every other one starts at its default. A blocked one
    // is blocked from the child's first moment: sent as soon as Start has
    // returned, it is pending when the program begins.
    std::vector<int> ignore_signals;
    std::vector<int> block_signals;
};

struct Process_Result {
    int exit_code = -1;  // as the shell sees it (0..255); -1 when killed
    int signal = 0;
    bool timed_out = false;
    // User and system CPU time of the child (and of the children it waited
    // for), in seconds.
    double cpu_s = 0;
    // The most resident memory the child held at one time, in KiB.
    long max_rss_kb = 0;
    // How often the child gave up the processor to wait (POSIX; 0 on
    // Windows): about one per wake-up of a program that sleeps.
    long voluntary_switches = 0;
    std::string out;
    std::string err;
};

// A child whose output is collected while it runs; for tests that must do
// something (send a signal, start a peer) while it is running.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    bool Start(const std::string& exe, const Process_Options& options);
    // Collects output until the text appears in standard output or the time
    // is up; true when it appeared.
    bool Wait_For_Output(const std::string& text, int timeout_ms);
    void Signal(int sig);
    // Waits for the end (killing the child after timeout_ms).
    Process_Result Wait(int timeout_ms);
    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }

private:
    void Pump(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    bool done_ = false;
    Process_Result result_;
};

Process_Result Run_Process(const std::string& exe, const Process_Options& options);

// The built program and tools.
std::string Bin_Path(const std::string& name);
std::string Lib_Dir();
std::string Source_Path(const std::string& relative);
std::string Golden_Path(const std::string& name);
// The real-world s19 corpus: the folder QOR_S19_CORPUS names, else
// ../shared/s19-corpus beside the repository. It is not part of the
// repository, so a clone on its own does not have it.
std::string Corpus_Dir();
std::string Corpus_Path(const std::string& name);
bool Corpus_Present();
// First statement of a test that reads the corpus: skips it, saying why, when
// the corpus is not there.
#define QOR_SKIP_WITHOUT_CORPUS()                                                          \
    if (!Corpus_Present())                                                                 \
    GTEST_SKIP() << "s19 corpus not found at " << Corpus_Dir()                             \
                 << "; set QOR_S19_CORPUS to its folder to run this test"

// A fresh directory under the system temp folder, removed by the destructor.
class Temp_Dir {
public:
    Temp_Dir();
    ~Temp_Dir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (bytes as given) and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

std::string Read_File(const std::string& path);

// Lowers the process's limit of open files to the descriptors open now, so
// that the next open fails with EMFILE; Restore (or the destructor) puts
// the limit back.
class Open_Files_Exhausted {
public:
    Open_Files_Exhausted();
    ~Open_Files_Exhausted() { Restore(); }
    Open_Files_Exhausted(const Open_Files_Exhausted&) = delete;
    Open_Files_Exhausted& operator=(const Open_Files_Exhausted&) = delete;
    bool ok() const { return ok_; }
    // True when the limit is back as it was.
    bool Restore();

private:
    bool ok_ = false;
    bool lowered_ = false;
    unsigned long long saved_cur_ = 0;
};
