// handcast-measure's latency measurement: from a datagram leaving the sender
// to its rotations (or a later datagram's) standing in the device's newest
// host frame.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "frame/frame_decoder.h"
#include "plugin/collection_loop.h"
#include "pose/finger_rotation.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

constexpr double kLatencySlackMs = 1.0;

}  // namespace

bool MeasureLatency(Context& context) { return MeasureLatencyAt(context, kStreamRate, "latency"); }

bool MeasureLatencyAt(Context& context, double streamRate, const char* measurement) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const Options& options = context.options;
  Progress(Format("%s: %d one-actor datagrams at %.0f/s, the device at %.0f/s", measurement, options.latencyDatagrams,
                  streamRate, kDeviceRate));
  if (!EnsureDevices(plugin, sender)) return false;
  // Frames far from any sent before, so that no earlier state of the table
  // can match.
  constexpr int kFirstFrame = 100000;
  const DatagramSet stream = MakeDatagramSet(1, false, options.latencyDatagrams, kFirstFrame);
  std::unordered_map<std::string, int> datagramOf;
  int ambiguous = 0;
  for (int k = 0; k < options.latencyDatagrams; ++k) {
    ChannelValues values;
    if (!LeftHandChannels(stream.texts[static_cast<std::size_t>(k)], values)) return false;
    auto inserted = datagramOf.emplace(ChannelKey(values.data()), k);
    if (!inserted.second) {
      inserted.first->second = -1;
      ++ambiguous;
    }
  }

  plugin.StopAllDevices();
  cPluginDeviceBase* device = plugin.StartDevice(0, kDeviceRate);
  if (device == nullptr || !device->WaitForCommittedFrames(device->CommittedFrameCount() + 3, 5000)) return false;
  const double offset = plugin.ClockOffsetMs();

  PacedSender paced;
  paced.Start(&stream.datagrams, streamRate, options.latencyDatagrams / streamRate + 5, false, true);
  const double end = SteadyNowMs() + (options.latencyDatagrams / streamRate + 6) * 1000;
  // Per datagram, the host times of the frames that carried its rotations.
  std::vector<std::vector<double>> shownAt(static_cast<std::size_t>(options.latencyDatagrams));
  long long after = device->CommittedFrameCount();
  long long missed = 0;
  std::vector<AnalogSystem::FrameRecord> records(AnalogSystem::kFrameRingSize);
  std::vector<float> values(static_cast<std::size_t>(AnalogSystem::kFrameRingSize) * kGloveChannels);
  bool sending = true;
  double stopAt = end;
  while (SteadyNowMs() < stopAt) {
    const int n =
        device->CopyCommittedFrames(after, records.data(), values.data(), kGloveChannels, AnalogSystem::kFrameRingSize);
    for (int i = 0; i < n; ++i) {
      if (records[static_cast<std::size_t>(i)].commitNumber != after + 1) {
        missed += records[static_cast<std::size_t>(i)].commitNumber - after - 1;
      }
      after = records[static_cast<std::size_t>(i)].commitNumber;
      auto found = datagramOf.find(ChannelKey(values.data() + static_cast<std::size_t>(i) * kGloveChannels));
      if (found != datagramOf.end() && found->second >= 0) {
        shownAt[static_cast<std::size_t>(found->second)].push_back(records[static_cast<std::size_t>(i)].hostTimeMs);
      }
    }
    // The last datagram needs a frame after it; then stop.
    if (sending && !shownAt.back().empty()) {
      sending = false;
      stopAt = SteadyNowMs() + 100;
    }
    SleepMs(20);
  }
  paced.Stop();
  const PacedSender::Report sent = paced.Join();
  plugin.StopDevice(0);

  // A datagram has arrived when the newest frame shows its rotations or those
  // of a later datagram: one overtaken by the next before any frame took it
  // (the stream can be as fast as the device) arrives with that next one.
  std::vector<std::pair<double, int>> frames;  // host time, datagram shown
  for (std::size_t k = 0; k < shownAt.size(); ++k) {
    for (double shown : shownAt[k]) frames.emplace_back(shown, static_cast<int>(k));
  }
  std::sort(frames.begin(), frames.end());
  std::vector<double> latencies;
  int overtaken = 0;
  int never = 0;
  for (std::size_t k = 0; k < sent.sendMs.size() && k < shownAt.size(); ++k) {
    const double sendHostMs = sent.sendMs[k] + offset;
    auto first = std::find_if(frames.begin(), frames.end(), [&](const std::pair<double, int>& frame) {
      return frame.first >= sendHostMs && frame.second >= static_cast<int>(k);
    });
    if (first == frames.end()) {
      ++never;
      latencies.push_back(std::numeric_limits<double>::infinity());
      continue;
    }
    if (first->second != static_cast<int>(k)) ++overtaken;
    latencies.push_back(first->first - sendHostMs);
  }
  const double period = 1000 / kDeviceRate;
  const double goal = period + kLatencySlackMs;
  const double p50 = Percentile(latencies, 0.5);
  const double p99 = Percentile(latencies, 0.99);
  PrintResult(measurement,
              Format("latency at %.0f/s, datagram sent to its rotations in the newest frame (%lld datagrams): median",
                     streamRate, sent.sent),
              Format("%.2f ms", p50), "report", "-");
  PrintResult(measurement, Format("latency at %.0f/s: 99th percentile", streamRate),
              Format("%.2f ms (%d datagrams overtaken by the next, %d never shown, %d ambiguous, %lld frames unread; "
                     "clocks %.3f ms apart)",
                     p99, overtaken, never, ambiguous, missed, offset),
              Format("< %.2f ms (period + 1 ms)", goal), p99 < goal ? "yes" : "NO");
  return sent.failed == 0 && sent.sent >= options.latencyDatagrams;
}

}  // namespace handcast::bench::measure
