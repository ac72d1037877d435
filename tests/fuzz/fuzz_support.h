#pragma once
// What every fuzz target shares: the oracle's failure (a crash the fuzzer
// reports with the input), a scratch folder, and small readers of the
// input's bytes.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// An oracle that does not hold ends the run like a crash, so the fuzzer
// keeps the input that showed it.
#define FUZZ_CHECK(cond, what)                                                        \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "FUZZ ORACLE FAILED: %s (%s:%d)\n", std::string(what).c_str(), \
                         __FILE__, __LINE__);                                         \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

// A folder of its own for the files a target writes, made once per process.
inline const std::filesystem::path& Fuzz_Dir() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        fs::path base = fs::temp_directory_path() / "qorflash-fuzz";
        fs::create_directories(base);
        for (unsigned n = 0;; ++n) {
            fs::path p = base / (std::to_string(std::rand()) + "-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directory(p, ec)) return p;
        }
    }();
    return dir;
}

// Written unbuffered: a stream's buffer, allocated and filled anew for every
// input under the address sanitizer, cost more than the write itself.
inline std::string Fuzz_Write_File(const std::string& name, std::string_view bytes) {
    const std::string path = (Fuzz_Dir() / name).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    std::setvbuf(out, nullptr, _IONBF, 0);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

// The input's bytes taken from the front; 0 once they are used up.
struct Fuzz_Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    std::string_view Rest() {
        std::string_view r(reinterpret_cast<const char*>(data) + pos, pos < size ? size - pos : 0);
        pos = size;
        return r;
    }
};

// The lines of a text as the program's line reader cuts them: at CR LF, a
// lone CR or a lone LF; a last line without its end is still a line.
inline std::vector<std::string> Fuzz_Lines(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur.push_back(c);
            open = true;
        }
    }
    if (open) out.push_back(cur);
    return out;
}

// A run of the program takes the console signals for itself; the fuzzer
// must stay stoppable by them once the run is over.
inline void Fuzz_Default_Signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
}
