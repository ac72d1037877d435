/*
 * Loads driver libraries in two ways. A probe loads a file and lets it go at once, only to learn
 * whether it loads. An open resolves every required entry point through the caller's resolve_all
 * and returns the handle only when none is missing. With_Loader_Reason appends the loader's reason
 * to a message.
 */
#include "can/driver_library.h"

#include "messages/messages.h"

bool Driver_Library_Probe(const std::string& file, std::string& reason) {
    reason.clear();
    if (file.empty()) return false;
    bool absent = false;
    std::string error;
    void* library = Platform_Library_Load(file, &error, &absent);
    if (!library) {
        if (!absent) reason = error;
        return false;
    }
    Platform_Library_Unload(library);
    return true;
}

std::string With_Loader_Reason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + " (" + reason + ")";
}

void* Driver_Library_Open(const std::string& file,
                          const std::function<void(Driver_Entry_Points&)>& resolve_all,
                          std::string& error_text, bool* entry_point_missing,
                          const char* shown_as) {
    if (entry_point_missing) *entry_point_missing = false;
    // shown_as, when given, names the library in the error texts instead of file.
    const std::string name = shown_as ? shown_as : file;
    std::string reason;
    void* library = Platform_Library_Load(file, &reason);
    if (!library) {
        error_text = name + ": " + reason;
        return nullptr;
    }
    Driver_Entry_Points entry(library);
    resolve_all(entry);
    // One missing required entry point is enough to let the library go, so no half-resolved handle
    // is ever returned.
    if (!entry.missing().empty()) {
        Platform_Library_Unload(library);
        error_text = name + GetLngText(1150) + entry.missing() + GetLngText(1151);
        if (entry_point_missing) *entry_point_missing = true;
        return nullptr;
    }
    return library;
}
