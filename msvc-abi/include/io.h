// Forwarding shim for <io.h>: the checked access test of Microsoft's UCRT,
// which Wine's CRT header lacks.
#pragma once

#include_next <io.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP errno_t __cdecl _access_s(const char* path, int mode);
#ifdef __cplusplus
}
#endif
