// Forwarding shim for <wchar.h>: what Microsoft's UCRT declares here and
// Wine's CRT header lacks: the long double conversion, the checked wcrtomb
// and the locale-taking wide classifications.
#pragma once

#include_next <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP long double __cdecl wcstold(const wchar_t* text, wchar_t** end);
_ACRTIMP errno_t __cdecl wcrtomb_s(size_t* converted, char* into, size_t size, wchar_t character, mbstate_t* state);
_ACRTIMP int __cdecl _iswcntrl_l(wint_t character, _locale_t locale);
_ACRTIMP int __cdecl _iswxdigit_l(wint_t character, _locale_t locale);
#ifdef __cplusplus
}
#endif
