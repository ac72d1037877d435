#pragma once
// Loading a driver family's library. A family declares its library's entry
// points once, in one list; QOR_DRIVER_API makes of that list both the
// table (an Api struct with a `library` handle and one pointer per entry
// point) and its resolution, so a name and its pointer can never drift
// apart. The required entry points are resolved together when the library
// is loaded: a library either works whole or is not taken at all. An
// optional entry point (one that later versions of a library added) is
// resolved when the library has it and left nullptr when not; it never
// fails the load, so the family checks it before each use.
//
//     #define QOR_EXAMPLE_ENTRY_POINTS(REQUIRED, OPTIONAL)
//         REQUIRED(CAN_Init, Example_Init_Fn)
//         OPTIONAL(CAN_SetRcvEvent, Example_Set_Event_Fn)
//     QOR_DRIVER_API(Example_Api, QOR_EXAMPLE_ENTRY_POINTS);
//
// (each line of the list ending in a backslash) gives `struct Example_Api
// { void* library; Example_Init_Fn CAN_Init; Example_Set_Event_Fn
// CAN_SetRcvEvent; }`, loaded by Driver_Library_Load(file, api, error_text).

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

    // An entry point the library may lack: nullptr then, and the load
    // goes on.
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
// handle, or nullptr with error_text "<name>: <the loader's reason>" or
// "<name>: entry point <entry> not found" (the library is let go again),
// where name is shown_as when given, else file; entry_point_missing, when
// given, tells the second case from the first.
void* Driver_Library_Open(const std::string& file,
                          const std::function<void(Driver_Entry_Points&)>& resolve_all,
                          std::string& error_text, bool* entry_point_missing = nullptr,
                          const char* shown_as = nullptr);

// The pieces QOR_DRIVER_API puts together; not for use on their own.
#define QOR_DRIVER_API_FIELD(name, type) type name = nullptr;
#define QOR_DRIVER_API_REQUIRED(name, type) entry(#name, api.name);
#define QOR_DRIVER_API_OPTIONAL(name, type) entry.optional(#name, api.name);

// The table of one library's entry points, from its list (see above).
#define QOR_DRIVER_API(Api, LIST)                                            \
    struct Api {                                                             \
        void* library = nullptr;                                             \
        LIST(QOR_DRIVER_API_FIELD, QOR_DRIVER_API_FIELD)                     \
        static void Resolve_All(Driver_Entry_Points& entry, Api& api) {      \
            LIST(QOR_DRIVER_API_REQUIRED, QOR_DRIVER_API_OPTIONAL)           \
        }                                                                    \
    }

// Loads file into api (a table made by QOR_DRIVER_API). True with every
// required pointer, the optional ones the library has, and api.library set;
// false with api empty and the reason as for Driver_Library_Open.
template <typename Api>
bool Driver_Library_Load(const std::string& file, Api& api, std::string& error_text,
                         bool* entry_point_missing = nullptr, const char* shown_as = nullptr) {
    api = Api{};
    Api loaded;
    loaded.library = Driver_Library_Open(
        file, [&](Driver_Entry_Points& entry) { Api::Resolve_All(entry, loaded); }, error_text,
        entry_point_missing, shown_as);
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
