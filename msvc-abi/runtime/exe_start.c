// The entry point of an executable: C and C++ initialisers, then main; its
// exit functions go to the UCRT's process table, run by exit().
#define WIN32_LEAN_AND_MEAN
#include <corecrt_startup.h>
#include <stdlib.h>
#include <windows.h>

#include "start.h"

int __cdecl main(int argc, char** argv, char** envp);

int __cdecl mainCRTStartup(void) {
  __security_init_cookie();
  _set_app_type(_crt_console_app);
  if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0) ExitProcess(255);
  if (_initialize_narrow_environment() != 0) ExitProcess(255);
  if (!handcast_run_initialisers()) ExitProcess(255);
  handcast_run_thread_local_initialisers();
  int status = main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment());
  exit(status);
}
