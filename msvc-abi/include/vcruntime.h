// Stand-in for the Microsoft C++ runtime's <vcruntime.h>, which no Debian
// package has: the few calling-convention and linkage macros that the other
// stand-ins here use, as the compiler for Microsoft's ABI expects them.
#pragma once

#include <stddef.h>

#ifndef _VCRTIMP
#define _VCRTIMP __declspec(dllimport)
#endif
#ifndef __CRTDECL
#define __CRTDECL __cdecl
#endif
#ifndef _CRT_BEGIN_C_HEADER
#define _CRT_BEGIN_C_HEADER extern "C" {
#define _CRT_END_C_HEADER }
#endif
