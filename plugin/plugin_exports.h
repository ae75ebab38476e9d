// The plug-in library's three entry points, the only symbols it exports. The
// host calls them on its own thread.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace AnalogSystem {
class IDeviceManager;
}

// FIXED: host. Motive looks these three up by name, undecorated, and calls
// them with these signatures.

// Writes the plug-in's version, 1.0.0, through the last three arguments; the
// first three are the host's and are not read.
HANDCAST_C_EXPORT void DLLVersion(void* reserved1, void* reserved2, void* reserved3, std::int32_t* major,
                                  std::int32_t* minor, std::int32_t* revision);

// Creates the plug-in's hub on the first call, which starts listening for the
// live stream; later calls keep it. Devices reach the host later, as actors
// appear in the stream. Returns 0.
HANDCAST_C_EXPORT int DLLEnumerateDeviceFactories(AnalogSystem::IDeviceManager* manager);

// Stops listening and destroys the hub; devices already handed to the host
// stay there. Returns 0.
HANDCAST_C_EXPORT int PluginDLLUnload();
