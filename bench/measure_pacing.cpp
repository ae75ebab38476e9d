// handcast-measure's pacing measurement: frames per second and gaps between
// frames of one device at 60, 120 and 240 samples per second, from the host's
// stamps, timing log lines per minute at 120, and for scale the pacing rule
// alone on the platform's wait.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "platform/timer_resolution.h"
#include "platform/wait_event.h"
#include "plugin/collection_loop.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

// Counts timing complaints from log line `from` onward, including those folded into a repeated
// line. The literal compared is exactly 48 characters long, so whatever follows it, the amount of
// the drift included, does not matter.
int CountTimingLines(const cPluginDeviceBase* device, int from) {
  int count = 0;
  char text[512];
  for (int i = from; i < device->DeviceLogLineCount(); ++i) {
    if (device->CopyDeviceLogLine(i, text, sizeof(text), nullptr) >= 0 &&
        std::strncmp(text, "[Example Device] Device timing resolution off by", 48) == 0) {
      ++count;
      // A repeated line carries the count of those held back before it.
      if (const char* more = std::strstr(text, " (and ")) {
        // `more + 6` steps over " (and " to the first digit. Commas are thousands separators and
        // are skipped, so "1,234" gives 1234; the first other character ends the number.
        int held = 0;
        for (const char* c = more + 6; (*c >= '0' && *c <= '9') || *c == ','; ++c) {
          if (*c != ',') held = held * 10 + (*c - '0');
        }
        // The line itself was counted above, so one that holds back 12 others adds 13 in all.
        count += held;
      }
    }
  }
  return count;
}

// The loop's pacing rule alone (sleep the period less the correction on the
// platform's wait, measure in whole milliseconds, correct) without a host
// call: the floor that the system's waits give, for scale beside a device.
struct PacingFloor {
  double framesPerSecond = 0;
  int timingLines = 0;
};

// Runs the rule for `seconds` and reports its rate together with how often the correction was
// large enough to count as a timing line. No device takes part, so the shortfall against `rate`
// comes from the rounding and the waits alone.
PacingFloor MeasurePacingFloor(double rate, double seconds) {
  using namespace VaviVaduzPluginDevices::ExampleDevice;
  handcast::platform::FineTimerResolution fineTimer;
  // Nothing sets this event, so each wait on it ends by its timeout and serves as a plain sleep.
  handcast::platform::WaitEvent never;
  const double period = SamplePeriodMsForRate(rate);
  double correction = 0;
  PacingFloor floor;
  long long iterations = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    // An iteration starts at the stamp that ended the one before, so time spent between two waits
    // is measured too and not lost.
    const auto iterationStart = now;
    const std::int64_t sleepMs = SleepMilliseconds(period, correction);
    // A correction can use up the whole period; the iteration then goes on without waiting.
    if (sleepMs > 0) never.Wait(static_cast<unsigned>(sleepMs));
    now = std::chrono::steady_clock::now();
    // The integer division drops the fraction: 9.7 ms elapsed counts as 9. Measuring more finely
    // would give other corrections, and this would no longer be the loop's rule.
    const double actual = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - iterationStart).count() / 1000000);
    // The correction enters the next iteration's sleep, so each wait answers the deviation of the
    // one before it.
    correction = CorrectionForDeviation(actual - period);
    if (std::fabs(correction) > 1) ++floor.timingLines;
    ++iterations;
  }
  // Divides by the time that really passed, since the last wait may end after `end`.
  floor.framesPerSecond = iterations / std::chrono::duration<double>(now - start).count();
  return floor;
}

}  // namespace

// Measures the rates one after another on device 0. A rate at which the device does not start or
// shows fewer than two frames makes the result false, but the remaining rates still run. The goals
// only affect the printed verdicts.
bool MeasurePacing(Context& context) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const Options& options = context.options;
  if (!EnsureDevices(plugin, sender)) return false;
  bool complete = true;
  for (double rate : {60.0, 120.0, 240.0}) {
    Progress(Format("pacing: one device at %.0f samples per second", rate));
    plugin.StopAllDevices();
    cPluginDeviceBase* device = plugin.StartDevice(0, rate);
    if (device == nullptr) {
      complete = false;
      continue;
    }
    // Start-up is kept out of the figures: the log position and the frame number from which
    // counting begins are taken after this pause.
    SleepMs(500);
    const int logStart = device->DeviceLogLineCount();
    long long after = device->CommittedFrameCount();
    std::vector<double> gaps;
    std::vector<double> times;
    long long missed = 0;
    AnalogSystem::FrameRecord records[AnalogSystem::kFrameRingSize];
    double previous = -1;
    const double end = SteadyNowMs() + options.seconds * 1000;
    while (SteadyNowMs() < end) {
      // Only the records are wanted, so no buffer for channel values is passed. At 240/s about
      // five new frames come per 20 ms poll.
      const int n = device->CopyCommittedFrames(after, records, nullptr, 0, AnalogSystem::kFrameRingSize);
      for (int i = 0; i < n; ++i) {
        const AnalogSystem::FrameRecord& record = records[i];
        // Commit numbers run without holes, so a jump means frames were overwritten before they
        // were read: from 10 to 13, two were missed. The gap across the hole is left out, as it is
        // no single frame's gap.
        if (record.commitNumber != after + 1) {
          missed += record.commitNumber - after - 1;
          previous = -1;
        }
        if (previous >= 0) gaps.push_back(record.hostTimeMs - previous);
        previous = record.hostTimeMs;
        times.push_back(record.hostTimeMs);
        after = record.commitNumber;
      }
      SleepMs(20);
    }
    const int timingLines = CountTimingLines(device, logStart);
    plugin.StopDevice(0);
    if (times.size() < 2) {
      PrintResult("pacing", Format("one device at %.0f/s", rate), "no frames", "-", "NO");
      complete = false;
      continue;
    }
    const double period = 1000 / rate;
    // n frames span n - 1 gaps: 601 frames over 5000 ms are 120 per second. Frames that went
    // unread are not in `times` and lower the figure.
    const double fps = static_cast<double>(times.size() - 1) * 1000 / (times.back() - times.front());
    const double p99 = Percentile(gaps, 0.99);
    PrintResult("pacing", Format("one device at %.0f/s: frames per second over %.0f s", rate, options.seconds),
                Format("%.2f (%.3f x the rate; mean gap %.2f ms against the %.2f ms period)", fps, fps / rate,
                       1000 / fps, period),
                "report", "-");
    PrintResult(
        "pacing", Format("one device at %.0f/s: 99th percentile gap / period", rate),
        Format("%.3f (p99 %.2f ms, median %.2f, max %.2f; %d timing log lines; %lld frames unread)", p99 / period, p99,
               Median(gaps), *std::max_element(gaps.begin(), gaps.end()), timingLines, missed),
        "report", "-");
    // Runs after the device has stopped, so that its thread does not compete with the bare rule,
    // and for as long as the device ran.
    const PacingFloor floor = MeasurePacingFloor(rate, options.seconds);
    PrintResult("pacing", Format("for scale: the pacing rule alone on this system's wait at %.0f/s", rate),
                Format("%.2f frames per second (device %.3f x this; %d timing lines in %.0f s)", floor.framesPerSecond,
                       fps / floor.framesPerSecond, floor.timingLines, options.seconds),
                "-", "-");
    // The exact comparison holds because `rate` comes straight from the list of literals above.
    if (rate == 120.0) {
      // On an idle machine a device at the default rate never drifts far
      // enough for a timing line.
      const double perMinute = timingLines * 60.0 / options.seconds;
      PrintResult("pacing", "one device at 120/s: timing log lines per minute",
                  Format("%.1f (%d in %.0f s)", perMinute, timingLines, options.seconds), "0 (idle machine)",
                  timingLines == 0 ? "yes" : "NO");
    }
  }
  return complete;
}

}  // namespace handcast::bench::measure
