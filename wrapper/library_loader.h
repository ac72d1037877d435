#pragma once
// The wrapper's own small loader for the XL driver library: the wrapper is
// a library of its own and does not carry the program's platform layer.

#include <string>

// nullptr on failure, with the loader's reason in error.
void* Loader_Open(const char* file, std::string& error);
void Loader_Close(void* library);
// nullptr when the library has no such entry point.
void* Loader_Symbol(void* library, const char* name);
