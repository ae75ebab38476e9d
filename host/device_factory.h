// Device factories: how a plug-in offers a kind of device to the host. The
// plug-in hands a factory to IDeviceManager::AddFactory; the host owns it from
// then on and calls CreateDevice to obtain devices.
//
// Thread contract: a factory is used by one thread at a time; the host calls
// it on its own threads.
#pragma once

#include <memory>

#include "host/analogsystem_api.h"

namespace AnalogSystem {

class IDevice;

// FIXED: host. Class names and slot order: Motive calls a plug-in's
// factories through this layout.
class ANALOGSYSTEM_API IDeviceFactory {
 public:
  virtual ~IDeviceFactory();
  // The class of device this factory makes.
  virtual const char* DeviceClassName() const = 0;
  // The name of the device this factory makes; valid while the factory lives.
  virtual const char* DeviceName() const = 0;
  // A new device, owned by the caller; null when none can be made. Every
  // device the host accepts derives from cPluginDeviceBase.
  virtual IDevice* CreateDevice() = 0;
};

// The host's base of every plug-in factory: it keeps the factory name.
class ANALOGSYSTEM_API PluginDeviceFactory : public IDeviceFactory {
 public:
  // A null name is the empty name.
  explicit PluginDeviceFactory(const char* name);
  ~PluginDeviceFactory() override;

  PluginDeviceFactory(const PluginDeviceFactory&) = delete;
  PluginDeviceFactory& operator=(const PluginDeviceFactory&) = delete;

  const char* DeviceName() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace AnalogSystem
