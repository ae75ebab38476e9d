/*
 * Resolves a library's entry points into locals and publishes them to the members only once all
 * three are found, so a failed Load leaves the object empty.
 */
#include "tools/plugin_host/plugin_library.h"

namespace handcast::desk {

PluginLibrary::~PluginLibrary() { Free(); }

bool PluginLibrary::Load(const std::wstring& path, std::string& error) {
  // Even a failed Load drops the library held before.
  Free();
  const std::string shown = platform::ToUtf8(path);
  platform::LibraryHandle loaded = platform::LoadLibraryFile(path);
  if (loaded == nullptr) {
    error = "cannot load the plug-in library " + shown + ": " + platform::LastLibraryError();
    return false;
  }
  const char* const names[] = {"DLLVersion", "DLLEnumerateDeviceFactories", "PluginDLLUnload"};
  void* entries[3] = {};
  for (int i = 0; i < 3; ++i) {
    entries[i] = platform::GetLibraryFunction(loaded, names[i]);
    if (entries[i] == nullptr) {
      error = "the library " + shown + " is not a Motive plug-in: it lacks the entry point " + names[i];
      // The handle member is still null, so Free would not release this one.
      platform::FreeLibraryFile(loaded);
      return false;
    }
  }
  handle = loaded;
  version = reinterpret_cast<VersionEntry>(entries[0]);
  enumerate = reinterpret_cast<EnumerateEntry>(entries[1]);
  unload = reinterpret_cast<UnloadEntry>(entries[2]);
  return true;
}

void PluginLibrary::Free() {
  version = nullptr;
  enumerate = nullptr;
  unload = nullptr;
  // Null when nothing is loaded, so Free can run twice or before any Load.
  if (handle != nullptr) platform::FreeLibraryFile(handle);
  handle = nullptr;
}

}  // namespace handcast::desk
