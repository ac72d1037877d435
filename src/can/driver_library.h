#pragma once
// Loading a driver family's library. A family keeps its entry points in one
// table (an Api struct with a `library` handle and one pointer per entry
// point) and names them in one list; they are resolved together when the
// library is loaded, so a library either works whole or is not taken at all.

#include <functional>
#include <string>

#include "platform/platform.h"

// Resolves entry points of one loaded library and remembers the first one
// that is missing.
class Driver_Entry_Points {
public:
    explicit Driver_Entry_Points(void* library) : library_(library) {}

    template <typename Fn>
    void operator()(const char* name, Fn& out) {
        out = reinterpret_cast<Fn>(Platform_Library_Symbol(library_, name));
        if (!out && missing_.empty()) missing_ = name;
    }

    // An entry point that only some versions of the library have: nullptr
    // when missing, and the library is taken all the same.
    template <typename Fn>
    void optional(const char* name, Fn& out) {
        out = reinterpret_cast<Fn>(Platform_Library_Symbol(library_, name));
    }

    const std::string& missing() const { return missing_; }

private:
    void* library_;
    std::string missing_;
};

// Whether file can be loaded: loads it and lets it go again at once. When it
// cannot, reason is empty if no such file is there at all, else the loader's
// reason why the file that is there was refused (a library for another
// architecture, a missing dependency, a file that is no library).
bool Driver_Library_Probe(const std::string& file, std::string& reason);

// text, followed by the loader's reason in parentheses when there is one.
std::string With_Loader_Reason(const std::string& text, const std::string& reason);

// Loads file and lets resolve_all resolve every entry point. The library's
// handle, or nullptr with error_text "<file>: <the loader's reason>" or
// "<file>: entry point <name> not found" (the library is let go again);
// entry_point_missing, when given, tells the second case from the first.
void* Driver_Library_Open(const std::string& file,
                          const std::function<void(Driver_Entry_Points&)>& resolve_all,
                          std::string& error_text, bool* entry_point_missing = nullptr);

// Loads file into api: resolve_all(entry, api) calls entry("Name", api.Name)
// for every entry point of the table. True with every pointer and
// api.library set; false with api empty and the reason as above.
template <typename Api, typename Resolve_All>
bool Driver_Library_Load(const std::string& file, Api& api, std::string& error_text,
                         Resolve_All resolve_all, bool* entry_point_missing = nullptr) {
    api = Api{};
    Api loaded;
    loaded.library = Driver_Library_Open(
        file, [&](Driver_Entry_Points& entry) { resolve_all(entry, loaded); }, error_text,
        entry_point_missing);
    if (!loaded.library) return false;
    api = loaded;
    return true;
}

// Lets the library of api go (when loaded) and empties the table.
template <typename Api>
void Driver_Library_Unload(Api& api) {
    if (api.library) Platform_Library_Unload(api.library);
    api = Api{};
}
