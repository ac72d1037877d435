/*
 * Opens a shared library, looks up entry points by name and closes it, through LoadLibraryA,
 * GetProcAddress and FreeLibrary on Windows and dlopen, dlsym and dlclose elsewhere; a failed open
 * returns null with the reason in error.
 */
#include "library_loader.h"

#if defined(_WIN32)
#include <windows.h>

void* Loader_Open(const char* file, std::string& error) {
    HMODULE h = LoadLibraryA(file);
    if (!h) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
}

void Loader_Close(void* library) {
    if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

void* Loader_Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

#else
#include <dlfcn.h>

void* Loader_Open(const char* file, std::string& error) {
    // RTLD_NOW fails the open on unresolved symbols.
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        error = why ? why : "unknown reason";
    }
    return h;
}

void Loader_Close(void* library) {
    if (library) dlclose(library);
}

void* Loader_Symbol(void* library, const char* name) { return dlsym(library, name); }
#endif
