// The followed stream's figures from its own timestamps: loss from the frames
// the stamps span against those that arrived, RFC 3550's jitter, and "not
// known" when the stamps do not run with arrival time.
#include "hub/stream_quality.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace {

using std::chrono::nanoseconds;

nanoseconds At(double seconds) { return nanoseconds(static_cast<std::int64_t>(seconds * 1e9)); }

struct Stream {
  double fps = 60;
  double seconds = 6;
  double lossShare = 0;     // every n-th frame lost when above 0
  double stampRate = 1;     // stamps per second of arrival
  double jitterMs = 0;      // arrival delayed by a uniform 0 to this
  int supersededEvery = 0;  // every n-th frame arrives superseded (not decoded)
};

StreamQuality::Figures Play(const Stream& stream, int* sent = nullptr, int* arrived = nullptr) {
  StreamQuality quality;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(0, 1);
  const int frames = static_cast<int>(stream.seconds * stream.fps);
  int lost = 0, kept = 0;
  double last = 0;
  for (int k = 0; k < frames; ++k) {
    const double due = k / stream.fps;
    const double arrival = due + uniform(random) * stream.jitterMs / 1000;
    const bool lose = stream.lossShare > 0 && uniform(random) < stream.lossShare;
    if (lose) {
      if (due >= stream.seconds - 5) ++lost;
      continue;
    }
    if (due >= stream.seconds - 5) ++kept;
    if (stream.supersededEvery > 0 && k % stream.supersededEvery == 0) {
      quality.NoteSuperseded(At(arrival));
    } else {
      quality.NoteFrame(At(arrival), 100 + due * stream.stampRate);
    }
    last = arrival;
  }
  if (sent != nullptr) *sent = lost + kept;
  if (arrived != nullptr) *arrived = kept;
  return quality.Measure(At(last));
}

TEST(StreamQuality, PerfectStreamHasNoLossAndNoJitter) {
  const StreamQuality::Figures figures = Play(Stream{});
  ASSERT_TRUE(figures.known);
  EXPECT_NEAR(figures.lossPercent, 0, 1e-9);
  EXPECT_NEAR(figures.jitterMs, 0, 1e-6);
}

TEST(StreamQuality, LossIsTheShareOfTheFramesTheStampsSpan) {
  for (double share : {0.02, 0.05, 0.2}) {
    SCOPED_TRACE(share);
    Stream stream;
    stream.lossShare = share;
    int sent = 0, arrived = 0;
    const StreamQuality::Figures figures = Play(stream, &sent, &arrived);
    ASSERT_TRUE(figures.known);
    const double real = 100.0 * (sent - arrived) / sent;
    EXPECT_NEAR(figures.lossPercent, real, 1.0);
  }
}

// Superseded datagrams arrived: they are not lost.
TEST(StreamQuality, SupersededDatagramsCountAsArrived) {
  Stream stream;
  stream.supersededEvery = 3;
  const StreamQuality::Figures figures = Play(stream);
  ASSERT_TRUE(figures.known);
  EXPECT_NEAR(figures.lossPercent, 0, 1e-9);
}

// Uniform 0 to J of delay gives a mean |D| of J/3 between two arrivals.
TEST(StreamQuality, JitterFollowsRfc3550) {
  Stream stream;
  stream.jitterMs = 6;
  const StreamQuality::Figures figures = Play(stream);
  ASSERT_TRUE(figures.known);
  EXPECT_NEAR(figures.jitterMs, 2.0, 0.8);
}

TEST(StreamQuality, StampsAtAnotherRateThanArrivalAreNotKnown) {
  for (double rate : {0.5, 0.85, 1.15, 4.0}) {
    SCOPED_TRACE(rate);
    Stream stream;
    stream.stampRate = rate;
    EXPECT_FALSE(Play(stream).known);
  }
  for (double rate : {0.95, 1.05}) {
    SCOPED_TRACE(rate);
    Stream stream;
    stream.stampRate = rate;
    EXPECT_TRUE(Play(stream).known);
  }
}

TEST(StreamQuality, RestartForgetsWhatWasMeasured) {
  StreamQuality quality;
  for (int k = 0; k < 120; ++k) quality.NoteFrame(At(k / 60.0), 1 + k / 60.0 + (k % 2) * 0.004);
  EXPECT_GT(quality.Measure(At(2)).jitterMs, 1.0);
  quality.Restart();
  EXPECT_FALSE(quality.Measure(At(2)).known);
  for (int k = 0; k < 120; ++k) quality.NoteFrame(At(3 + k / 60.0), 50 + k / 60.0);
  EXPECT_NEAR(quality.Measure(At(5)).jitterMs, 0, 1e-6);
}

}  // namespace
