// ExampleGloveDevice and its GloveDeviceBase: the properties and channels of
// a new device, configuration, the capture lifecycle of the collection
// thread, and the reactions to host-side property changes.
#include "plugin/example_glove_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glove_test_support.h"
#include "host/host_text.h"
#include "host/simple_device_manager.h"
#include "platform/timer_resolution.h"

namespace VaviVaduzPluginDevices::ExampleDevice {
namespace {

using AnalogSystem::AnalogChannelDescriptor;
using AnalogSystem::cPluginDeviceBase;
using AnalogSystem::PropertyFlags;
using AnalogSystem::text::PropertyText;
using handcast_test::ScriptedClock;

// Device id 1 and actor "Actor" are matched again later, in the Info() checks and in the log line
// "device 1 (Actor)". Battery 80, signal -55 and the left hand are not what a new device displays:
// its properties still read "-1", "-1" and "Uninitialized".
GloveDeviceInfo LeftHandInfo() {
  GloveDeviceInfo info;
  info.deviceId = 1;
  info.batteryLevel = 80;
  info.signalStrength = -55;
  info.handSide = kHandSideLeft;
  info.actorName = "Actor";
  return info;
}

// GoogleTest builds a new fixture for each TEST_F, so a property, clock or host behaviour set in
// one test does not reach the next.
class GloveDeviceTest : public ::testing::Test {
 protected:
  GloveDeviceTest() : device(LeftHandInfo()) {
    GloveDeviceBase::CreateGloveChannels(&device);
    device.SetDeviceManager(&manager);
  }

  // A value-returning function cannot use ASSERT_*, so a failed lookup is only recorded, with the
  // property's name, and the flags go back as PropertyFlags initialises them.
  PropertyFlags Flags(const AnalogSystem::cPropertySet& set, const char* name) {
    PropertyFlags flags;
    EXPECT_TRUE(set.GetPropertyFlags(name, flags)) << name;
    return flags;
  }

  // Must stay declared before `device`. Members are destroyed in reverse order, so the manager is
  // still alive while the device is being destroyed, when it may still write a log line.
  AnalogSystem::SimpleDeviceManager manager;
  ExampleGloveDevice device;
};

// Callers pass four bare booleans, so their order matters: read-only, hidden, advanced,
// persistent. A failure is reported at a line in this helper; the caller's SCOPED_TRACE is what
// tells which property it was.
void ExpectFlags(const PropertyFlags& flags, bool readOnly, bool hidden, bool advanced, bool persistent) {
  EXPECT_EQ(flags.readOnly, readOnly);
  EXPECT_EQ(flags.hidden, hidden);
  EXPECT_EQ(flags.advanced, advanced);
  EXPECT_EQ(flags.persistent, persistent);
}

TEST_F(GloveDeviceTest, NewDeviceHasSixtyEnabledChannelsInJointOrder) {
  // 5 fingers x 3 joints x 4 components = 60. ASSERT, because the loops below index channels up to
  // 59.
  ASSERT_EQ(device.ChannelDescriptorCount(), 60);
  const char* fingers[] = {"T", "I", "M", "R", "P"};
  const char* joints[] = {"MCP", "PIP", "DIP"};
  const char* components[] = {"W", "X", "Y", "Z"};
  // Flat channel index, equal to finger * 12 + joint * 4 + component. "I-PIP Y" is finger 1, joint
  // 1, component 2, hence channel 12 + 4 + 2 = 18. W comes before X, Y and Z.
  int k = 0;
  for (const char* finger : fingers) {
    for (const char* joint : joints) {
      for (const char* component : components) {
        SCOPED_TRACE(k);
        AnalogChannelDescriptor* channel = device.ChannelDescriptor(k);
        // ASSERT rather than EXPECT: the pointer is dereferenced right below.
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(PropertyText(*channel, AnalogChannelDescriptor::kNamePropName),
                  std::string(finger) + "-" + joint + " " + component);
        bool enabled = false;
        EXPECT_TRUE(channel->GetProperty(AnalogChannelDescriptor::kEnabledPropName, enabled));
        EXPECT_TRUE(enabled);
        // The six names spelt out again rather than shared with the device:
        // a name the device forgot would otherwise pass here too.
        for (const char* name :
             {AnalogChannelDescriptor::kUnitsPropName, AnalogChannelDescriptor::kNamePropName,
              AnalogChannelDescriptor::kMinVoltagePropName, AnalogChannelDescriptor::kMaxVoltagePropName,
              AnalogChannelDescriptor::kTerminalNamePropName, AnalogChannelDescriptor::kTerminalTypePropName}) {
          SCOPED_TRACE(name);
          ExpectFlags(Flags(*channel, name), true, true, false, true);
        }
        ++k;
      }
    }
  }
  // Both ends are checked against literal names, so a mistake in the way the loops put a name
  // together would not hide a wrong order.
  EXPECT_EQ(PropertyText(*device.ChannelDescriptor(0), AnalogChannelDescriptor::kNamePropName), "T-MCP W");
  EXPECT_EQ(PropertyText(*device.ChannelDescriptor(59), AnalogChannelDescriptor::kNamePropName), "P-DIP Z");
  EXPECT_EQ(device.ActiveChannelCount(), 60);
}

TEST_F(GloveDeviceTest, NewDeviceShowsUnknownStatus) {
  // The info given to the constructor says left, yet the property stays at its first state:
  // construction does not copy the info into the status properties.
  EXPECT_EQ(PropertyText(device, GloveDeviceBase::kHandSidePropName), "Uninitialized");
  EXPECT_EQ(AnalogSystem::text::ChoiceText(device, GloveDeviceBase::kHandSidePropName, 1), "Left");
  EXPECT_EQ(AnalogSystem::text::ChoiceText(device, GloveDeviceBase::kHandSidePropName, 2), "Right");
  EXPECT_EQ(PropertyText(device, GloveDeviceBase::kBatteryPropName), "-1");
  EXPECT_EQ(PropertyText(device, GloveDeviceBase::kSignalStrengthPropName), "-1");
  for (const char* name : {GloveDeviceBase::kHandSidePropName, GloveDeviceBase::kBatteryPropName,
                           GloveDeviceBase::kSignalStrengthPropName}) {
    SCOPED_TRACE(name);
    char group[32];
    device.GetPropertyGroup(name, group, sizeof group);
    EXPECT_STREQ(group, "Settings");
  }
  // Signal and battery are live readings and not persistent, while the hand side is. The
  // difference is deliberate in the expected values, so do not fold the three calls into one.
  ExpectFlags(Flags(device, GloveDeviceBase::kSignalStrengthPropName), true, false, false, false);
  ExpectFlags(Flags(device, GloveDeviceBase::kHandSidePropName), true, false, false, true);
  ExpectFlags(Flags(device, GloveDeviceBase::kBatteryPropName), true, false, false, false);

  // The stream status follows, in a group of its own, read-only and not kept
  // in the user's profile.
  EXPECT_EQ(PropertyText(device, "Stream Status"),
            "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet");
  char group[32];
  device.GetPropertyGroup("Stream Status", group, sizeof group);
  EXPECT_STREQ(group, "Stream");
  ExpectFlags(Flags(device, "Stream Status"), true, false, false, false);
  // Read-only binds the host's setter. The device's own SetProperty is not bound by it: other
  // tests write the read-only battery property that way and read the new value back.
  EXPECT_FALSE(device.HostSetProperty("Stream Status", "receiving 0: fake"));

  // The fields start as nothing has been read yet.
  EXPECT_FALSE(device.IsCollecting());
  // Rate and period stay 0 until the rate property is changed. The last battery and signal
  // readings start at 0, not at the -1 that their properties show; they become -1 only through a
  // status reset.
  EXPECT_EQ(device.SampleRate(), 0);
  EXPECT_EQ(device.SamplePeriodMs(), 0);
  EXPECT_EQ(device.LastBattery(), 0);
  EXPECT_EQ(device.LastSignalStrength(), 0);
  EXPECT_EQ(device.Info().deviceId, 1u);
  EXPECT_EQ(device.Info().actorName, "Actor");
}

TEST_F(GloveDeviceTest, HostPropertiesGetTheGlovesFlagsAndValues) {
  struct Case {
    const char* name;
    bool readOnly, hidden, advanced, persistent;
  };
  // Columns follow the struct: read-only, hidden, advanced, persistent. Persistent is true in
  // every row, so a change to another flag must not drop a property from the saved profile.
  const Case cases[] = {
      {cPluginDeviceBase::kModelPropName, true, true, false, true},
      {cPluginDeviceBase::kOrderPropName, true, false, true, true},
      {cPluginDeviceBase::kDisplayNamePropName, false, false, false, true},
      {cPluginDeviceBase::kAssetPropName, false, false, false, true},
      {cPluginDeviceBase::kSyncModePropName, true, true, true, true},
      {cPluginDeviceBase::kSyncStatusPropName, true, true, true, true},
      {cPluginDeviceBase::kUseExternalClockPropName, true, true, true, true},
      {cPluginDeviceBase::kMocapRateMultiplePropName, true, true, true, true},
      {cPluginDeviceBase::kScalePropName, true, true, true, true},
      {cPluginDeviceBase::kCalOffsetPropName, true, true, true, true},
      {cPluginDeviceBase::kCalSquareRotationPropName, true, true, true, true},
      {cPluginDeviceBase::kUserDataPropName, true, true, true, true},
      {cPluginDeviceBase::kZeroPropName, true, true, true, true},
      {cPluginDeviceBase::kGroupNamePropName, true, true, true, true},
      {cPluginDeviceBase::kConnectedPropName, true, false, true, true},
      {cPluginDeviceBase::kNamePropName, true, false, true, true},
      {cPluginDeviceBase::kChannelCountPropName, true, false, true, true},
      {cPluginDeviceBase::kAppRunModePropName, true, false, true, true},
      {cPluginDeviceBase::kMocapSyncFramePropName, true, false, true, true},
      {cPluginDeviceBase::kSyncFramePropName, true, false, true, true},
      {cPluginDeviceBase::kNeedDeviceSyncFramePropName, false, false, true, true},
      {cPluginDeviceBase::kNeedMocapSyncFramePropName, false, false, true, true},
      {cPluginDeviceBase::kUseDriftCorrectionPropName, false, false, true, true},
      {cPluginDeviceBase::kMasterSerialPropName, true, false, true, true},
      {cPluginDeviceBase::kDriftCorrectionPropName, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFlags(Flags(device, c.name), c.readOnly, c.hidden, c.advanced, c.persistent);
  }
  EXPECT_EQ(PropertyText(device, cPluginDeviceBase::kEnabledPropName), "true");
  EXPECT_EQ(PropertyText(device, cPluginDeviceBase::kConnectedPropName), "true");
  EXPECT_EQ(PropertyText(device, cPluginDeviceBase::kMocapRateMultiplePropName), "1");
}

TEST_F(GloveDeviceTest, ConfigureAsksTheManagerToReadTheDevice) {
  EXPECT_TRUE(device.Configure());
  EXPECT_TRUE(device.IsConfigured());
  // ASSERT, because message 0 is read next. Exactly one message is expected, so a Configure that
  // posted twice would fail here.
  ASSERT_EQ(manager.PostedMessageCount(), 1);
  AnalogSystem::IDevice* from = nullptr;
  int code = 0;
  // Only the sender and the code are wanted, so the text buffer is null with size 0. The sender is
  // compared by address: the message has to carry this very device.
  EXPECT_EQ(manager.CopyPostedMessage(0, &from, nullptr, 0, &code), 0);
  EXPECT_EQ(from, &device);
  EXPECT_EQ(code, 5);
}

TEST_F(GloveDeviceTest, ConfigureFailsWithoutMessageWhenAStepFails) {
  struct Case {
    const char* what;
    bool deconfigure, configure;
  };
  // Each case fails one step and lets the other succeed. Since Configure returns false in both, it
  // runs the deconfigure step too and needs both results to be true.
  const Case cases[] = {{"deconfigure fails", false, true}, {"host configure fails", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A manager and device of its own for each case keep the message count starting at 0 and the
    // failing behaviour from carrying over.
    AnalogSystem::SimpleDeviceManager fresh;
    ExampleGloveDevice glove(LeftHandInfo());
    glove.SetDeviceManager(&fresh);
    AnalogSystem::HostBehaviour behaviour;
    behaviour.deconfigureResult = c.deconfigure;
    behaviour.configureResult = c.configure;
    glove.SetHostBehaviour(behaviour);
    EXPECT_FALSE(glove.Configure());
    EXPECT_EQ(fresh.PostedMessageCount(), 0);
    // Deconfigure passes the host's result on unchanged: false in the first case, true in the
    // second.
    EXPECT_EQ(glove.Deconfigure(), c.deconfigure);
  }
}

// The message to the manager is a side effect and not a condition: with nobody to post to,
// configuration still counts as done.
TEST_F(GloveDeviceTest, ConfigureWithoutManagerStillSucceeds) {
  device.SetDeviceManager(nullptr);
  EXPECT_TRUE(device.Configure());
}

// False here means that there was no thread to wait for, not that a thread refused to end. The
// timeout test below gets the same false for the other reason.
TEST_F(GloveDeviceTest, StopCaptureWithoutStartFails) { EXPECT_FALSE(device.StopCapture()); }

TEST_F(GloveDeviceTest, CaptureRunsTheLoopOnItsThreadUntilStopped) {
  // The loop uses this clock from its own thread, and the fixture's device outlives this local.
  // The loop must therefore have ended before the test returns, which is what the StopCapture
  // below ensures.
  ScriptedClock clock;
  device.SetCollectionClock(&clock);
  ASSERT_TRUE(device.StartCapture());
  EXPECT_TRUE(device.IsCollecting());
  EXPECT_TRUE(device.IsCapturing());
  ASSERT_TRUE(clock.WaitUntilDone());
  EXPECT_TRUE(device.StopCapture());
  EXPECT_FALSE(device.IsCollecting());
  EXPECT_FALSE(device.IsCapturing());
  // Asked only after StopCapture has returned, so it shows that the stop waited for the loop to
  // leave the clock and did not merely signal it.
  EXPECT_TRUE(clock.ReturnedAfterDone());
  // The handle is gone: a second stop has no thread to wait for.
  EXPECT_FALSE(device.StopCapture());
}

TEST_F(GloveDeviceTest, CaptureStartsTheThreadEvenWhenTheHostRefuses) {
  ScriptedClock clock;
  device.SetCollectionClock(&clock);
  AnalogSystem::HostBehaviour behaviour;
  behaviour.startCaptureResult = false;
  device.SetHostBehaviour(behaviour);
  // False reports the host's refusal, not the state of the thread: the loop is running all the
  // same. A caller that gets false still has to call StopCapture.
  EXPECT_FALSE(device.StartCapture());
  EXPECT_TRUE(device.IsCollecting());
  ASSERT_TRUE(clock.WaitUntilDone());
  EXPECT_TRUE(device.StopCapture());
}

TEST_F(GloveDeviceTest, StartWhileCapturingReplacesTheLoop) {
  ScriptedClock clock;
  device.SetCollectionClock(&clock);
  ASSERT_TRUE(device.StartCapture());
  ASSERT_TRUE(clock.WaitUntilDone());
  // No stop in between: StartCapture itself ends the running loop and waits for it before it
  // starts the next.
  EXPECT_TRUE(device.StartCapture());
  // The first loop had ended before the second began.
  EXPECT_TRUE(clock.ReturnedAfterDone());
  // One stop is enough after two starts, because the second start replaced the first loop. The
  // start and stop that follow show that the device can be used again afterwards.
  EXPECT_TRUE(device.StopCapture());
  EXPECT_TRUE(device.StartCapture());
  EXPECT_TRUE(device.StopCapture());
}

// A clock whose sleep ignores the end of capture until the test opens it.
class StuckClock : public CollectionClock {
 public:
  // Time stands still at 0; the test needs only the blocking in Sleep.
  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(0); }
  // Both arguments are ignored, above all the wake object through which the end of capture would
  // cut a sleep short. The loop thus stays in here until Open, or for 60 seconds at most, so that
  // a failed test cannot hang for ever.
  void Sleep(std::chrono::nanoseconds, CollectionWake&) override {
    std::unique_lock<std::mutex> lock(mutex);
    sleeping = true;
    changed.notify_all();
    // The wait releases the mutex, so Open can take it, and the predicate discards spurious
    // wake-ups. `open` is never cleared: later sleeps return at once and the loop can see that
    // capture has ended.
    changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
  }
  // `sleeping` is never cleared either, so this succeeds at once if the loop reached Sleep first.
  // False means that the loop did not get there within 20 seconds.
  bool WaitUntilSleeping() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return sleeping; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }

 private:
  // Guards `sleeping` and `open`, which the loop's thread and the test's thread share.
  std::mutex mutex;
  std::condition_variable changed;
  bool sleeping = false;
  bool open = false;
};

TEST_F(GloveDeviceTest, StopCaptureThatTimesOutKeepsTheThreadForALaterStop) {
  StuckClock clock;
  device.SetCollectionClock(&clock);
  ASSERT_TRUE(device.StartCapture());
  // Without this wait the stop could come before the loop is stuck, and then succeed.
  ASSERT_TRUE(clock.WaitUntilSleeping());
  // Relies on StopCapture giving up in less than the 60 seconds of StuckClock::Sleep; with a
  // longer wait the sleep would end by itself and the stop would return true.
  EXPECT_FALSE(device.StopCapture());
  // IsCollecting turns false as soon as a stop is requested, even though the thread is still
  // alive. It cannot be used to tell whether the thread has ended.
  EXPECT_FALSE(device.IsCollecting());
  // The old loop still runs: no second one is started beside it.
  EXPECT_FALSE(device.StartCapture());
  clock.Open();
  // Succeeds only because the failed stop kept the thread handle. It also ends the loop before the
  // local clock goes away.
  EXPECT_TRUE(device.StopCapture());
}

TEST(GloveDeviceLifetime, DestroyingACapturingDeviceStopsItsLoop) {
  ScriptedClock clock;
  // Held by pointer so that the test picks the moment of destruction and can question the clock
  // afterwards. The clock is declared first and so outlives the device on every path.
  auto device = std::make_unique<ExampleGloveDevice>(LeftHandInfo());
  device->SetCollectionClock(&clock);
  ASSERT_TRUE(device->StartCapture());
  ASSERT_TRUE(clock.WaitUntilDone());
  device.reset();
  EXPECT_TRUE(clock.ReturnedAfterDone());
}

// Ends the real thread, so that nothing runs on the device once it is gone,
// then reports the wait as failed, as WAIT_FAILED would.
std::atomic<int> failedWaits{0};
// The timeout asked for is ignored in favour of 20 seconds. The device calls this once per stop
// attempt, so the counter gives the number of attempts.
handcast::platform::WaitResult EndThenFail(handcast::platform::ThreadHandle thread, unsigned) {
  handcast::platform::WaitForThread(thread, 20000);
  failedWaits.fetch_add(1);
  return handcast::platform::WaitResult::kFailed;
}

TEST(GloveDeviceLifetime, DestroyingWhenTheThreadWaitFailsGivesUpAndLogsOnce) {
  AnalogSystem::SimpleDeviceManager manager;
  ScriptedClock clock;
  auto device = std::make_unique<ExampleGloveDevice>(LeftHandInfo());
  device->SetDeviceManager(&manager);
  device->SetCollectionClock(&clock);
  ASSERT_TRUE(device->StartCapture());
  ASSERT_TRUE(clock.WaitUntilDone());
  // The counter is global, so it is cleared in case the test is repeated in the same process.
  failedWaits = 0;
  // The hook is static and applies to every device, so it is set only around the destruction and
  // cleared with nullptr straight after; otherwise later tests would see failed waits.
  ExampleGloveDevice::SetThreadWaitForTesting(EndThenFail);
  device.reset();
  ExampleGloveDevice::SetThreadWaitForTesting(nullptr);
  EXPECT_EQ(failedWaits.load(), ExampleGloveDevice::kDestroyStopAttempts);
  // Several attempts fail but one line is logged: the message belongs to giving up, not to each
  // attempt.
  ASSERT_EQ(manager.LogLineCount(), 1);
  char line[512];
  ASSERT_GE(manager.CopyLogLine(0, line, sizeof(line), nullptr), 0);
  EXPECT_EQ(std::string(line),
            "[Handcast] The collection thread of device 1 (Actor) did not stop while the device was removed; it is "
            "left to end by itself");
}

TEST(GloveDeviceTimer, FineTimerResolutionIsHeldWhileDevicesCapture) {
  handcast::platform::TimerResolutionCounter& timer = handcast::platform::ProcessTimerResolution();
  // The counter belongs to the whole process, so the test compares with the count found here
  // rather than with 0.
  const int before = timer.Holders();
  // Declared before the devices, so that both clocks outlive the loops that use them.
  ScriptedClock firstClock, secondClock;
  ExampleGloveDevice first(LeftHandInfo()), second(LeftHandInfo());
  first.SetCollectionClock(&firstClock);
  second.SetCollectionClock(&secondClock);
  ASSERT_TRUE(first.StartCapture());
  ASSERT_TRUE(firstClock.WaitUntilDone());
  EXPECT_EQ(timer.Holders(), before + 1);
  ASSERT_TRUE(second.StartCapture());
  ASSERT_TRUE(secondClock.WaitUntilDone());
  EXPECT_EQ(timer.Holders(), before + 2);
  // A restart hands the hold from the old loop to the new one.
  ASSERT_TRUE(first.StartCapture());
  // Had the restart added a hold without releasing the old one, the count after this stop would be
  // before + 2 instead of before + 1.
  EXPECT_TRUE(first.StopCapture());
  EXPECT_EQ(timer.Holders(), before + 1);
  EXPECT_TRUE(second.StopCapture());
  EXPECT_EQ(timer.Holders(), before);
}

// Host-side property changes from another thread while the loop streams on
// the real clock: TSan checks that the two share the rate, period and status
// only through atomics and the property set.
TEST(GloveDeviceConcurrency, PropertyChangesFromAnotherThreadWhileCapturing) {
  handcast_test::RegisteredHandTable table;
  table.Put(handcast_test::MakeHand(1, 0));
  AnalogSystem::SimpleDeviceManager manager;
  ExampleGloveDevice device(LeftHandInfo());
  GloveDeviceBase::CreateGloveChannels(&device);
  device.SetDeviceManager(&manager);
  ASSERT_TRUE(device.Configure());
  ASSERT_TRUE(device.HostSetProperty(cPluginDeviceBase::kRatePropName, 240.0));
  ASSERT_TRUE(device.HostSetProperty(cPluginDeviceBase::kEnabledPropName, true));
  ASSERT_TRUE(device.HostSetProperty(cPluginDeviceBase::kDataStatePropName, AnalogSystem::kDataStateReceiving));
  ASSERT_TRUE(device.StartCapture());
  // Frames are already being committed before the host thread starts, so its changes really
  // overlap with a working loop.
  ASSERT_TRUE(device.WaitForCommittedFrames(2, 20000));
  const double rates[] = {60, 120, 240};
  // The rate cycles through 60, 120 and 240 while the data state alternates: even rounds leave the
  // receiving state, which resets the status, and odd rounds return to it.
  std::thread host([&] {
    for (int i = 0; i < 300; ++i) {
      device.HostSetProperty(cPluginDeviceBase::kRatePropName, rates[i % 3]);
      device.HostSetProperty(cPluginDeviceBase::kDataStatePropName, i % 2 == 0 ? 0 : AnalogSystem::kDataStateReceiving);
    }
    // Ends in a fixed state whatever the number of rounds, because the checks below need a
    // receiving device and a period of 1000 / 240 ms.
    device.HostSetProperty(cPluginDeviceBase::kRatePropName, 240.0);
    device.HostSetProperty(cPluginDeviceBase::kDataStatePropName, AnalogSystem::kDataStateReceiving);
  });
  host.join();
  // The loop goes on streaming after the changes.
  const long long seen = device.CommittedFrameCount();
  // Counts from the frames seen after the join, so frames committed during the changes cannot
  // satisfy it.
  EXPECT_TRUE(device.WaitForCommittedFrames(seen + 2, 20000));
  EXPECT_TRUE(device.StopCapture());
  EXPECT_DOUBLE_EQ(device.SamplePeriodMs(), 1000.0 / 240);
}

TEST_F(GloveDeviceTest, RateChangeSetsThePeriodAtOnce) {
  struct Case {
    double rate;
    double period;
  };
  // Dividing 1000 by the last four rates would give an infinite, a negative, a NaN and a zero
  // period. 60 gives about 16.67 ms, and the fallback about 8.33 ms.
  const Case cases[] = {{60, 1000.0 / 60},
                        {120, 1000.0 / 120},
                        {240, 1000.0 / 240},
                        // Rates that give no usable period run at 120.
                        {0, 1000.0 / 120},
                        {-30, 1000.0 / 120},
                        {std::nan(""), 1000.0 / 120},
                        {std::numeric_limits<double>::infinity(), 1000.0 / 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_TRUE(device.HostSetProperty(cPluginDeviceBase::kRatePropName, c.rate));
    EXPECT_DOUBLE_EQ(device.SamplePeriodMs(), c.period);
    // The rate is checked against the period in use: after 0 or NaN, SampleRate is 120 and not the
    // value the host sent.
    EXPECT_DOUBLE_EQ(device.SampleRate(), 1000.0 / c.period);
  }
}

TEST_F(GloveDeviceTest, DataStateOtherThanReceivingResetsTheStatus) {
  struct Case {
    int state;
    bool reset;
  };
  const Case cases[] = {{0, true}, {1, true}, {3, true}, {AnalogSystem::kDataStateReceiving, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ExampleGloveDevice glove(LeftHandInfo());
    // Set to values other than -1, so that a reset can be told from a status that was never
    // touched.
    glove.SetProperty(GloveDeviceBase::kBatteryPropName, 50);
    glove.SetProperty(GloveDeviceBase::kSignalStrengthPropName, 40);
    ASSERT_TRUE(glove.HostSetProperty(cPluginDeviceBase::kDataStatePropName, c.state));
    EXPECT_EQ(PropertyText(glove, GloveDeviceBase::kBatteryPropName), c.reset ? "-1" : "50");
    EXPECT_EQ(PropertyText(glove, GloveDeviceBase::kSignalStrengthPropName), c.reset ? "-1" : "40");
    // Without a reset this is 0 and not 50: writing the property does not update the last reading.
    // A reset sets both to -1.
    EXPECT_EQ(glove.LastBattery(), c.reset ? -1 : 0);
    EXPECT_EQ(glove.LastSignalStrength(), c.reset ? -1 : 0);
  }
}

TEST_F(GloveDeviceTest, GloveSolverIsCopiedIntoUserData) {
  // A new device is given this property here by the test. It starts at 3 and the host sends 7, so
  // "7" in the user data can only come from the change.
  ASSERT_TRUE(device.AddProperty("Glove Solver", 3, "Settings", false));
  ASSERT_TRUE(device.HostSetProperty("Glove Solver", 7));
  EXPECT_EQ(PropertyText(device, cPluginDeviceBase::kUserDataPropName), "7");
}

// "Smoothing" comes after every property a profile of an earlier version
// knows, so their order stays a prefix; it is saved with the profile, and
// only "Interpolate" turns it on.
TEST_F(GloveDeviceTest, SmoothingIsTheLastPropertyOffUntilInterpolateIsChosen) {
  const int count = device.PropertyCount();
  char name[64];
  ASSERT_GT(device.GetPropertyName(count - 1, name, sizeof name), 0);
  EXPECT_STREQ(name, GloveDeviceBase::kSmoothingPropName);
  ASSERT_GT(device.GetPropertyName(count - 2, name, sizeof name), 0);
  EXPECT_STREQ(name, "Stream Status");
  char group[32];
  device.GetPropertyGroup(GloveDeviceBase::kSmoothingPropName, group, sizeof group);
  EXPECT_STREQ(group, "Stream");
  ExpectFlags(Flags(device, GloveDeviceBase::kSmoothingPropName), false, false, false, true);
  EXPECT_EQ(PropertyText(device, GloveDeviceBase::kSmoothingPropName), "Off");
  EXPECT_FALSE(device.Interpolates());

  // The host may set a choice by its text or by its index; both ways have to reach Interpolates().
  const auto text = [&](const char* value) {
    return device.HostSetProperty(GloveDeviceBase::kSmoothingPropName, value);
  };
  const auto index = [&](int value) { return device.HostSetProperty(GloveDeviceBase::kSmoothingPropName, value); };
  EXPECT_TRUE(text("Interpolate"));
  EXPECT_TRUE(device.Interpolates());
  EXPECT_TRUE(text("Off"));
  EXPECT_FALSE(device.Interpolates());
  EXPECT_TRUE(index(GloveDeviceBase::kSmoothingInterpolate));
  EXPECT_TRUE(device.Interpolates());
  // A choice this version does not have is refused, and changes nothing.
  EXPECT_FALSE(text("Predict"));
  EXPECT_FALSE(index(2));
  // Smoothing was on before the two refused values, so a refusal that fell back to "Off" would
  // show here.
  EXPECT_TRUE(device.Interpolates());
  EXPECT_TRUE(index(GloveDeviceBase::kSmoothingOff));
  EXPECT_FALSE(device.Interpolates());
}

// Counterpart of the reaction tests: a change of display name must not trigger the status reset,
// the copy into user data or the setting of a period, which stays at its initial 0.
TEST_F(GloveDeviceTest, OtherPropertyChangesLeaveTheDeviceAlone) {
  device.SetProperty(GloveDeviceBase::kBatteryPropName, 50);
  ASSERT_TRUE(device.HostSetProperty(cPluginDeviceBase::kDisplayNamePropName, "Renamed"));
  EXPECT_EQ(PropertyText(device, GloveDeviceBase::kBatteryPropName), "50");
  EXPECT_EQ(PropertyText(device, cPluginDeviceBase::kUserDataPropName), "0");
  EXPECT_EQ(device.SamplePeriodMs(), 0);
}

}  // namespace
}  // namespace VaviVaduzPluginDevices::ExampleDevice
