// HandTimeline: what a device needs besides its newest hand to stream the
// hand at the host's rate between the stream's frames ("Smoothing" set to
// "Interpolate"): the hand applied before the newest, both frames' scene
// timestamps and arrival times, and the estimates that place the stream's
// own timeline on the local clock.
//
// Studio streams 30 or 60 frames a second; a device samples at 120 or more,
// so each frame is otherwise held for several samples and the recording
// rises in steps. Interpolating on the stream's timestamps, not on arrival
// times, keeps network jitter out of the curve: the scene timestamps are
// mapped to the local clock by an offset, the smallest (arrival - timestamp)
// seen over about the last 2 s (the datagram that waited least), and each
// sample is placed one stream interval (the median timestamp step of the
// last few frames) behind, so that the newer of the two frames it lies
// between has normally arrived.
//
// The interpolation holds the newest hand as it is whenever its timeline
// cannot be trusted: before two frames of one timeline are known, right
// after the timestamps jump back or far ahead (a restart, a loop, a scrub),
// when the stream stops (no frame for two intervals), when the timestamps
// read 0 or do not advance, and when they advance at a rate outside
// 0.9-1.1 of arrival time (a replay at another speed).
//
// A plain value type: the hub keeps one per device id beside its entry,
// under the hub mutex (hub/hand_data_access.h), and a collection loop
// computes its sample from a copy, outside the lock. No allocation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "pose/hand_data.h"

class HandTimeline {
 public:
  using Hand = std::array<FingerJointRotation, kFingerJointCount>;

  // How many timestamp steps the interval is the median of.
  static constexpr int kSteps = 8;
  // A step larger than this starts a new timeline: no real stream pauses so
  // long between two frames that interpolating across the gap would help.
  static constexpr double kMaxStepSeconds = 1.0;
  // The offset and the rate are judged over two buckets of this length, so
  // over the last 1 to 2 s.
  static constexpr std::chrono::nanoseconds kBucket{1000000000};

  // A frame applied to the device: `previous`, the hand the device held
  // before it (null when it had none), the frame's scene timestamp in
  // seconds, and the local time it arrived (on StreamClock).
  void Note(const std::vector<FingerJointRotation>* previous, double timestamp, std::chrono::nanoseconds arrival);

  // The hand to stream at local time `now`, given `newest`, the device's
  // entry (kFingerJointCount rotations): true with `out` set to the
  // interpolation (or to one of the two frames, before or after them);
  // false when the newest hand is to be held as it is (`out` untouched).
  bool Sample(const std::vector<FingerJointRotation>& newest, std::chrono::nanoseconds now, Hand& out) const;

  // The median timestamp step, in seconds; 0 while no step is known.
  double IntervalSeconds() const;
  // Whether the timestamps advance at 0.9-1.1 of arrival time over the
  // last 1-2 s (true until that much is known).
  bool AdvancesAtRealTime() const;

 private:
  void Restart();

  Hand previous_{};
  bool hasPrevious_ = false;
  double previousStamp_ = 0;
  double newestStamp_ = 0;
  std::chrono::nanoseconds newestArrival_{0};
  bool timed_ = false;  // the newest frame carried a timestamp of its timeline

  // Local clock minus stream clock, in seconds: the smallest per bucket.
  double offsetNow_ = 0;
  double offsetBefore_ = 0;
  bool hasOffsetBefore_ = false;
  bool hasBucket_ = false;
  std::chrono::nanoseconds bucketStart_{0};
  // The first frame of the previous bucket, for the rate.
  double anchorStamp_ = 0;
  std::chrono::nanoseconds anchorArrival_{0};
  bool hasAnchor_ = false;
  double bucketFirstStamp_ = 0;
  std::chrono::nanoseconds bucketFirstArrival_{0};

  std::array<double, kSteps> steps_{};
  int stepCount_ = 0;
  int nextStep_ = 0;
};
