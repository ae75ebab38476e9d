// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.

#include "plugin/collection_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "hub/hand_data_access.h"
#include "platform/timer_resolution.h"
#include "plugin/example_glove_device.h"
#include "plugin/stream_status.h"
#include "util/repeat_limiter.h"

namespace VaviVaduzPluginDevices {

CollectionWake::CollectionWake(const std::atomic<bool>& collectingFlag) : collecting(collectingFlag) {}

bool CollectionWake::WaitFor(std::chrono::nanoseconds duration) {
  // The event stays set once notified, so a Notify that comes between this
  // test and the wait still ends the wait at once.
  if (!collecting) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  constexpr std::int64_t kLongestWaitMs = 0x7FFFFFFF;
  if (ms > 0) event.Wait(static_cast<unsigned>(std::min<std::int64_t>(ms, kLongestWaitMs)));
  return collecting;
}

void CollectionWake::Notify() { event.Set(); }

void CollectionWake::Rearm() { event.Reset(); }

namespace {

class SteadyClock final : public CollectionClock {
 public:
  std::chrono::nanoseconds Now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }

  void Sleep(std::chrono::nanoseconds duration, CollectionWake& wake) override { wake.WaitFor(duration); }
};

}  // namespace

CollectionClock& SteadyCollectionClock() {
  static SteadyClock clock;
  return clock;
}

namespace ExampleDevice {

namespace {
// Keeps the conversion of a huge period (a tiny positive rate) to an integer
// defined; the sleep ends at capture's end anyway.
constexpr double kLongestSleepMs = 24.0 * 3600.0 * 1000.0;
}  // namespace

double UsableSampleRate(double rate) { return rate > 0 && std::isfinite(rate) ? rate : kDefaultSampleRate; }

double SamplePeriodMsForRate(double rate) { return 1 / rate * 1000; }

std::int64_t SleepMilliseconds(double samplePeriodMs, double correctionMs) {
  const double sleep = std::min(samplePeriodMs - correctionMs, kLongestSleepMs);
  if (!(sleep > 0)) return 0;
  return static_cast<std::int64_t>(sleep);
}

std::chrono::nanoseconds SamplePeriod(double samplePeriodMs) {
  const double period = std::min(samplePeriodMs, kLongestSleepMs);
  if (!(period > 0)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(period * 1e6));
}

double CorrectionForDeviation(double deviationMs) {
  if (deviationMs > 3) return -3;
  if (deviationMs > 2) return -2;
  if (deviationMs > 1) return -1;
  if (deviationMs < -3) return 3;
  if (deviationMs < -2) return 2;
  if (deviationMs < -1) return 1;
  return 0;
}

void FillChannelValues(const HandData& hand, float (&values)[kGloveChannelCount]) {
  const std::size_t joints = std::min(hand.joints.size(), static_cast<std::size_t>(kFingerJointCount));
  for (std::size_t j = 0; j < static_cast<std::size_t>(kFingerJointCount); ++j) {
    float* channel = values + 4 * j;
    if (j < joints) {
      const FingerJointRotation& rotation = hand.joints[j];
      channel[0] = rotation.w;
      channel[1] = rotation.x;
      channel[2] = rotation.y;
      channel[3] = rotation.z;
    } else {
      std::fill(channel, channel + 4, 0.0f);
    }
  }
}

int NextFrameId(int frameId) { return static_cast<int>(static_cast<std::uint32_t>(frameId) + 1u); }

int ExampleGloveDevice::RunCollectionLoop() {
  CollectionClock& clock = Clock();
  // Without it a Windows wait of 8 ms lasts a whole 15.6 ms timer tick.
  handcast::platform::FineTimerResolution fineTimer;

  std::int32_t battery = lastBattery;
  GetProperty(kBatteryPropName, battery);
  lastBattery = battery;
  std::int32_t signalStrength = lastSignalStrength;
  GetProperty(kSignalStrengthPropName, signalStrength);
  lastSignalStrength = signalStrength;
  double rate = sampleRate;
  GetProperty(kRatePropName, rate);
  SetSampleRate(rate);

  if (info.handSide == kHandSideLeft || info.handSide == kHandSideRight) {
    SetProperty(kHandSidePropName, static_cast<int>(info.handSide));
    SetProperty(kOrderPropName, static_cast<int>(info.handSide));
  }

  std::chrono::nanoseconds lastStatusRefresh = clock.Now();
  double correction = 0;
  ReadSmoothing();
  // Kept across iterations so that copying an entry reuses its storage.
  HandData hand;
  HandTimeline timeline;
  HandTimeline::Hand sample;
  float values[kGloveChannelCount];
  // While waits overshoot, every iteration would log its timing.
  handcast::RepeatLimiter timingLines;
  // The stream status is looked at a few times a second, on this thread, so
  // that the host's properties pane follows the stream without a thread of
  // its own; the first iteration looks at once.
  std::string streamStatus;
  StreamRate streamRate;
  std::chrono::nanoseconds lastStreamLook = clock.Now() - kStreamStatusInterval;

  while (collecting) {
    const std::chrono::nanoseconds iterationStart = clock.Now();
    const int frameId = FrameCounter();

    if (iterationStart - lastStreamLook >= kStreamStatusInterval) {
      UpdateStreamStatus(iterationStart, streamRate, streamStatus);
      lastStreamLook = iterationStart;
    }

    bool enabled = false;
    GetProperty(kEnabledPropName, enabled);
    const bool smooth = interpolate.load();
    const std::uint64_t id = static_cast<std::uint64_t>(info.deviceId);
    if (!enabled || !(smooth ? CopyRegisteredHandSample(id, hand, timeline) : CopyRegisteredHandData(id, hand))) {
      // Nothing to stream (yet): wait a period instead of spinning.
      clock.Sleep(SamplePeriod(samplePeriodMs), wake);
      continue;
    }

    const std::chrono::nanoseconds now = clock.Now();
    if (now - lastStatusRefresh >= kStatusRefreshInterval) {
      RefreshStatus();
      lastStatusRefresh = now;
    }

    if (AnalogSystem::AnalogFrame<float>* frame = BeginFrameUpdate(frameId, true)) {
      if (smooth && timeline.Sample(hand.joints, clock.Now(), sample)) {
        std::copy(sample.begin(), sample.end(), hand.joints.begin());
      }
      FillChannelValues(hand, values);
      frame->SetID(frameId);
      frame->SetFlag(0);
      // A frame shorter than a glove gets what it can hold.
      const int count = std::min(frame->ChannelCount(), kGloveChannelCount);
      if (count > 0) std::copy(values, values + count, frame->Values());
      EndFrameUpdate();
      SetFrameCounter(NextFrameId(frameId));
    }

    const double period = samplePeriodMs;
    const std::int64_t sleepMs = SleepMilliseconds(period, correction);
    if (sleepMs > 0) clock.Sleep(std::chrono::milliseconds(sleepMs), wake);
    // A stop cuts the sleep short; that iteration's time says nothing about
    // the device's timing.
    if (!collecting) break;

    const double actual = static_cast<double>((clock.Now() - iterationStart).count() / 1000000);
    const double deviation = actual - period;
    correction = CorrectionForDeviation(deviation);
    if (std::fabs(correction) > 1) {
      char line[160];
      std::snprintf(line, sizeof(line),
                    "[Example Device] Device timing resolution off by  %3.1f ms (requested:%3.1f, actual:%3.1f)",
                    deviation, period, actual);
      // One cause for waits too long, one for too short, whatever the figures.
      const handcast::RepeatLimiter::Verdict verdict =
          timingLines.Admit(handcast::RepeatLimiter::MaskedKeyOf(line), clock.Now());
      if (verdict.write) {
        char suffix[96];
        handcast::RepeatLimiter::FormatSuffix(verdict, suffix, sizeof(suffix));
        LogError(0, "%s%s", line, suffix);
      }
    }
  }
  return 0;
}

void ExampleGloveDevice::UpdateStreamStatus(std::chrono::nanoseconds now, StreamRate& rate, std::string& written) {
  const StreamObservation observation = ObserveRegisteredStream(static_cast<std::uint64_t>(info.deviceId));
  // Without a hub there is nothing to say; the last status stays.
  if (!observation.hub) return;
  // `now` is on the loop's clock, which counts as StreamClock does unless a
  // test scripts both.
  const double framesPerSecond = rate.Note(now, observation.arrivals);
  std::string text = StreamStatusText(JudgeStream(observation, now, framesPerSecond));
  if (text == written) return;
  SetProperty(kStreamStatusPropName, text.c_str());
  written = std::move(text);
}

}  // namespace ExampleDevice
}  // namespace VaviVaduzPluginDevices
