// handcast-measure's overload measurement: how fast a stream may come before
// the plug-in loses any of it, in datagrams per second of 1- and 5-actor LZ4
// frames, and the latency at 120 datagrams per second, the pace at which one
// datagram waits on the socket at a time. It is made to compare two builds of
// the plug-in in one run (scripts/bench-overload.sh): both are measured by
// this program, each loaded from its own folder.
//
// A datagram is lost when the kernel dropped it for a full receive buffer
// (/proc/net/udp). One that the plug-in read but did not decode because a
// newer datagram of its sender came with it is not lost: each datagram is a
// whole scene, and the newer one carries everything it did. Every window ends
// with the plug-in settled (a marker datagram logged), so a backlog that it
// had not worked off by then counts against it too.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

constexpr double kLatencyRate = 120;
// A window whose sender reached less than this share of the rate asked for
// was held back by the sender, not by the plug-in.
constexpr double kSenderShortfall = 0.9;
constexpr int kMostDoublings = 8;

struct Window {
  double asked = 0;
  double achieved = 0;
  long long lost = 0;
};

Window RunWindow(LoadedPlugin& plugin, LoopbackSender& sender, const DatagramSet& stream, double rate, double seconds) {
  Window window;
  window.asked = rate;
  const long long dropsBefore = UdpReceiveDrops(kStreamPort);
  PacedSender paced;
  paced.Start(&stream.datagrams, rate, seconds, true, false);
  const PacedSender::Report sent = paced.Join();
  const bool settled = plugin.Settle(sender, 20000);
  window.achieved = sent.AchievedRate();
  window.lost = UdpReceiveDrops(kStreamPort) - dropsBefore + (settled ? 0 : 1) + sent.failed;
  // A window that lost data leaves a backlog; the next starts without it.
  if (!settled) plugin.Settle(sender, 20000);
  return window;
}

// Doubling from the first rate until a window loses datagrams (or the sender
// cannot go faster, or kMostDoublings were made), then `trials` windows
// halving the interval between the fastest window without loss and the
// slowest with.
void MeasureCapacityOf(Context& context, int actors) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const Options& options = context.options;
  const DatagramSet stream = MakeDatagramSet(actors, true, 64, 300000);
  double rate = actors == 1 ? 4000 : 2000;
  double good = 0;
  double bad = std::numeric_limits<double>::infinity();
  double best = 0;
  bool senderBound = false;
  std::string windows;
  int doublings = 0;
  for (int trial = 0; trial < options.trials;) {
    Progress(Format("overload: %d-actor LZ4 at %.0f datagrams/s for %.0f s", actors, rate, options.seconds));
    const Window window = RunWindow(plugin, sender, stream, rate, options.seconds);
    if (!windows.empty()) windows += "; ";
    windows += Format("%.0f/s: %s", window.achieved,
                      window.lost == 0 ? "none lost" : Format("%lld lost", window.lost).c_str());
    if (window.lost == 0) {
      good = std::max(good, rate);
      best = std::max(best, window.achieved);
      if (window.achieved < kSenderShortfall * window.asked) {
        senderBound = true;
        break;
      }
    } else {
      bad = std::min(bad, rate);
    }
    if (std::isinf(bad)) {
      if (++doublings > kMostDoublings) break;
      rate *= 2;
      continue;
    }
    ++trial;
    if (good == 0) {
      rate /= 2;
    } else {
      rate = (good + bad) / 2;
    }
  }
  PrintResult("overload",
              Format("capacity: highest %d-actor LZ4 rate with none lost over %.0f s", actors, options.seconds),
              best == 0 ? std::string("none")
                        : Format("%.0f datagrams/s%s", best, senderBound ? " (as fast as the sender went)" : ""),
              "report", "-");
  PrintResult("overload", Format("capacity windows, %d-actor LZ4 (rate reached: datagrams lost)", actors), windows, "-",
              "-");
}

}  // namespace

bool MeasureOverload(Context& context) {
  if (UdpReceiveDrops(kStreamPort) < 0) {
    PrintResult("overload", "capacity", "no count of dropped datagrams on this system (/proc/net/udp)", "report", "-");
  } else {
    if (!EnsureDevices(*context.plugin, *context.sender)) return false;
    std::vector<cPluginDeviceBase*> devices;
    if (!StartTenDevices(*context.plugin, devices)) return false;
    MeasureCapacityOf(context, 1);
    MeasureCapacityOf(context, 5);
    context.plugin->StopAllDevices();
  }
  return MeasureLatencyAt(context, kLatencyRate, "overload");
}

}  // namespace handcast::bench::measure
