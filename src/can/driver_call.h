#pragma once
// The calling convention of the vendors' driver libraries. Their 32-bit
// Windows DLLs use __stdcall: a function pointer without it makes every call
// corrupt the stack. 64-bit Windows and Linux have one convention only.

#if defined(_WIN32) && defined(__i386__)
#define QOR_DRIVER_CALL __stdcall
#else
#define QOR_DRIVER_CALL
#endif
