// handcast-measure's capacity measurement: the highest rate of 5-actor LZ4
// datagrams that the plug-in takes with none lost over one window (the
// kernel's count of datagrams dropped for a full receive buffer), as a
// fraction of what the pipeline alone sustains, measured around the window.

#include <algorithm>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "stream/lz4_decompressor.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

constexpr double kCapacityGoal = 0.8;

}  // namespace

bool MeasureCapacity(Context& context) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const Options& options = context.options;
  PipelineHub& hub = context.hub;
  if (UdpReceiveDrops(kStreamPort) < 0) {
    PrintResult("capacity", "capacity", "no count of dropped datagrams on this system (/proc/net/udp)", ">= 0.8", "-");
    return true;
  }
  const DatagramSet alone = MakeDatagramSet(kActorsForDevices, true, 32);
  const DatagramSet stream = MakeDatagramSet(kActorsForDevices, true, 64, 200000);
  if (!UseLz4Library()) {
    PrintResult("capacity", "capacity", "the lz4 library beside the program cannot be loaded", ">= 0.8", "NO");
    return false;
  }
  hub.Prime(alone);
  std::vector<cPluginDeviceBase*> devices;
  if (!EnsureDevices(plugin, sender) || !StartTenDevices(plugin, devices)) return false;

  // Windows at an offered fraction of what the pipeline alone sustains:
  // from 0.8 up in steps of 0.05 until one loses datagrams, or down in steps
  // of 0.1 until one loses none, then halfway between the two. The reference rate itself
  // moves by several per cent between measurements on a shared machine, so
  // its spread over all windows is reported beside the figure. The pipeline alone (5-actor
  // LZ4 datagrams through a hub of this program, one thread, while the
  // plug-in's devices capture) is measured in datagrams per second of wall
  // time, as the receive thread has to keep up, right before and right after
  // each window; the window is judged against the mean of the two, so that
  // both sides of the ratio see the machine in much the same state.
  constexpr double kStep = 0.05;
  std::vector<double> references;
  double good = -1, bad = -1, fraction = 0.8;
  double best = 0;
  std::string bestText = "none";
  std::string trials;
  for (int trial = 0; trial < options.trials; ++trial) {
    const double before = RunPipelineBlock(hub, alone, 1.5).perWallSecond;
    const double rate = fraction * before;
    Progress(Format("capacity: %.0f datagrams/s (%.2f of the pipeline alone, %.0f/s) for %.0f s", rate, fraction,
                    before, options.seconds));
    const long long dropsBefore = UdpReceiveDrops(kStreamPort);
    PacedSender paced;
    paced.Start(&stream.datagrams, rate, options.seconds, true, false);
    const PacedSender::Report sent = paced.Join();
    const bool settled = plugin.Settle(sender, 20000);
    const long long lost = UdpReceiveDrops(kStreamPort) - dropsBefore + (settled ? 0 : 1);
    const double after = RunPipelineBlock(hub, alone, 1.5).perWallSecond;
    const double pipelineRate = (before + after) / 2;
    references.push_back(before);
    references.push_back(after);
    const double achieved = sent.AchievedRate() / pipelineRate;
    const bool none = lost == 0 && sent.failed == 0;
    if (!trials.empty()) trials += "; ";
    trials += Format("%.2f (%.0f of %.0f/s): %s", achieved, sent.AchievedRate(), pipelineRate,
                     none ? "none lost" : Format("%lld lost", lost).c_str());
    if (none) {
      good = std::max(good, fraction);
      if (achieved > best) {
        best = achieved;
        bestText = Format("%.0f/s against %.0f/s alone", sent.AchievedRate(), pipelineRate);
      }
    } else {
      bad = bad < 0 ? fraction : std::min(bad, fraction);
      // Let a backlog drain before the next window.
      if (!settled) plugin.Settle(sender, 20000);
    }
    if (bad < 0) {
      fraction += kStep;
    } else if (good < 0) {
      fraction = std::max(kStep, fraction - 2 * kStep);
    } else {
      fraction = (good + bad) / 2;
    }
    SleepMs(500);
  }
  plugin.StopAllDevices();
  LZ4Decompressor::ResetForTesting();
  PrintResult("capacity",
              Format("capacity: highest 5-actor LZ4 rate with none lost over %.0f s / pipeline alone", options.seconds),
              Format("%.3f (%s)", best, bestText.c_str()), Format(">= %.1f", kCapacityGoal),
              best >= kCapacityGoal ? "yes" : "NO");
  PrintResult("capacity", "capacity windows (offered fraction: datagrams lost)", trials, "-", "-");
  if (!references.empty()) {
    const auto [low, high] = std::minmax_element(references.begin(), references.end());
    const double median = Median(references);
    PrintResult("capacity", "capacity: the reference rate (pipeline alone) over all its measurements",
                Format("median %.0f/s, %.0f to %.0f/s (%+.1f%% / %+.1f%%, %zu blocks of 1.5 s)", median, *low, *high,
                       (*low / median - 1) * 100, (*high / median - 1) * 100, references.size()),
                "-", "-");
  }
  return true;
}

}  // namespace handcast::bench::measure
