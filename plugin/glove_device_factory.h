// Glove device factories: every glove device reaches the host through a
// factory of its own, which actor detection builds from the device name and
// the device's GloveDeviceInfo and hands to IDeviceManager::AddFactory. From
// then on the host owns the factory; each CreateDevice call makes a further,
// fully described device from the same name and info, and the factory keeps
// no link to the devices it made.
//
// Thread contract: built on the hub's receive thread, then used by the host's
// threads only.
#pragma once

#include <memory>
#include <string>

#include "hub/glove_device_info.h"
#include "hub/host_sdk.h"

namespace VaviVaduzPluginDevices {

class GloveDeviceFactoryBase : public AnalogSystem::PluginDeviceFactory {
 public:
  explicit GloveDeviceFactoryBase(const char* name);
  ~GloveDeviceFactoryBase() override;

  const char* DeviceClassName() const override = 0;
  AnalogSystem::IDevice* CreateDevice() override = 0;
};

namespace ExampleDevice {

class ExampleGloveDeviceFactory : public GloveDeviceFactoryBase {
 public:
  static constexpr const char* kDeviceClassName = "ExampleGloveDevice";
  static constexpr const char* kModelName = "Glove Model";
  static constexpr int kDeviceType = 5;

  ExampleGloveDeviceFactory(std::string name, GloveDeviceInfo deviceInfo);
  ~ExampleGloveDeviceFactory() override;

  const char* DeviceClassName() const override;

  // A new ExampleGloveDevice, owned by the caller, with its identity
  // properties, the default rate and its 60 channels; null when memory ran
  // out. The serial is the device name and "-serial", the name cut so that
  // the serial fits 259 characters.
  AnalogSystem::IDevice* CreateDevice() override;

  const GloveDeviceInfo& Info() const { return info; }

 private:
  GloveDeviceInfo info;
};

// The hub's DeviceFactoryMaker for this plug-in: an ExampleGloveDeviceFactory.
std::unique_ptr<AnalogSystem::PluginDeviceFactory> MakeGloveDeviceFactory(const std::string& name,
                                                                          const GloveDeviceInfo& info);

}  // namespace ExampleDevice
}  // namespace VaviVaduzPluginDevices
