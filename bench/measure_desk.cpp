// handcast-measure's desk measurement (only when asked for): the CPU of
// another process, a handcast-host that scripts/bench.sh started
// (--desk-pid), against the idle floor: ten bare threads of this program
// waking every 8 ms, measured over the same windows, so that both see the
// machine in the same state.

#include <algorithm>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "platform/process_time.h"

namespace handcast::bench::measure {

bool MeasureDesk(Context& context) {
  const Options& options = context.options;
  const std::string figure = "CPU of " + options.deskLabel + " / the idle floor, measured over the same windows";
  if (OtherProcessCpuSeconds(options.deskPid) < 0) {
    PrintResult("desk", figure, Format("no CPU count for process %lld", options.deskPid), "-", "NO");
    return false;
  }
  Progress(Format("desk: process %lld against ten bare threads waking every 8 ms", options.deskPid));
  const double windowSeconds = options.seconds / kFloorPairs;
  std::vector<double> deskPercents, floorPercents, ratios;
  for (int w = 0; w < kFloorPairs; ++w) {
    BareWakers wakers(kDevices, 8.0);
    SleepMs(200);
    const double deskStart = OtherProcessCpuSeconds(options.deskPid);
    const double ownStart = handcast::platform::ProcessCpuSeconds();
    const double start = SteadyNowMs();
    SleepMs(windowSeconds * 1000);
    const double desk = OtherProcessCpuSeconds(options.deskPid) - deskStart;
    const double own = handcast::platform::ProcessCpuSeconds() - ownStart;
    const double wall = (SteadyNowMs() - start) / 1000;
    if (desk < 0 || deskStart < 0) {
      PrintResult("desk", figure, "the process ended during the measurement", "-", "NO");
      return false;
    }
    deskPercents.push_back(desk / wall * 100);
    floorPercents.push_back(own / wall * 100);
    ratios.push_back(desk / own);
  }
  const double ratio = Median(ratios);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  const bool judged = options.deskGoal > 0;
  PrintResult("desk", figure,
              Format("%.2f (median of %d windows of %.1f s, %.2f to %.2f; %.2f%% of one core against %.2f%%; the "
                     "process's CPU counted in ticks of 10 ms)",
                     ratio, kFloorPairs, windowSeconds, *low, *high, Median(deskPercents), Median(floorPercents)),
              judged ? Format("<= %.1f", options.deskGoal) : "report",
              judged ? (ratio <= options.deskGoal ? "yes" : "NO") : "-");
  return true;
}

}  // namespace handcast::bench::measure
