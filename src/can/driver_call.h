#pragma once
// The calling convention of the vendor driver libraries and of our own
// Vector wrapper: __stdcall on 32-bit Windows (where it differs from the
// compiler's default), nothing elsewhere. Every function-pointer type of a
// driver entry point carries it.

#ifndef QOR_DRIVER_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define QOR_DRIVER_CALL __stdcall
#else
#define QOR_DRIVER_CALL
#endif
#endif
