/*
 * Sets up what a glove device shows in the host and holds the small state changes its collection
 * loop depends on. The constructor first adjusts the host's standard properties, then adds the
 * glove's own; the channels follow in a separate static step on the finished device. Property
 * values reach the loop through atomic members: ReadSmoothing and SetSampleRate store them on the
 * host side, and the loop picks them up while it runs. StopCollecting ends that loop by clearing
 * its flag and waking it.
 */
#include "plugin/glove_device_base.h"

#include <cstdio>

#include "plugin/stream_status.h"

namespace VaviVaduzPluginDevices {

using AnalogSystem::AnalogChannelDescriptor;
using AnalogSystem::cPluginDeviceBase;

GloveDeviceBase::GloveDeviceBase() {
  InitHostProperties();

  // The order matches the HandSide values that index this list; the 3 below is its length and the
  // 0 selects "Uninitialized" at first.
  const char* handSides[] = {"Uninitialized", "Left", "Right"};
  AddProperty(kHandSidePropName, handSides, 3, 0, kSettingsGroup, false);
  AddProperty(kBatteryPropName, -1, kSettingsGroup, false);
  AddProperty(kSignalStrengthPropName, -1, kSettingsGroup, false);

  ModifyProperty(kSignalStrengthPropName, true, false, false, false);
  ModifyProperty(kHandSidePropName, true, false, false, true);
  ModifyProperty(kBatteryPropName, true, false, false, false);

  AddProperty(kStreamStatusPropName, StreamStatusText(StreamStatus{}).c_str(), kStreamGroup, false);
  ModifyProperty(kStreamStatusPropName, true, false, false, false);

  const char* smoothing[] = {"Off", "Interpolate"};
  AddProperty(kSmoothingPropName, smoothing, 2, kSmoothingOff, kStreamGroup, false);
  ModifyProperty(kSmoothingPropName, false, false, false, true);
}

void GloveDeviceBase::ReadSmoothing() {
  // Preset to Off, so smoothing stays off if the read leaves the variable untouched.
  int choice = kSmoothingOff;
  GetProperty(kSmoothingPropName, choice);
  interpolate = choice == kSmoothingInterpolate;
}

GloveDeviceBase::~GloveDeviceBase() = default;

void GloveDeviceBase::InitHostProperties() {
  ModifyProperty(kModelPropName, true, true, false, true);
  ModifyProperty(kOrderPropName, true, false, true, true);

  for (const char* name : {kDisplayNamePropName, kAssetPropName}) {
    ModifyProperty(name, false, false, false, true);
  }
  for (const char* name :
       {kSyncModePropName, kSyncStatusPropName, kUseExternalClockPropName, kMocapRateMultiplePropName, kScalePropName,
        kCalOffsetPropName, kCalSquareRotationPropName, kUserDataPropName, kZeroPropName, kGroupNamePropName}) {
    ModifyProperty(name, true, true, true, true);
  }
  for (const char* name : {kConnectedPropName, kNamePropName, kChannelCountPropName, kAppRunModePropName,
                           kMocapSyncFramePropName, kSyncFramePropName}) {
    ModifyProperty(name, true, false, true, true);
  }
  for (const char* name : {kNeedDeviceSyncFramePropName, kNeedMocapSyncFramePropName, kUseDriftCorrectionPropName}) {
    ModifyProperty(name, false, false, true, true);
  }
  for (const char* name : {kMasterSerialPropName, kDriftCorrectionPropName}) {
    ModifyProperty(name, true, false, true, true);
  }

  SetProperty(kEnabledPropName, true);
  SetProperty(kConnectedPropName, true);
  SetProperty(kMocapRateMultiplePropName, 1);
}

void GloveDeviceBase::CreateGloveChannels(GloveDeviceBase* device) {
  if (device == nullptr) return;
  // FIXED: host. Motive shows and records the channels by these names, in
  // this order: finger, joint, then W, X, Y, Z.
  static const char* const kFingers[] = {"T", "I", "M", "R", "P"};
  static const char* const kJoints[] = {"MCP", "PIP", "DIP"};
  static const char* const kComponents[] = {"W", "X", "Y", "Z"};

  // Stays -1 when no channel is added, so the descriptor loop below then has nothing to visit.
  int lastIndex = -1;
  for (int k = 0; k < ExampleDevice::kGloveChannelCount; ++k) {
    char name[260];
    // Twelve values make a finger and four a joint. For k = 29, 29 / 12 = 2 gives "M", (29 / 4) %
    // 3 = 1 gives "PIP" and 29 % 4 = 1 gives "X", so the channel is "M-PIP X". FillChannelValues
    // relies on the same layout of four values per joint.
    std::snprintf(name, sizeof name, "%s-%s %s", kFingers[k / 12], kJoints[(k / 4) % 3], kComponents[k % 4]);
    lastIndex = device->AddChannelDescriptor(name, 1);
  }

  for (int i = 0; i <= lastIndex; ++i) {
    AnalogChannelDescriptor* channel = device->ChannelDescriptor(i);
    if (channel == nullptr) continue;
    channel->SetProperty(AnalogChannelDescriptor::kEnabledPropName, true);
    for (const char* name :
         {AnalogChannelDescriptor::kUnitsPropName, AnalogChannelDescriptor::kNamePropName,
          AnalogChannelDescriptor::kMinVoltagePropName, AnalogChannelDescriptor::kMaxVoltagePropName,
          AnalogChannelDescriptor::kTerminalNamePropName, AnalogChannelDescriptor::kTerminalTypePropName}) {
      channel->ModifyProperty(name, true, true, false, true);
    }
  }
}

void GloveDeviceBase::SetSampleRate(double rate) {
  // The period is computed from the corrected rate, never the raw one, so it cannot come from a
  // division by zero: a rate of 0 becomes 120, whose period is about 8.33 ms.
  const double usable = ExampleDevice::UsableSampleRate(rate);
  sampleRate = usable;
  samplePeriodMs = ExampleDevice::SamplePeriodMsForRate(usable);
}

CollectionClock& GloveDeviceBase::Clock() const {
  // Looked up on each call, so a device without a clock of its own uses the process-wide steady
  // one.
  return collectionClock != nullptr ? *collectionClock : SteadyCollectionClock();
}

void GloveDeviceBase::StopCollecting() {
  // The flag must be cleared before the notification; a loop woken first could still find it set
  // and carry on with another iteration.
  collecting = false;
  wake.Notify();
}

}  // namespace VaviVaduzPluginDevices
