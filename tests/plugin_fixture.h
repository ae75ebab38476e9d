// The prelude the suites that drive the built plug-in (tests/fault_test.cpp,
// tests/flood_test.cpp, tests/plugin_library_test.cpp) share on top of
// loaded_plugin.h: the names they use from it, what a device must show for a
// frame that was sent, and the stress suites' teardown. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame_decoder.h"
#include "host/simple_device_manager.h"
#include "loaded_plugin.h"
#include "pose/finger_rotation.h"

namespace handcast::testing {

// The converted rotations of hand `side` of actor `actor` in `json`, with
// their joint indices: what the device of that hand streams once the frame
// has arrived. All zero when the frame has no such actor.
inline std::vector<FingerJointRotation> ExpectedHand(const std::string& json, std::size_t actor, std::int32_t side) {
  RokokoFrame frame;
  EXPECT_TRUE(DecodeFrame(json, frame));
  std::vector<FingerJointRotation> hand(kFingerJointCount);
  if (frame.actors.size() <= actor) return hand;
  CopyRawFingerRotations(frame.actors[actor], side, hand);
  for (int k = 0; k < kFingerJointCount; ++k) hand[static_cast<std::size_t>(k)].index = k;
  ConvertHandToLocalRotations(hand, frame.actors[actor], side, LogSink());
  return hand;
}

// A device frame's 60 channels against the hand it must show: joint j's
// W, X, Y, Z at channels 4j to 4j + 3.
inline void ExpectChannels(const float* values, const std::vector<FingerJointRotation>& hand) {
  for (int j = 0; j < kFingerJointCount; ++j) {
    SCOPED_TRACE(j);
    const FingerJointRotation& r = hand[static_cast<std::size_t>(j)];
    EXPECT_FLOAT_EQ(values[4 * j + 0], r.w);
    EXPECT_FLOAT_EQ(values[4 * j + 1], r.x);
    EXPECT_FLOAT_EQ(values[4 * j + 2], r.y);
    EXPECT_FLOAT_EQ(values[4 * j + 3], r.z);
  }
}

// The fixtures' teardown: the library unloads first, then every device the
// test made is stopped and deleted.
inline void UnloadAndDeleteDevices(LoadedPlugin& plugin, std::vector<AnalogSystem::IDevice*>& devices) {
  plugin.unload();
  for (AnalogSystem::IDevice* device : devices) {
    device->StopCapture();
    delete device;
  }
  devices.clear();
}

}  // namespace handcast::testing

// The names these suites use unqualified.
using AnalogSystem::cPluginDeviceBase;
using AnalogSystem::SimpleDeviceManager;
using handcast::testing::ExpectChannels;
using handcast::testing::ExpectedHand;
using handcast::testing::HostLog;
using handcast::testing::kWaitMs;
using handcast::testing::LoadedPlugin;
using handcast::testing::LoopbackSender;
using handcast::testing::UnloadAndDeleteDevices;
