// The collection loop of ExampleGloveDevice: pacing and its correction, the
// timing log line, frames and their channel order, the iterations that find
// nothing to stream, the status refresh, the stream status, the hand side,
// and a capture on the real clock. All but the last run on the device's own collection thread
// against a ScriptedClock, so that every sleep and every measured length is
// exact and nothing waits for real time.
#include "plugin/collection_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glove_test_support.h"
#include "host/host_text.h"
#include "plugin/example_glove_device.h"
#include "plugin/glove_device_factory.h"

namespace VaviVaduzPluginDevices::ExampleDevice {
namespace {

using AnalogSystem::cPluginDeviceBase;
using AnalogSystem::FrameRecord;
using AnalogSystem::text::PropertyText;
using handcast_test::MakeHand;
using handcast_test::ScriptedClock;
using handcast_test::Steps;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kPeriod120{8333333};  // one period at 120 per second
constexpr nanoseconds kAsRequested = ScriptedClock::kAsRequested;

// Helpers ----------------------------------------------------------------

TEST(CollectionRules, CorrectionFollowsTheDeviationTable) {
  struct Case {
    double deviation;
    double correction;
  };
  // The limits belong to the smaller step: exactly 3.0 gives -2 and exactly 2.0 gives -1, while
  // anything within 1 ms either way gives 0. The correction has the opposite sign to the deviation
  // and stops at 3.
  const Case cases[] = {{3.67, -3}, {3.01, -3}, {3.0, -2}, {2.5, -2}, {2.0, -1}, {1.67, -1}, {1.0, 0}, {0.0, 0},
                        {-1.0, 0},  {-1.5, 1},  {-2.0, 1}, {-2.5, 2}, {-3.0, 2}, {-3.33, 3}, {-50, 3}, {50, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviation);
    EXPECT_EQ(CorrectionForDeviation(c.deviation), c.correction);
  }
}

TEST(CollectionRules, SleepIsPeriodLessCorrectionInWholeMilliseconds) {
  struct Case {
    double period, correction;
    std::int64_t sleep;
  };
  // The difference is cut, not rounded: 8.33 + 3 = 11.33 sleeps 11 ms, and 2.5 - 2 = 0.5 sleeps 0.
  // Where the correction exceeds the period, as in 2 - 3, the result is held at 0, and a huge
  // period is capped at 86,400,000 ms, one day, which keeps the conversion to an integer in range.
  const Case cases[] = {{1000.0 / 120, 0, 8},
                        {1000.0 / 120, -3, 11},
                        {1000.0 / 120, 3, 5},
                        {1000.0 / 60, 0, 16},
                        {2.5, 2, 0},
                        {2, 3, 0},
                        {3, 3, 0},
                        {1e300, 0, 86400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    SCOPED_TRACE(c.correction);
    EXPECT_EQ(SleepMilliseconds(c.period, c.correction), c.sleep);
  }
  // The period is cut to whole nanoseconds: 8.3333333... ms becomes 8,333,333 ns.
  EXPECT_EQ(SamplePeriod(1000.0 / 120), kPeriod120);
}

TEST(CollectionRules, UnusableRatesRunAtTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so a test for rates of zero or less does not catch it, and
  // an infinite rate would make the period 0.
  for (double rate : {0.0, -1.0, nan, infinity, -infinity}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(UsableSampleRate(rate), 120.0);
  }
  EXPECT_EQ(UsableSampleRate(60), 60.0);
  EXPECT_DOUBLE_EQ(SamplePeriodMsForRate(60), 16.666666666666668);
}

TEST(CollectionRules, ChannelValuesAreWxyzPerJoint) {
  const HandData hand = MakeHand(1, 100);
  float values[kGloveChannelCount];
  FillChannelValues(hand, values);
  for (int j = 0; j < kFingerJointCount; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(values[4 * j + 0], hand.joints[j].w);
    EXPECT_EQ(values[4 * j + 1], hand.joints[j].x);
    EXPECT_EQ(values[4 * j + 2], hand.joints[j].y);
    EXPECT_EQ(values[4 * j + 3], hand.joints[j].z);
  }
  HandData shortHand = hand;
  // The array still holds all 60 values of the full hand, so the zeros expected from channel 8 on
  // show that channels without a joint are cleared and do not keep old data.
  shortHand.joints.resize(2);
  FillChannelValues(shortHand, values);
  EXPECT_EQ(values[7], hand.joints[1].z);
  EXPECT_EQ(values[8], 0.0f);
  EXPECT_EQ(values[59], 0.0f);
}

TEST(CollectionRules, FrameCounterWrapsInsteadOfOverflowing) {
  EXPECT_EQ(NextFrameId(0), 1);
  // Signed overflow is undefined in C++, so the step past the largest int has to be made
  // explicitly. Ids go on from the most negative value.
  EXPECT_EQ(NextFrameId(std::numeric_limits<int>::max()), std::numeric_limits<int>::min());
}

// The loop on its thread -------------------------------------------------

GloveDeviceInfo Info(std::int32_t handSide = kHandSideLeft) {
  // The id 3 has to match the hand put into the table, or the loop finds no entry for the device.
  // The status tests expect the battery of 80 and signal of -55 set here.
  GloveDeviceInfo info;
  info.deviceId = 3;
  info.batteryLevel = 80;
  info.signalStrength = -55;
  info.handSide = handSide;
  info.actorName = "Actor";
  return info;
}

// The factory hands over a raw pointer that the caller owns. The downcast relies on this factory
// creating ExampleGloveDevice objects.
std::unique_ptr<ExampleGloveDevice> MakeDevice(const GloveDeviceInfo& info) {
  ExampleGloveDeviceFactory factory("Actor_LeftHand", info);
  return std::unique_ptr<ExampleGloveDevice>(static_cast<ExampleGloveDevice*>(factory.CreateDevice()));
}

class CollectionLoopTest : public ::testing::Test {
 protected:
  CollectionLoopTest() : device(MakeDevice(Info())) {
    table.emplace();
    table->Put(MakeHand(3, 10));
  }

  // Captures until `clock` has used up its script, notes what the device
  // wrote by then (the loop is asleep and makes no host call), and stops.
  void Run(ScriptedClock& clock) { Run(*device, clock); }

  // The order matters: the clock is set before the collection thread starts, results are read
  // while the loop sleeps in its last request, and only then is the capture stopped. An assertion
  // that fails here ends this helper, not the calling test.
  void Run(ExampleGloveDevice& glove, ScriptedClock& clock) {
    glove.SetCollectionClock(&clock);
    ASSERT_TRUE(glove.StartCapture());
    // The loop makes one iteration more than the script has steps, because it ends up asleep in a
    // request the script does not answer. Three steps therefore mean four requested sleeps, and an
    // empty script means one iteration.
    ASSERT_TRUE(clock.WaitUntilDone());
    logLines = AnalogSystem::text::DeviceLogLines(glove);
    frameCounter = glove.FrameCounter();
    // Both buffers are sized for the whole ring before copying; frames is then cut to the number
    // copied, while values keeps its full size.
    frames.resize(kFrameRingCapacity);
    values.resize(kFrameRingCapacity * kGloveChannelCount);
    int copied = glove.CopyCommittedFrames(0, frames.data(), values.data(), kGloveChannelCount, kFrameRingCapacity);
    frames.resize(copied);
    ASSERT_TRUE(glove.StopCapture());
  }

  // Frames lie kGloveChannelCount floats apart, the stride passed to CopyCommittedFrames, even
  // when a frame has fewer channels.
  const float* FrameValues(std::size_t frame) const { return values.data() + frame * kGloveChannelCount; }

  static constexpr int kFrameRingCapacity = AnalogSystem::kFrameRingSize;

  // Declared before the device, so it is destroyed after it and the table outlives the device that
  // looks hands up in it.
  std::optional<handcast_test::RegisteredHandTable> table;
  std::unique_ptr<ExampleGloveDevice> device;
  std::vector<std::string> logLines;
  int frameCounter = -1;
  std::vector<FrameRecord> frames;
  std::vector<float> values;
};

TEST_F(CollectionLoopTest, DefaultRateSleepsEightMillisecondsAndLogsNothing) {
  // A sleep of 8 ms against a period of 8.33 is 0.33 short, within the 1 ms that needs no
  // correction, so each request stays at 8.
  ScriptedClock clock(Steps({kAsRequested, kAsRequested, kAsRequested}));
  Run(clock);
  EXPECT_EQ(clock.Requested(),
            (std::vector<nanoseconds>{milliseconds(8), milliseconds(8), milliseconds(8), milliseconds(8)}));
  EXPECT_TRUE(logLines.empty());
}

TEST_F(CollectionLoopTest, TimingCorrectionFollowsTheMeasuredIterations) {
  // 12 ms: deviation 3.67, correction -3; 10 ms: 1.67, -1; 5 ms: -3.33, 3.
  ScriptedClock clock(Steps({milliseconds(12), milliseconds(10), milliseconds(5)}));
  Run(clock);
  // The requests follow from the corrections: 8.33 + 3 is cut to 11, 8.33 + 1 to 9, and 8.33 - 3
  // to 5.
  EXPECT_EQ(clock.Requested(),
            (std::vector<nanoseconds>{milliseconds(8), milliseconds(11), milliseconds(9), milliseconds(5)}));
  // The 10 ms iteration, off by 1.67, is corrected but not logged. The long and the short one each
  // get a line although they are milliseconds apart, so one must not silence the other.
  EXPECT_EQ(logLines,
            (std::vector<std::string>{"[Example Device] Device timing resolution off by  3.7 ms (requested:8.3, "
                                      "actual:12.0)",
                                      "[Example Device] Device timing resolution off by  -3.3 ms (requested:8.3, "
                                      "actual:5.0)"}));
}

TEST_F(CollectionLoopTest, FramesCarryConsecutiveIdsAndTheHandInChannelOrder) {
  // Starting at 40 shows that ids come from the device's counter and not from a frame's position.
  // Three iterations use 40 to 42 and leave the counter at 43, the next id to give out.
  device->SetFrameCounter(40);
  ScriptedClock clock(Steps({kAsRequested, kAsRequested}));
  Run(clock);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frameCounter, 43);
  const HandData hand = MakeHand(3, 10);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(frames[f].frameId, 40 + static_cast<int>(f));
    EXPECT_EQ(frames[f].channelCount, kGloveChannelCount);
    for (int j = 0; j < kFingerJointCount; ++j) {
      EXPECT_EQ(FrameValues(f)[4 * j + 0], hand.joints[j].w);
      EXPECT_EQ(FrameValues(f)[4 * j + 1], hand.joints[j].x);
      EXPECT_EQ(FrameValues(f)[4 * j + 2], hand.joints[j].y);
      EXPECT_EQ(FrameValues(f)[4 * j + 3], hand.joints[j].z);
    }
  }
  const AnalogSystem::AnalogFrame<float>* frame = device->GetFrameByDeviceFrameID(41);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->ID(), 41);
  EXPECT_EQ(frame->Flag(), 0);
}

TEST_F(CollectionLoopTest, IterationWithNothingToStreamWritesNothingAndWaitsAPeriod) {
  enum class Lack { kEnabled, kHub, kConnection, kEntry };
  struct Case {
    const char* what;
    Lack lack;
  };
  const Case cases[] = {{"device disabled", Lack::kEnabled},
                        {"no hub", Lack::kHub},
                        {"hub not connected", Lack::kConnection},
                        {"no entry for the device", Lack::kEntry}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new device and table, because the case before has disabled, removed or
    // disconnected something.
    device = MakeDevice(Info());
    table.emplace();
    table->Put(MakeHand(3, 10));
    // State 2 is the receiving state, which a status refresh needs. With it set, the missing hand
    // data is all that can hold the refresh back.
    device->HostSetProperty(cPluginDeviceBase::kDataStatePropName, 2);
    switch (c.lack) {
      case Lack::kEnabled:
        device->SetProperty(cPluginDeviceBase::kEnabledPropName, false);
        break;
      case Lack::kHub:
        table.reset();
        break;
      case Lack::kConnection:
        table->SetConnected(false);
        break;
      case Lack::kEntry:
        table->Remove(3);
        break;
    }

    // Far more than 6 s pass: still no status refresh without an entry.
    ScriptedClock clock(Steps({std::chrono::seconds(7), kAsRequested, kAsRequested}));
    Run(clock);
    // These waits are the full period of 8,333,333 ns, not whole milliseconds, and no correction
    // is applied even after the iteration of 7 s.
    EXPECT_EQ(clock.Requested(), (std::vector<nanoseconds>{kPeriod120, kPeriod120, kPeriod120, kPeriod120}));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(device->CommittedFrameCount(), 0);
    EXPECT_EQ(frameCounter, 0);
    EXPECT_TRUE(logLines.empty());
    // Still the value from before any refresh; a refresh would have written 80.
    EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kBatteryPropName), "-1");
  }
}

TEST_F(CollectionLoopTest, IterationWithNothingToStreamKeepsCorrectionAndCounter) {
  ExampleGloveDevice& glove = *device;
  // The actions run during the sleeps: the first disables the device for the second iteration, and
  // the next enables it again for the third.
  std::vector<ScriptedClock::Step> steps = {
      {milliseconds(12), [&glove] { glove.SetProperty(cPluginDeviceBase::kEnabledPropName, false); }},
      {kAsRequested, [&glove] { glove.SetProperty(cPluginDeviceBase::kEnabledPropName, true); }},
      {kAsRequested, nullptr},
  };
  ScriptedClock clock(steps);
  // The second iteration finds the device disabled and waits a plain period. The third still uses
  // the -3 and asks for 11 ms; that length is 2.67 over the period, so the last correction is -2
  // and the request 10.
  Run(clock);
  // The correction of -3 from the 12 ms iteration survives the early one.
  EXPECT_EQ(clock.Requested(),
            (std::vector<nanoseconds>{milliseconds(8), kPeriod120, milliseconds(11), milliseconds(10)}));
  // Four iterations but three frames, with ids 0 to 2: the disabled one must not use up an id.
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(frames[f].frameId, static_cast<int>(f));
  }
  // Both long iterations are one cause within a few milliseconds: one line.
  EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(CollectionLoopTest, WaitsThatKeepOvershootingLogOncePerFiveSecondsWithTheCount) {
  // 12 ms iterations, each a timing line's worth, for a little over 5 s:
  // the first at once, the next one 5 s later with the 416 between counted.
  std::vector<nanoseconds> elapsed(430, milliseconds(12));
  // At 12 ms each, the 417th iteration after the first is the earliest at 5 s or more, at 5004 ms,
  // which leaves 416 between them. The 430 steps last 5.16 s, too short for a third line.
  ScriptedClock clock(Steps(elapsed));
  Run(clock);
  ASSERT_EQ(logLines.size(), 2u);
  EXPECT_EQ(logLines[0], "[Example Device] Device timing resolution off by  3.7 ms (requested:8.3, actual:12.0)");
  EXPECT_EQ(logLines[1],
            "[Example Device] Device timing resolution off by  3.7 ms (requested:8.3, actual:12.0)"
            " (and 416 more like this in the last 5 s)");
}

TEST_F(CollectionLoopTest, NullFrameFromTheHostWritesNothingButKeepsPacing) {
  AnalogSystem::HostBehaviour behaviour;
  // The host refuses the frame, so nothing is written and the counter stays at 0. Timing goes on
  // as usual: the 12 ms iteration still brings the 11 ms request and its log line.
  behaviour.beginFrameUpdateNull = true;
  device->SetHostBehaviour(behaviour);
  ScriptedClock clock(Steps({milliseconds(12)}));
  Run(clock);
  EXPECT_EQ(clock.Requested(), (std::vector<nanoseconds>{milliseconds(8), milliseconds(11)}));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(frameCounter, 0);
  EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(CollectionLoopTest, FrameShorterThanAGloveGetsOnlyWhatItHolds) {
  // Built directly and not through the factory, so the ten channels added below are the only ones
  // it has.
  ExampleGloveDevice shortDevice(Info());
  for (int i = 0; i < 10; ++i) shortDevice.AddChannelDescriptor(("c" + std::to_string(i)).c_str(), 1);
  ScriptedClock clock;
  Run(shortDevice, clock);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].channelCount, 10);
  const HandData hand = MakeHand(3, 10);
  // Channels 8 and 9 are w and x of joint 2, so the frame ends in the middle of a joint. The fill
  // has to stop at the frame's channel count, not at a whole joint.
  EXPECT_EQ(FrameValues(0)[8], hand.joints[2].w);
  EXPECT_EQ(FrameValues(0)[9], hand.joints[2].x);
  EXPECT_EQ(FrameValues(0)[10], 0.0f);
}

TEST_F(CollectionLoopTest, RateIsReadAtTheStartAndFollowedAtOnce) {
  struct Case {
    double rate;
    std::int64_t firstSleepMs;
  };
  const Case cases[] = {{120, 8}, {60, 16}, {0, 8}, {-10, 8}, {500, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    device = MakeDevice(Info());
    device->SetProperty(cPluginDeviceBase::kRatePropName, c.rate);
    ExampleGloveDevice& glove = *device;
    // The host changes the rate to 60 during the first sleep.
    ScriptedClock clock({{kAsRequested, [&glove] { glove.HostSetProperty(cPluginDeviceBase::kRatePropName, 60.0); }}});
    Run(clock);
    const std::vector<nanoseconds> requested = clock.Requested();
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[0], milliseconds(c.firstSleepMs));
    // The new rate must not be used to judge the sleep already made. Against 16.67 ms an 8 ms
    // iteration would be 8.67 short, get a correction of 3, and turn this request into 13.
    EXPECT_EQ(requested[1], milliseconds(16));
  }
}

TEST_F(CollectionLoopTest, RunWritesTheHandSideBeforeItsFirstIteration) {
  struct Case {
    std::int32_t handSide;
    const char* shown;
    const char* order;
  };
  // Only left and right have a name and an order of their own; 0 and an unknown value such as 7
  // both fall back to Uninitialized and 0.
  const Case cases[] = {{kHandSideLeft, "Left", "1"},
                        {kHandSideRight, "Right", "2"},
                        {0, "Uninitialized", "0"},
                        {7, "Uninitialized", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handSide);
    device = MakeDevice(Info(c.handSide));
    table->Remove(3);  // no iteration writes anything: only the run's start does
    ScriptedClock clock;
    Run(clock);
    EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kHandSidePropName), c.shown);
    EXPECT_EQ(PropertyText(*device, cPluginDeviceBase::kOrderPropName), c.order);
  }
}

TEST_F(CollectionLoopTest, StatusIsRefreshedEverySixSecondsWhileReceiving) {
  struct Case {
    const char* what;
    int dataState;
    nanoseconds firstIteration;
    const char* battery;
    const char* signal;
  };
  // The limit is inclusive: 6000 ms brings a refresh and 5999 ms does not. Enough time alone is
  // not sufficient, since state 1 leaves both values at -1.
  const Case cases[] = {
      {"six seconds, receiving", 2, std::chrono::seconds(6), "80", "-55"},
      {"just under six seconds", 2, milliseconds(5999), "-1", "-1"},
      {"six seconds, not receiving", 1, std::chrono::seconds(6), "-1", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = MakeDevice(Info());
    device->HostSetProperty(cPluginDeviceBase::kDataStatePropName, c.dataState);
    ScriptedClock clock(Steps({c.firstIteration}));
    Run(clock);
    EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kBatteryPropName), c.battery);
    EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kSignalStrengthPropName), c.signal);
  }
  // Looks at the device of the last case, which was not receiving and so never noted a battery
  // level.
  EXPECT_EQ(device->LastBattery(), -1);
}

TEST_F(CollectionLoopTest, RefreshAfterAResetWritesTheBatteryAgain) {
  device->HostSetProperty(cPluginDeviceBase::kDataStatePropName, 2);
  ExampleGloveDevice& glove = *device;
  std::string batteryAfterReset;
  // After the first 6 s the refresh writes 80. During the second sleep the state goes to 0, which
  // puts the property back to -1, and then to 2 again. The refresh at 12 s has to write 80 once
  // more, although the level itself never changed; comparing it with the last level sent would
  // leave -1 standing.
  std::vector<ScriptedClock::Step> steps = {
      {std::chrono::seconds(6), nullptr},
      {std::chrono::seconds(6),
       [&] {
         glove.HostSetProperty(cPluginDeviceBase::kDataStatePropName, 0);
         batteryAfterReset = PropertyText(glove, GloveDeviceBase::kBatteryPropName);
         glove.HostSetProperty(cPluginDeviceBase::kDataStatePropName, 2);
       }},
  };
  ScriptedClock clock(steps);
  Run(clock);
  EXPECT_EQ(batteryAfterReset, "-1");
  EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kBatteryPropName), "80");
  EXPECT_EQ(PropertyText(*device, GloveDeviceBase::kSignalStrengthPropName), "-55");
  EXPECT_EQ(device->LastBattery(), 80);
  EXPECT_EQ(device->LastSignalStrength(), -55);
}

TEST_F(CollectionLoopTest, StreamStatusTellsAStopWithinASecondAndIsWrittenAtMostFourTimesASecond) {
  // About 1 s of stream data, one arrival per iteration, then 1.5 s of none;
  // the property is read after every iteration.
  constexpr int kStreamingSteps = 120;
  constexpr int kSteps = 300;
  // The steps need the clock's time, but the clock is built from the steps, so they reach it
  // through this pointer. It has to be set before Run starts the loop.
  ScriptedClock* clockSeen = nullptr;
  handcast_test::RegisteredHandTable& hub = *table;
  std::vector<std::pair<nanoseconds, std::string>> seen;
  std::vector<ScriptedClock::Step> steps;
  for (int i = 0; i < kSteps; ++i) {
    // The index is captured by value, since the actions run after the loop that creates them has
    // ended.
    steps.push_back({kAsRequested, [&, i] {
                       if (i < kStreamingSteps) hub.Arrived(3, clockSeen->Now());
                       seen.emplace_back(clockSeen->Now(), PropertyText(*device, "Stream Status"));
                     }});
  }
  ScriptedClock clock(steps);
  clockSeen = &clock;
  // One arrival before the capture starts, so the first iteration already finds data and the first
  // status read says receiving.
  hub.Arrived(3, clock.Now());
  Run(clock);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSteps));

  const nanoseconds lastData = seen[kStreamingSteps - 1].first;
  int writes = 0;
  nanoseconds toldAt{-1};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].second);
    // Counts changes of the text between reads, which stands for the number of writes as long as
    // each write changes it.
    if (i > 0 && seen[i].second != seen[i - 1].second) ++writes;
    if (i < kStreamingSteps) {
      EXPECT_EQ(seen[i].second.rfind("receiving ", 0), 0u);
    }
    // Keeps only the first time the text turns to no-data; -1 ns means that it has not happened
    // yet.
    if (toldAt.count() < 0 && seen[i].second.rfind("no-data ", 0) == 0) toldAt = seen[i].first;
  }
  ASSERT_GE(toldAt.count(), 0) << seen.back().second;
  // One arrival every 8 ms iteration.
  EXPECT_NE(seen[kStreamingSteps - 1].second.find(": receiving stream data, 125.0 frames/s"), std::string::npos)
      << seen[kStreamingSteps - 1].second;
  EXPECT_GT(toldAt - lastData, milliseconds(0));
  EXPECT_LE(toldAt - lastData, milliseconds(1000));
  // The age in the text moves with every look, so each look writes: about
  // 2.4 s of looks at most four a second.
  const double seconds = std::chrono::duration<double>(seen.back().first - seen.front().first).count();
  // The 300 reads span 299 x 8 ms, about 2.39 s, so at most 9 + 1 = 10 changes are allowed. The
  // one extra covers a write right at the start.
  EXPECT_LE(writes, static_cast<int>(seconds * 4) + 1);
  EXPECT_GE(writes, 4);
  // Frames go on with the last values: the status, not the frames, tells.
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(std::min(kSteps + 1, kFrameRingCapacity)));
  const std::string last = PropertyText(*device, "Stream Status");
  EXPECT_EQ(last.rfind("no-data ", 0), 0u) << last;
  // Data stopped about 1.44 s before the end and the text may be a quarter of a second old, so the
  // age shown lies between 1 and 2 s.
  EXPECT_NE(last.find(": no stream data for 1."), std::string::npos) << last;
}

TEST_F(CollectionLoopTest, StreamStatusWithoutDataSaysWhy) {
  enum class Setup { kNothingYet, kPortGaveUp, kNoHub };
  const struct Case {
    const char* what;
    Setup setup;
    const char* text;
  } cases[] = {
      {"listening, nothing arrived", Setup::kNothingYet,
       "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"},
      {"the port could not be opened", Setup::kPortGaveUp,
       "port-unavailable none 0 n/a n/a 0 0: UDP port 14043 could not be opened"},
      {"no hub: the last status stays", Setup::kNoHub,
       "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = MakeDevice(Info());
    table.emplace();
    switch (c.setup) {
      case Setup::kNothingYet:
        break;
      case Setup::kPortGaveUp:
        table->SetConnected(false);
        table->SetPort(StreamPort::kUnavailable);
        break;
      case Setup::kNoHub:
        table.reset();
        break;
    }
    ScriptedClock clock(Steps({kAsRequested, kAsRequested}));
    Run(clock);
    EXPECT_EQ(PropertyText(*device, "Stream Status"), c.text);
    EXPECT_TRUE(frames.empty());
  }
}

TEST_F(CollectionLoopTest, CaptureOnTheRealClockStreamsConsecutiveFrames) {
  table->Put(MakeHand(3, 20));
  ASSERT_TRUE(device->StartCapture());
  // The outcome is only kept here and asserted after StopCapture, so a wait that fails does not
  // leave the capture running.
  const bool streamed = device->WaitForCommittedFrames(5, 20000);
  ASSERT_TRUE(device->StopCapture());
  ASSERT_TRUE(streamed);

  std::vector<FrameRecord> records(kFrameRingCapacity);
  std::vector<float> all(kFrameRingCapacity * kGloveChannelCount);
  const int copied = device->CopyCommittedFrames(0, records.data(), all.data(), kGloveChannelCount, kFrameRingCapacity);
  ASSERT_GE(copied, 5);
  const HandData hand = MakeHand(3, 20);
  for (int f = 0; f < copied; ++f) {
    SCOPED_TRACE(f);
    // Ids are compared with the first copied frame and not with 0, because by then the ring may
    // have dropped the earliest frames.
    EXPECT_EQ(records[f].frameId, records[0].frameId + f);
    const float* frame = all.data() + static_cast<std::size_t>(f) * kGloveChannelCount;
    EXPECT_EQ(frame[0], hand.joints[0].w);
    EXPECT_EQ(frame[59], hand.joints[14].z);
  }
  // The counter is one past the last committed frame. This holds because the capture was stopped
  // before the copy, so no frame came in between.
  EXPECT_EQ(device->FrameCounter(), records[copied - 1].frameId + 1);
}

}  // namespace
}  // namespace VaviVaduzPluginDevices::ExampleDevice
