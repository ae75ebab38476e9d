/*
 * Forwards the loader's destructor call to the library's OnModuleUnload function.
 */
#include "platform/module_unload.h"

namespace {
__attribute__((destructor)) void UnloadingModule() { handcast::platform::OnModuleUnload(false); }
}  // namespace
