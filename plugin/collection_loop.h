// The pieces of a glove device's collection loop: its clock, the pause that
// capture's end cuts short, and the rules it paces and fills frames by.
//
// The loop itself is ExampleGloveDevice::RunCollectionLoop (defined in
// collection_loop.cpp). Once per sample period it copies its hand's entry of
// the hub's table (hub/hand_data_access.h) into one host frame, then sleeps
// the period less a correction of up to 3 ms that follows the measured length
// of the previous iteration. An iteration that finds nothing to stream (device
// disabled, no hub, hub not connected, no entry yet) waits one period before
// the next, so that a capturing device that has no data does not spin.
//
// Time comes from a CollectionClock. The steady clock is the default; tests
// substitute a scripted one so that pacing and its log lines are checked
// exactly, without real sleeping.
//
// Thread contract: a device's CollectionWake is waited on by its collection
// thread and notified by the host thread that stops capture. A CollectionClock
// is called from the collection threads of every device it is set on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/wait_event.h"
#include "pose/hand_data.h"

namespace VaviVaduzPluginDevices {

// The pause of one collection loop, which ends early once the loop's
// `collecting` flag is cleared and Notify is called. It waits on the
// platform's event (platform/wait_event.h) in whole milliseconds: the
// pause is the loop's pacing, so it must last what it asks for and no more.
class CollectionWake {
 public:
  explicit CollectionWake(const std::atomic<bool>& collecting);

  CollectionWake(const CollectionWake&) = delete;
  CollectionWake& operator=(const CollectionWake&) = delete;

  // Waits `duration` (truncated to whole milliseconds) at most; returns at
  // once when collecting is clear. True when the loop is still collecting
  // afterwards.
  bool WaitFor(std::chrono::nanoseconds duration);

  // Wakes a waiting loop; call after clearing collecting.
  void Notify();

  // Forgets an earlier Notify; call before setting collecting for a new run.
  void Rearm();

 private:
  const std::atomic<bool>& collecting;
  handcast::platform::WaitEvent event;
};

class CollectionClock {
 public:
  virtual ~CollectionClock() = default;

  // A monotonic time with nanosecond resolution.
  virtual std::chrono::nanoseconds Now() = 0;

  // Pauses the loop for `duration`, or less once `wake` is notified.
  virtual void Sleep(std::chrono::nanoseconds duration, CollectionWake& wake) = 0;
};

// The process-wide default: std::chrono::steady_clock, and wake.WaitFor.
CollectionClock& SteadyCollectionClock();

namespace ExampleDevice {

constexpr int kGloveChannelCount = 4 * kFingerJointCount;
constexpr double kDefaultSampleRate = 120.0;
constexpr std::chrono::nanoseconds kStatusRefreshInterval = std::chrono::seconds(6);

// The sample rate the device runs at for the value of its rate property: a
// rate of 0 or less, or one that is not a finite number, runs at the default.
double UsableSampleRate(double rate);

// 1 / rate x 1000.
double SamplePeriodMsForRate(double rate);

// The sleep of one iteration: period less correction, truncated toward zero
// to whole milliseconds; 0 (no sleep) when that is 0 or less.
std::int64_t SleepMilliseconds(double samplePeriodMs, double correctionMs);

// One sample period as a duration (for the wait of an iteration that had
// nothing to stream).
std::chrono::nanoseconds SamplePeriod(double samplePeriodMs);

// The correction for the next iteration from how far the measured length of
// this one deviated from the period: a long iteration (deviation above 1, 2,
// 3 ms) gives -1, -2, -3 and so lengthens the next sleep; a short one
// (below -1, -2, -3 ms) gives 1, 2, 3; otherwise 0.
double CorrectionForDeviation(double deviationMs);

// The channel values of a hand: for joint j, values 4j to 4j + 3 are its w,
// x, y, z (channel order W, X, Y, Z, pose/quaternion.h). Joints the hand lacks
// give zeros.
void FillChannelValues(const HandData& hand, float (&values)[kGloveChannelCount]);

// The frame counter after `frameId`; wraps instead of overflowing.
int NextFrameId(int frameId);

}  // namespace ExampleDevice
}  // namespace VaviVaduzPluginDevices
