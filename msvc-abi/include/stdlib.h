// Forwarding shim for <stdlib.h>: what Microsoft's UCRT declares here and
// Wine's CRT header lacks: MB_CUR_MAX and the locale-taking conversions to
// float and double.
#pragma once

#include_next <stdlib.h>

#ifndef MB_CUR_MAX
#define MB_CUR_MAX ___mb_cur_max_func()
#endif

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP float __cdecl _strtof_l(const char* text, char** end, _locale_t locale);
_ACRTIMP double __cdecl _strtod_l(const char* text, char** end, _locale_t locale);
#ifdef __cplusplus
}
#endif
