// Process and DLL start-up of the Microsoft-ABI build, in place of the static
// part of Microsoft's C run-time (not free software): the initialiser
// sections the compiler fills, the per-module exit table and the /GS
// security cookie, shared by the entry points the linker picks
// (mainCRTStartup in exe_start.c, _DllMainCRTStartup in dll_start.c, each in
// its own file so that a DLL does not pull in a reference to main). The rest
// of the C run-time is ucrtbase.dll and vcruntime140.dll.
//
#define WIN32_LEAN_AND_MEAN
#include <corecrt_startup.h>
#include <stdlib.h>
#include <windows.h>

#include "start.h"

// The compiler puts pointers to the C initialisers (returning non-zero on
// failure) in .CRT$XI*, to the C++ dynamic initialisers in .CRT$XC*; the
// linker sorts the sections by name, so these mark the ends.
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) _PIFV __xi_a[] = {0};
__declspec(allocate(".CRT$XIZ")) _PIFV __xi_z[] = {0};
__declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {0};

// The compiler emits a reference to it in every module that uses floating
// point.
int _fltused = 0x9875;

_onexit_table_t handcast_module_exit_table;
int handcast_module_is_dll;

// /GS: the value each protected frame keeps and checks on return. It must
// not change once code has run, so it is set first thing in each entry point.
#define DEFAULT_SECURITY_COOKIE 0x00002B992DDFA232ULL
uintptr_t __security_cookie = DEFAULT_SECURITY_COOKIE;
uintptr_t __security_cookie_complement = ~DEFAULT_SECURITY_COOKIE;

void __cdecl __security_init_cookie(void) {
  if (__security_cookie != DEFAULT_SECURITY_COOKIE) return;
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uintptr_t cookie = ((uintptr_t)time.dwHighDateTime << 32) ^ time.dwLowDateTime;
  cookie ^= (uintptr_t)GetCurrentThreadId() ^ ((uintptr_t)GetCurrentProcessId() << 16);
  cookie ^= (uintptr_t)counter.QuadPart << 32 ^ (uintptr_t)counter.QuadPart;
  cookie ^= (uintptr_t)&cookie;
  cookie &= 0x0000FFFFFFFFFFFFULL;
  if (cookie == DEFAULT_SECURITY_COOKIE || cookie == 0) cookie = DEFAULT_SECURITY_COOKIE + 1;
  __security_cookie = cookie;
  __security_cookie_complement = ~cookie;
}

void __cdecl __security_check_cookie(uintptr_t cookie) {
  if (cookie != __security_cookie) __fastfail(2 /* FAST_FAIL_STACK_COOKIE_CHECK_FAILURE */);
}

int handcast_run_initialisers(void) {
  if (_initterm_e(__xi_a, __xi_z) != 0) return 0;
  _initterm(__xc_a, __xc_z);
  return 1;
}
