#pragma once
// The calling convention of the vendors' driver libraries and of our own
// Vector wrapper: __stdcall on 32-bit Windows, the platform's only
// convention everywhere else.

#ifndef QOR_DRIVER_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define QOR_DRIVER_CALL __stdcall
#else
#define QOR_DRIVER_CALL
#endif
#endif
