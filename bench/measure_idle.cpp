// handcast-measure's idle measurement: CPU time of the whole process per
// second of wall time, ten devices capturing at 120 samples per second,
// without a stream (also as a ratio to the idle floor: ten bare threads waking
// at the same rate, in alternating windows) and with a 100 Hz one-actor
// stream; for scale, what the parser alone at the stream's pace costs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/json_parse.h"
#include "bench/measurements.h"
#include "platform/process_time.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

constexpr double kIdleGoalPercent = 1.0;
constexpr double kIdleFloorGoal = 1.3;
constexpr double kStreamGoalPercent = 5.0;

// The process's CPU while a thread of its own parses `set`'s texts with
// nlohmann json at `rate` per second, paced like the sender, beside the
// capturing `devices`: what the floor of the pipeline costs at the stream's
// pace.
double PacedParsePercent(const DatagramSet& set, double rate, const std::vector<cPluginDeviceBase*>& devices,
                         double seconds) {
  std::atomic<bool> running{true};
  std::thread parser([&] {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto due = Clock::now();
    for (std::size_t k = 0; running.load(); ++k) {
      std::this_thread::sleep_until(due);
      ParseJson(set.texts[k % set.texts.size()]);
      due += period;
      if (Clock::now() - due > period) due = Clock::now();
    }
  });
  SleepMs(1000);
  const CpuWindow window = MeasureCpu(devices, nullptr, seconds);
  running.store(false);
  parser.join();
  return window.percent;
}

}  // namespace

bool MeasureIdle(Context& context) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const Options& options = context.options;
  Progress("idle: CPU time of the process with ten capturing devices");
  // The process CPU clock must see a known amount of work.
  const double spinCpu = handcast::platform::ProcessCpuSeconds();
  const double spinEnd = SteadyNowMs() + 300;
  volatile double sink = 0;
  while (SteadyNowMs() < spinEnd) sink = sink + 1;
  const double spun = handcast::platform::ProcessCpuSeconds() - spinCpu;
  PrintResult("idle", "check: 0.300 s of spinning reads on the process CPU clock as", Format("%.3f s", spun), "-", "-");

  std::vector<cPluginDeviceBase*> devices;
  if (!EnsureDevices(plugin, sender)) {
    PrintResult("idle", "CPU of the process, 10 devices at 120/s", "the devices were not handed over", "< 1%", "NO");
    return false;
  }
  if (!StartTenDevices(plugin, devices)) {
    PrintResult("idle", "CPU of the process, 10 devices at 120/s", "devices did not start", "< 1%", "NO");
    return false;
  }
  // Let the hub's connection thread finish and the loops settle.
  SleepMs(1000);
  // The idle floor: one bare thread wake-up per capturing device per period,
  // what no collection loop can go below. The figure's time is cut into
  // kFloorPairs windows of ten capturing devices, each paired with an equal
  // window in which the devices are stopped and ten bare threads wake every
  // 8 ms instead (the loop's sleep at 120 per second), in alternating order;
  // the ratio is the median of the pairs' ratios, with their spread, so that
  // a change of the machine's load between pairs does not enter it.
  Progress("idle: ten devices, against ten bare threads waking every 8 ms");
  const double windowSeconds = options.seconds / kFloorPairs;
  std::vector<double> quietPercents, floorPercents, ratios;
  CpuWindow quiet;
  double floorServer = 0;
  for (int w = 0; w < kFloorPairs; ++w) {
    CpuWindow alone, floor;
    for (int half = 0; half < 2; ++half) {
      if ((w + half) % 2 == 0) {
        alone = MeasureCpu(devices, nullptr, windowSeconds);
      } else {
        plugin.StopAllDevices();
        {
          BareWakers wakers(kDevices, 8.0);
          SleepMs(200);
          floor = MeasureCpu({}, nullptr, windowSeconds);
        }
        if (!StartTenDevices(plugin, devices)) {
          PrintResult("idle", "CPU of the process, 10 devices at 120/s", "devices did not start again", "< 1%", "NO");
          return false;
        }
        SleepMs(200);
      }
    }
    quietPercents.push_back(alone.percent);
    floorPercents.push_back(floor.percent);
    ratios.push_back(alone.percent / floor.percent);
    quiet.percent += alone.percent / kFloorPairs;
    quiet.serverPercent += alone.serverPercent / kFloorPairs;
    quiet.framesPerDevice += alone.framesPerDevice / kFloorPairs;
    floorServer += floor.serverPercent / kFloorPairs;
  }
  const double ratio = Median(ratios);
  const auto [lowRatio, highRatio] = std::minmax_element(ratios.begin(), ratios.end());
  const auto [lowFloor, highFloor] = std::minmax_element(floorPercents.begin(), floorPercents.end());
  PrintResult("idle",
              Format("CPU of the process per wall second, 10 devices at 120/s, no stream (%.0f s)", options.seconds),
              Format("%.2f%% of one core%s (%.1f frames/s per device)", quiet.percent, ServerText(quiet).c_str(),
                     quiet.framesPerDevice),
              Format("< %.0f%%", kIdleGoalPercent), quiet.percent < kIdleGoalPercent ? "yes" : "NO");
  PrintResult(
      "idle", "idle floor: 10 bare threads waking every 8 ms, the devices stopped",
      Format("%.2f%% of one core (%.2f to %.2f over %d windows of %.1f s; %.1f us a wake-up)%s", Median(floorPercents),
             *lowFloor, *highFloor, kFloorPairs, windowSeconds, Median(floorPercents) / 100 / (kDevices * 125.0) * 1e6,
             CountsWineserver() ? Format(", of which the wineserver %.2f%%", floorServer).c_str() : ""),
      "-", "-");
  PrintResult("idle", "CPU of the 10 capturing devices / the idle floor, measured in alternating windows",
              Format("%.2f (median of %d pairs, %.2f to %.2f)", ratio, kFloorPairs, *lowRatio, *highRatio),
              Format("<= %.1f", kIdleFloorGoal), ratio <= kIdleFloorGoal ? "yes" : "NO");

  const DatagramSet stream = MakeDatagramSet(1, false, 200);
  PacedSender paced;
  paced.Start(&stream.datagrams, kStreamRate, options.seconds + 2, true, false);
  SleepMs(1000);
  const CpuWindow streaming = MeasureCpu(devices, &paced, options.seconds);
  paced.Stop();
  const PacedSender::Report sent = paced.Join();
  const bool settled = plugin.Settle(sender);
  // The sender thread plays Rokoko Studio, another program on another
  // computer: it is not the host's cost.
  const double hostPercent = streaming.percent - streaming.senderPercent;
  PrintResult("idle",
              Format("CPU of the process per wall second, 10 devices at 120/s, 100 Hz 1-actor stream (%.0f s)",
                     options.seconds),
              Format("%.2f%% of one core without the sender's %.2f%%%s (stream at %.1f/s; %.1f frames/s per device)",
                     hostPercent, streaming.senderPercent, ServerText(streaming).c_str(), sent.AchievedRate(),
                     streaming.framesPerDevice),
              Format("< %.0f%%", kStreamGoalPercent), hostPercent < kStreamGoalPercent ? "yes" : "NO");
  const double scaleSeconds = std::max(2.0, options.seconds / 2);
  Progress("idle: nlohmann json's parse alone at the stream's pace, for scale");
  const double parsing = PacedParsePercent(stream, kStreamRate, devices, scaleSeconds);
  const double streamCost = hostPercent - quiet.percent;
  const double parseCost = parsing - quiet.percent;
  PrintResult(
      "idle", "for scale: the stream's cost above no stream / parse alone of the same text at 100 Hz",
      Format("%.2f (stream +%.2f%%, parse alone +%.2f%% of one core)", streamCost / parseCost, streamCost, parseCost),
      "-", "-");
  plugin.StopAllDevices();
  return settled && sent.failed == 0;
}

}  // namespace handcast::bench::measure
