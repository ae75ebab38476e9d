// The entry point of a DLL. It keeps its own table of exit functions, run
// when it is unloaded, so that its static destructors run at FreeLibrary and
// not at process exit, when its code is gone.
#define WIN32_LEAN_AND_MEAN
#include <corecrt_startup.h>
#include <stdlib.h>
#include <windows.h>

#include "start.h"

extern _onexit_table_t handcast_module_exit_table;
extern int handcast_module_is_dll;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    __security_init_cookie();
    handcast_module_is_dll = 1;
    if (_initialize_onexit_table(&handcast_module_exit_table) != 0) return FALSE;
    if (!handcast_run_initialisers()) {
      _execute_onexit_table(&handcast_module_exit_table);
      return FALSE;
    }
    handcast_run_thread_local_initialisers();
    if (!DllMain(instance, reason, reserved)) {
      _execute_onexit_table(&handcast_module_exit_table);
      return FALSE;
    }
    return TRUE;
  }
  BOOL result = DllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_DETACH) {
    // The thread_local destructors of the unloading thread, then the
    // module's static destructors (what atexit collected), latest first.
    handcast_run_thread_local_destructors();
    _execute_onexit_table(&handcast_module_exit_table);
    __std_type_info_destroy_list(&handcast_type_info_names);
  }
  return result;
}
