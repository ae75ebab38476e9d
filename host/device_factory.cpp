/*
 * Keeps a private copy of the plug-in factory's name, so the pointer DeviceName returns stays
 * valid until the factory is destroyed.
 */
#include "host/device_factory.h"

#include <string>

namespace AnalogSystem {

IDeviceFactory::~IDeviceFactory() = default;

struct PluginDeviceFactory::Impl {
  std::string name;
};

PluginDeviceFactory::PluginDeviceFactory(const char* name) : impl(new Impl{name != nullptr ? name : ""}) {}

PluginDeviceFactory::~PluginDeviceFactory() = default;

const char* PluginDeviceFactory::DeviceName() const { return impl->name.c_str(); }

}  // namespace AnalogSystem
