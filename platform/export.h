// Symbol visibility of our shared libraries. Everything is hidden by default
// (-fvisibility=hidden); what a library exports is marked with these.
#pragma once

#ifdef _WIN32
#define HANDCAST_DLL_EXPORT __declspec(dllexport)
#define HANDCAST_DLL_IMPORT __declspec(dllimport)
#else
#define HANDCAST_DLL_EXPORT __attribute__((visibility("default")))
#define HANDCAST_DLL_IMPORT __attribute__((visibility("default")))
#endif

// C entry points of a plug-in: undecorated names, C calling convention.
#define HANDCAST_C_EXPORT extern "C" HANDCAST_DLL_EXPORT
