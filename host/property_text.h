// Internal to analogsystem: the whole text of a property, for the device base
// (host/device.cpp, host/device_properties.cpp).
#pragma once

#include <string>

#include "host/property_set.h"

namespace AnalogSystem::internal {

// Empty when the set has no such property.
std::string PropertyText(const cPropertySet& set, const char* name);

}  // namespace AnalogSystem::internal
