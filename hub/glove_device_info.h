// What the plug-in knows of one glove device. Detection fills it; the factory
// and the device keep copies of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pose/hand_data.h"

// The device id of actor `actorIndex`'s hand `side` (counted from 0 in the
// frame's order): 2i+1 for the left hand, 2i+2 for the right. A frame without
// actors has the default devices of actor 0. Detection and the hand data
// table both name devices by it.
constexpr std::uint64_t HandDeviceId(std::size_t actorIndex, HandSide side) {
  return 2 * static_cast<std::uint64_t>(actorIndex) + static_cast<std::uint64_t>(side);
}

struct GloveDeviceInfo {
  std::uint32_t deviceId = 0;
  std::int32_t batteryLevel = 0;
  std::int32_t signalStrength = 0;
  std::int32_t handSide = 0;  // a HandSide value; 0 while unknown
  std::string actorName;
};
