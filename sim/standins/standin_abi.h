#pragma once
// How a stand-in driver library exports its entry points: by their plain C
// names, with the calling convention of the vendor library it stands in for
// (__stdcall in 32-bit Windows libraries).

#if defined(_WIN32)
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_CALL
#endif
