// What the start-up library's files share.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <corecrt_startup.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The UCRT's start-up functions that Wine's headers do not declare.
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
__declspec(dllimport) int __cdecl _initterm_e(_PIFV* first, _PIFV* last);
__declspec(dllimport) int* __cdecl __p___argc(void);
__declspec(dllimport) char*** __cdecl __p___argv(void);

// Runs the module's C initialisers, then its C++ ones; 0 when a C one failed.
int handcast_run_initialisers(void);
void __cdecl __security_init_cookie(void);

// The texts type_info::name() made in this module (typeinfo.c); the
// run-time frees them.
extern SLIST_HEADER handcast_type_info_names;
__declspec(dllimport) void __cdecl __std_type_info_destroy_list(SLIST_HEADER* list);

// Run the dynamic initialisers of thread_local variables for the thread that
// starts the module (the others run them through the TLS callback).
void handcast_run_thread_local_initialisers(void);
// Run the calling thread's thread_local destructors, latest first.
void handcast_run_thread_local_destructors(void);

#ifdef __cplusplus
}
#endif
