// Paths and temporary files of the tests; the same on every platform.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/utf8_path.h"
#include "support/process.h"

std::string Bin_Path(const std::string& name) { return std::string(QOR_BIN_DIR) + "/" + name; }
std::string Lib_Dir() { return QOR_LIB_DIR; }
std::string Source_Path(const std::string& relative) {
    return std::string(QOR_SOURCE_DIR) + "/" + relative;
}
std::string Golden_Path(const std::string& name) { return std::string(QOR_GOLDEN_DIR) + "/" + name; }
std::string Corpus_Dir() {
    const char* dir = std::getenv("QOR_S19_CORPUS");
    if (dir != nullptr && *dir != '\0') return dir;
    return std::string(QOR_SOURCE_DIR) + "/../shared/s19-corpus";
}
std::string Corpus_Path(const std::string& name) { return Corpus_Dir() + "/" + name; }
bool Corpus_Present() {
    std::error_code ec;
    return std::filesystem::is_directory(Utf8_Path(Corpus_Dir()), ec);
}

Temp_Dir::Temp_Dir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // create_directory is true only for a folder it made, so two tests
    // never share one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "qortest-" << std::hex << (random() & 0xFFFFFFFFFFull);
        const std::filesystem::path p = base / name.str();
        if (std::filesystem::create_directory(p, ec)) {
            const std::u8string u8 = p.u8string();
            path_.assign(u8.begin(), u8.end());
            return;
        }
    }
}

Temp_Dir::~Temp_Dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(Utf8_Path(path_), ec);
}

std::string Temp_Dir::Write(const std::string& name, const std::string& bytes) const {
    std::string p = File(name);
    std::error_code ec;
    std::filesystem::create_directories(Utf8_Path(p).parent_path(), ec);
    std::ofstream(Utf8_Path(p), std::ios::binary) << bytes;
    return p;
}

std::string Read_File(const std::string& path) {
    std::ifstream in(Utf8_Path(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
