// HandTimeline: where on the stream's timeline a sample falls, and when the
// newest hand is held instead. A 30 frames/s stream whose frames each wait
// 5 ms on the way; every finger bends about one axis, so that a sample's
// place between two frames reads off its angle.
#include "hub/hand_timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr double kFps = 30;
constexpr double kFirstStamp = 100;
constexpr nanoseconds kFirstArrival{5000000000};
constexpr nanoseconds kLatency = milliseconds(5);

// Frame k of the stream: joint j bent by 0.1 k + 0.01 j rad about x.
std::vector<FingerJointRotation> Hand(double k) {
  std::vector<FingerJointRotation> hand(kFingerJointCount);
  for (int j = 0; j < kFingerJointCount; ++j) {
    const double angle = 0.1 * k + 0.01 * j;
    hand[static_cast<std::size_t>(j)] = {j, static_cast<float>(std::sin(angle / 2)), 0, 0,
                                         static_cast<float>(std::cos(angle / 2))};
  }
  return hand;
}

double Stamp(int k) { return kFirstStamp + k / kFps; }
nanoseconds Arrival(int k) { return kFirstArrival + nanoseconds(static_cast<long long>(k * 1e9 / kFps)) + kLatency; }
nanoseconds Interval() { return nanoseconds(static_cast<long long>(1e9 / kFps)); }

// The stream fed to a timeline the way the hub feeds it: each frame with the
// hand the device held before it.
struct Stream {
  HandTimeline timeline;
  std::vector<FingerJointRotation> held;

  void Apply(const std::vector<FingerJointRotation>& hand, double stamp, nanoseconds arrival) {
    timeline.Note(held.empty() ? nullptr : &held, stamp, arrival);
    held = hand;
  }
  void Frames(int from, int to) {
    for (int k = from; k <= to; ++k) Apply(Hand(k), Stamp(k), Arrival(k));
  }
};

// Where joint 0 of `sample` lies, in frames of the stream (its angle / 0.1).
double FramePosition(const HandTimeline::Hand& sample) { return 2 * std::atan2(sample[0].x, sample[0].w) / 0.1; }

TEST(HandTimeline, SamplesOneIntervalBehindBetweenTheTwoNewestFrames) {
  struct Case {
    const char* name;
    nanoseconds after;  // after the newest frame's arrival
    double position;    // expected, in frames of the stream
  };
  const nanoseconds interval = Interval();
  const Case cases[] = {
      {"as the newest arrives: the frame before it", nanoseconds(0), 8},
      {"half an interval later: half-way", interval / 2, 8.5},
      {"an interval later: the newest", interval, 9},
      {"later still, but not stopped: the newest", interval * 3 / 2, 9},
  };
  Stream stream;
  stream.Frames(0, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTimeline::Hand sample{};
    ASSERT_TRUE(stream.timeline.Sample(stream.held, Arrival(9) + c.after, sample));
    EXPECT_NEAR(FramePosition(sample), c.position, 1e-3);
    // Every joint lies on its own arc, at the same place along it.
    for (int j = 0; j < kFingerJointCount; ++j) {
      const double angle = 2 * std::atan2(sample[static_cast<std::size_t>(j)].x, sample[static_cast<std::size_t>(j)].w);
      EXPECT_NEAR(angle, 0.1 * c.position + 0.01 * j, 1e-4) << j;
      EXPECT_EQ(sample[static_cast<std::size_t>(j)].index, j);
    }
  }
  EXPECT_NEAR(stream.timeline.IntervalSeconds(), 1 / kFps, 1e-9);
}

// A frame that waited longer than the rest does not move the timeline: it
// is placed by the offset of the frames that waited least.
TEST(HandTimeline, ALateFrameIsPlacedByItsTimestampNotItsArrival) {
  Stream stream;
  stream.Frames(0, 8);
  stream.Apply(Hand(9), Stamp(9), Arrival(9) + milliseconds(12));
  HandTimeline::Hand sample{};
  ASSERT_TRUE(stream.timeline.Sample(stream.held, Arrival(9) + Interval() / 2, sample));
  EXPECT_NEAR(FramePosition(sample), 8.5, 1e-3);
}

TEST(HandTimeline, HoldsTheNewestHandWhenItsTimelineCannotBeTrusted) {
  struct Case {
    const char* name;
    std::function<void(Stream&)> feed;
    nanoseconds now;
  };
  const nanoseconds interval = Interval();
  const Case cases[] = {
      {"one frame only", [](Stream& s) { s.Frames(0, 0); }, Arrival(0) + interval / 2},
      {"stopped: no frame for over two intervals", [](Stream& s) { s.Frames(0, 9); }, Arrival(9) + interval * 5 / 2},
      {"a 0.5 s scrub back starts a new timeline",
       [](Stream& s) {
         s.Frames(0, 20);
         s.Apply(Hand(5), Stamp(20) - 0.5, Arrival(21));
       },
       Arrival(21) + interval / 2},
      {"a loop back to the start",
       [](Stream& s) {
         s.Frames(0, 20);
         s.Apply(Hand(0), Stamp(0), Arrival(21));
       },
       Arrival(21) + interval / 2},
      {"a jump of more than a second ahead",
       [](Stream& s) {
         s.Frames(0, 9);
         s.Apply(Hand(10), Stamp(9) + 3, Arrival(10));
       },
       Arrival(10) + interval / 2},
      {"a timestamp of 0",
       [](Stream& s) {
         s.Frames(0, 9);
         s.Apply(Hand(10), 0, Arrival(10));
       },
       Arrival(10) + interval / 2},
      {"the same timestamp again, other poses",
       [](Stream& s) {
         s.Frames(0, 9);
         s.Apply(Hand(10), Stamp(9), Arrival(10));
       },
       Arrival(10) + interval / 2},
      {"timestamps at twice real time (a replay sped up)",
       [](Stream& s) {
         for (int k = 0; k <= 90; ++k) s.Apply(Hand(k), kFirstStamp + 2 * k / kFps, Arrival(k));
       },
       Arrival(90) + interval / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    c.feed(stream);
    HandTimeline::Hand sample{};
    EXPECT_FALSE(stream.timeline.Sample(stream.held, c.now, sample));
  }
}

// After a restart the second frame of the new timeline interpolates again.
TEST(HandTimeline, ANewTimelineInterpolatesFromItsSecondFrame) {
  Stream stream;
  stream.Frames(0, 20);
  for (int k = 0; k <= 3; ++k) stream.Apply(Hand(k), 7 + k / kFps, Arrival(21 + k));
  HandTimeline::Hand sample{};
  ASSERT_TRUE(stream.timeline.Sample(stream.held, Arrival(24) + Interval() / 2, sample));
  EXPECT_NEAR(FramePosition(sample), 2.5, 1e-3);
}

}  // namespace
