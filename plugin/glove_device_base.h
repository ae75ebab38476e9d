// GloveDeviceBase: what every glove device has, whatever glove it streams.
//
// A glove device is a host device of 60 float channels, a unit quaternion
// W, X, Y, Z for each of the 15 finger joints (thumb, index, middle, ring,
// little finger; proximal "MCP", medial "PIP", distal "DIP" joint), named
// "T-MCP W" to "P-DIP Z". Besides the host's standard properties it shows
// three of its own in the group "Settings": "Hand Side" (a list: "Uninitialized",
// "Left", "Right", indexed by HandSide), "Battery" and "Signal Strength"
// (integers, -1 while unknown); then, in the group "Stream", the read-only
// "Stream Status" (plugin/stream_status.h), which its collection loop keeps,
// and "Smoothing" (a list: "Off", "Interpolate"; saved with the profile):
// whether each sample holds the newest frame or interpolates between the
// two newest on the stream's timeline (hub/hand_timeline.h). Later choices
// are only ever appended, and any stored value but "Interpolate" means Off,
// so a profile from another version never turns smoothing on by mistake.
//
// The derived device runs a collection loop (RunCollectionLoop) on a thread
// of its own while the host captures; the loop runs while `collecting` is set
// and pauses on `wake`, which StopCollecting cuts short.
//
// Thread contract: construction, channel set-up and StopCollecting run on the
// host's threads; RunCollectionLoop on the collection thread. Properties go
// through the host's property set, which any thread may use.
#pragma once

#include <atomic>
#include <cstdint>

#include "hub/glove_device_info.h"
#include "hub/host_sdk.h"
#include "plugin/collection_loop.h"

namespace VaviVaduzPluginDevices {

class GloveDeviceBase : public AnalogSystem::cPluginDevice<float> {
 public:
  // FIXED: host. Motive shows these names and keeps them in its profiles.
  static constexpr const char* kSettingsGroup = "Settings";
  static constexpr const char* kHandSidePropName = "Hand Side";
  static constexpr const char* kBatteryPropName = "Battery";
  static constexpr const char* kSignalStrengthPropName = "Signal Strength";
  static constexpr const char* kSmoothingPropName = "Smoothing";
  static constexpr int kSmoothingOff = 0;
  static constexpr int kSmoothingInterpolate = 1;

  ~GloveDeviceBase() override;

  // The body of the collection thread; returns its exit code (0).
  virtual int RunCollectionLoop() = 0;

  // Adds the 60 glove channels to a new `device` and sets up their
  // descriptors. Called once per device, by its factory.
  static void CreateGloveChannels(GloveDeviceBase* device);

  // Readings of the device's state, for the host side and tests.
  bool IsCollecting() const { return collecting; }
  double SampleRate() const { return sampleRate; }
  double SamplePeriodMs() const { return samplePeriodMs; }
  std::int32_t LastBattery() const { return lastBattery; }
  std::int32_t LastSignalStrength() const { return lastSignalStrength; }
  bool Interpolates() const { return interpolate; }
  const GloveDeviceInfo& Info() const { return info; }

  // The clock the next collection runs use; null restores the steady clock.
  // Set it while no collection thread runs; it must outlive every run.
  void SetCollectionClock(CollectionClock* clock) { collectionClock = clock; }

 protected:
  GloveDeviceBase();

  // Attribute flags of the host's standard properties, and the values a
  // glove starts with.
  void InitHostProperties();

  // Reads "Smoothing" into `interpolate`.
  void ReadSmoothing();

  // Stores a rate read from the rate property (see UsableSampleRate) and its
  // period.
  void SetSampleRate(double rate);

  CollectionClock& Clock() const;

  // Clears `collecting` and wakes the loop from its pause.
  void StopCollecting();

  // Atomic: set and cleared on the host's threads, read by the loop.
  std::atomic<bool> collecting{false};
  // Atomic: written by OnPropertyChanged on the host's threads and by the
  // loop on the collection thread.
  std::atomic<std::int32_t> lastBattery{0};
  std::atomic<std::int32_t> lastSignalStrength{0};
  std::atomic<double> sampleRate{0};
  std::atomic<double> samplePeriodMs{0};
  // From "Smoothing": written on the host's threads, read by the loop at
  // every sample, so that a change takes effect at the next one.
  std::atomic<bool> interpolate{false};
  // Set at construction, before any thread reads it.
  GloveDeviceInfo info;
  // The loop's pause, cut short by StopCollecting.
  CollectionWake wake{collecting};

 private:
  // Set while no collection thread runs (SetCollectionClock's contract).
  CollectionClock* collectionClock = nullptr;
};

}  // namespace VaviVaduzPluginDevices
