// Export macro of the host stand-in library `analogsystem`.
//
// The library plays the host application's side of the plug-in interface, so
// it is a shared library of its own that the plug-in links the way a real
// plug-in links the host's exports. Every DLL and EXE on Windows carries its
// own copy of the C++ runtime, hence the rule for everything exported from
// here: signatures pass plain C types and our own classes only (never a
// std::string, std::vector or std::function), and memory is freed by the module
// that allocated it. Classes may keep library types privately, because all of
// their methods are compiled into this library.
#pragma once

#include "platform/export.h"

#ifdef ANALOGSYSTEM_BUILDING
#define ANALOGSYSTEM_API HANDCAST_DLL_EXPORT
#else
#define ANALOGSYSTEM_API HANDCAST_DLL_IMPORT
#endif

// printf-style checking of a member function's format argument; `formatIndex`
// and `firstArgument` count `this` as argument 1. GCC's attribute: compilers
// without it (Microsoft's, and clang in its mode) go without the check.
#if defined(__GNUC__)
#define ANALOGSYSTEM_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ANALOGSYSTEM_PRINTF(formatIndex, firstArgument)
#endif
