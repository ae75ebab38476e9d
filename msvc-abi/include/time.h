// Forwarding shim for <time.h>: Microsoft's UCRT declares C11's struct
// timespec and timespec_get here, which Wine's CRT header lacks.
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
#ifdef __cplusplus
}
#endif
