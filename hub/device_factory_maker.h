// How the hub turns a newly seen hand into a device factory for the host.
// Which device class the host gets is the plug-in's choice, not the hub's: the
// entry points pass the maker in when they build the hub, so that hub/ knows
// nothing of the devices it announces (plugin/ builds on hub/, never the
// other way round).
//
// Thread contract: called on the hub's receive thread, during detection.
#pragma once

#include <memory>
#include <string>

#include "hub/glove_device_info.h"
#include "hub/host_sdk.h"

// A new factory for the device `name` described by `info`, which the hub
// hands to IDeviceManager::AddFactory (the host owns it from then on); may
// throw std::bad_alloc, which detection reports for that frame.
using DeviceFactoryMaker = std::unique_ptr<AnalogSystem::PluginDeviceFactory> (*)(const std::string& name,
                                                                                  const GloveDeviceInfo& info);
