// Notice that the operating system is unloading the shared library this is
// linked into (DllMain's DLL_PROCESS_DETACH on Windows, a destructor function
// elsewhere).
//
// The library defines OnModuleUnload(); it runs inside the system loader, so
// it must not wait for other threads (on Windows they cannot even start or
// end while the loader lock is held): stop them and let go.
#pragma once

namespace handcast::platform {

// Defined by the library that links module_unload.cpp. `processExiting` is
// true when the whole process ends (the other threads are already gone on
// Windows), false when only the library is unloaded.
void OnModuleUnload(bool processExiting);

}  // namespace handcast::platform
