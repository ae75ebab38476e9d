#include "platform/module_unload.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    // A non-null `reserved` means the process is ending rather than
    // FreeLibrary unloading us.
    handcast::platform::OnModuleUnload(reserved != nullptr);
  }
  return TRUE;
}
