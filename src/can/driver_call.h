#pragma once
// The calling convention of the vendors' driver libraries: __stdcall in the
// 32-bit Windows libraries, the platform's only convention everywhere else.
// Every function-pointer type of a vendor entry point carries it.

#ifndef QOR_DRIVER_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define QOR_DRIVER_CALL __stdcall
#else
#define QOR_DRIVER_CALL
#endif
#endif
