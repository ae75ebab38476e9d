// The entry points own the one hub through `hubOwner`: enumeration creates
// it, unload destroys it. An enumeration that brings another manager than the
// hub's (the host loaded the library again after freeing it without
// PluginDLLUnload: the pinned module kept the old hub) replaces the hub, so
// that the new manager gets the stream and the old one, which the host may
// have destroyed, is never called again.
#include <exception>
#include <memory>
#include <string>

#include "hub/host_sdk.h"

#include "hub/glove_hub.h"
#include "hub/host_log_line.h"
#include "platform/module_unload.h"
#include "plugin/glove_device_factory.h"
#include "plugin/plugin_exports.h"

namespace {

// Host thread only (the host calls the entry points on one thread). Never
// destroyed as a static: the library's unload decides what becomes of a hub
// still held (OnModuleUnload below), not the order of static destructors.
std::unique_ptr<GloveHub>& hubOwner = *new std::unique_ptr<GloveHub>();

// The unload sequence: stop the connection, join the connection thread,
// disconnect (joining the receive thread), destroy the hub.
void UnloadHub() {
  hubOwner->connected.store(false);
  hubOwner->keepConnecting.store(false);
  hubOwner->JoinConnectionThread();
  hubOwner->Disconnect();
  std::unique_ptr<GloveHub> hub = std::move(hubOwner);
  hub.reset();
}

}  // namespace

HANDCAST_C_EXPORT void DLLVersion(void*, void*, void*, std::int32_t* major, std::int32_t* minor,
                                  std::int32_t* revision) {
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 0;
  if (revision != nullptr) *revision = 0;
}

HANDCAST_C_EXPORT int DLLEnumerateDeviceFactories(AnalogSystem::IDeviceManager* manager) {
  if (hubOwner && hubOwner->deviceManager == manager) return 0;
  if (hubOwner) {
    // The old manager belongs to an earlier load and may be gone: the old
    // hub is torn down without a word to it. This is a host thread, so the
    // threads are joined here as PluginDLLUnload joins them.
    hubOwner->StopHostCalls();
    UnloadHub();
  }
  try {
    hubOwner = std::make_unique<GloveHub>(manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  } catch (const std::exception& error) {
    // An exception must not cross into the host: it would end the host's
    // process. The next enumeration tries again.
    handcast::WriteHostLogLine(manager, std::string("[Handcast] Could not start the plug-in: ") + error.what());
  } catch (...) {
    handcast::WriteHostLogLine(manager, "[Handcast] Could not start the plug-in");
  }
  return 0;
}

HANDCAST_C_EXPORT int PluginDLLUnload() {
  if (!hubOwner) return 0;
  UnloadHub();
  return 0;
}

namespace handcast::platform {

// The system is unloading the library (or ending the process) while the host
// never called PluginDLLUnload. Joining threads here could deadlock the
// loader, so they are asked to stop, make no further host call (the host is
// going away too), and the hub is let go. The library's code stays mapped
// (the hub pinned it), so threads still finishing their last step run on
// valid code.
void OnModuleUnload(bool processExiting) {
  if (!hubOwner) return;
  GloveHub* hub = hubOwner.release();
  if (!processExiting) hub->AbandonThreads();
}

}  // namespace handcast::platform
