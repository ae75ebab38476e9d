// What the plug-in knows of one glove device. Detection fills it; the factory
// and the device keep copies of their own.
#pragma once

#include <cstdint>
#include <string>

struct GloveDeviceInfo {
  std::uint32_t deviceId = 0;
  std::int32_t batteryLevel = 0;
  std::int32_t signalStrength = 0;
  std::int32_t handSide = 0;  // a HandSide value; 0 while unknown
  std::string actorName;
};
