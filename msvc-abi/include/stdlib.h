// Forwarding shim for <stdlib.h>: what Microsoft's UCRT declares here and
// Wine's CRT header lacks: MB_CUR_MAX and the locale-taking conversions to
// float and double, _sys_nerr, the locale-taking MB_CUR_MAX,
// _set_abort_behavior.
#pragma once

#include_next <stdlib.h>

#ifndef MB_CUR_MAX
#define MB_CUR_MAX ___mb_cur_max_func()
#endif

#ifndef _sys_nerr
#define _sys_nerr (*__sys_nerr())
#endif

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP float __cdecl _strtof_l(const char* text, char** end, _locale_t locale);
_ACRTIMP double __cdecl _strtod_l(const char* text, char** end, _locale_t locale);
_ACRTIMP int* __cdecl __sys_nerr(void);
_ACRTIMP int __cdecl ___mb_cur_max_l_func(_locale_t locale);
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int flags, unsigned int mask);
#ifdef __cplusplus
}
#endif
