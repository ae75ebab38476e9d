// PluginLibrary: a plug-in library loaded the way Motive loads one: by path,
// then its three entry points looked up by their undecorated names.
//
// One thread (the simulator's main thread) uses an instance.
#pragma once

#include <cstdint>
#include <string>

#include "platform/library.h"

namespace AnalogSystem {
class IDeviceManager;
}

namespace handcast::desk {

class PluginLibrary {
 public:
  using VersionEntry = void (*)(void*, void*, void*, std::int32_t*, std::int32_t*, std::int32_t*);
  using EnumerateEntry = int (*)(AnalogSystem::IDeviceManager*);
  using UnloadEntry = int (*)();

  PluginLibrary() = default;
  // Frees the library if it is still loaded.
  ~PluginLibrary();

  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads `path` and finds all three entry points. False, with the reason in
  // words in `error` and nothing loaded, when the library cannot be loaded or
  // lacks one of them.
  bool Load(const std::wstring& path, std::string& error);

  // Valid after a successful Load, until Free.
  VersionEntry version = nullptr;
  EnumerateEntry enumerate = nullptr;
  UnloadEntry unload = nullptr;

  // Lets go of the library. Everything made by its code (factories, devices,
  // frames) must have been destroyed before.
  void Free();

 private:
  platform::LibraryHandle handle = nullptr;
};

}  // namespace handcast::desk
