// Forwarding shim for <time.h>: Microsoft's UCRT declares C11's struct
// timespec and timespec_get here, the locale-taking strftime and the
// unsuffixed localtime_s, which Wine's CRT header lacks.
#pragma once

#include_next <time.h>

#ifndef _CRT_TIMESPEC_DEFINED
#define _CRT_TIMESPEC_DEFINED
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#endif

#ifndef TIME_UTC
#define TIME_UTC 1
#endif

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP int __cdecl timespec_get(struct timespec* time, int base);
_ACRTIMP size_t __cdecl _strftime_l(char* text, size_t size, const char* format, const struct tm* time,
                                    _locale_t locale);
#ifdef __cplusplus
}
#endif

// The UCRT's header defines the unsuffixed checked form inline on the 64-bit
// one (time_t is 64 bits).
#ifndef _CRT_NO_TIME_T
static __inline errno_t __cdecl localtime_s(struct tm* into, const time_t* time) { return _localtime64_s(into, time); }
#endif
