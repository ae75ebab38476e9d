// handcast-measure's smoothing measurement: a 30 frames/s stream of the
// synthetic fist, its timestamps at real time as Rokoko Studio sends them,
// into the first device at 120 samples per second, once with "Smoothing"
// Off and once with "Interpolate": the largest angle any joint turns from
// one sample to the next (the steps a recording shows), and the latency
// from a datagram leaving the sender to the first host frame that has
// reached its pose: that shows it, or lies beyond it on the way to the next
// (interpolated samples pass a frame's pose on the way, and may never show it
// exactly).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "plugin/collection_loop.h"
#include "plugin/glove_device_base.h"
#include "tools/scene/synthetic_scene.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

constexpr double kFps = 30;
constexpr double kDegreesPerRadian = 57.29577951308232;
// The first second of each run is left out of the step: the device moves
// from whatever it held before to the new stream.
constexpr double kSettleSeconds = 1;

// The angle between two rotations given as W, X, Y, Z channels, in radians,
// from the chord between them (acos of the dot product loses small angles).
double Angle(const float* a, const float* b) {
  double na = 0, nb = 0, dot = 0;
  for (int c = 0; c < 4; ++c) {
    na += static_cast<double>(a[c]) * a[c];
    nb += static_cast<double>(b[c]) * b[c];
    dot += static_cast<double>(a[c]) * b[c];
  }
  if (na == 0 || nb == 0) return 0;
  const double sign = dot < 0 ? -1 : 1;
  double chord = 0;
  for (int c = 0; c < 4; ++c) {
    const double d = a[c] / std::sqrt(na) - sign * b[c] / std::sqrt(nb);
    chord += d * d;
  }
  return 4 * std::asin(std::min(1.0, std::sqrt(chord) / 2));
}

// The shortest-arc interpolation of two W, X, Y, Z rotations at `u`.
void Slerp(const float* a, const float* b, double u, double* out) {
  double dot = 0;
  for (int c = 0; c < 4; ++c) dot += static_cast<double>(a[c]) * b[c];
  const double sign = dot < 0 ? -1 : 1;
  const double theta = Angle(a, b) / 2;
  for (int c = 0; c < 4; ++c) {
    out[c] =
        theta < 1e-12 ? a[c] : (std::sin((1 - u) * theta) * a[c] + sign * std::sin(u * theta) * b[c]) / std::sin(theta);
  }
}

// Where `channels` lies along the poses of the stream, in frames: k + u when
// every joint is within 1e-3 rad of the shortest arc from pose k to pose
// k + 1 at u, looked for from pose `from` on; -1 when on no such arc.
double PathPosition(const float* channels, const std::vector<ChannelValues>& poses, std::size_t from) {
  for (std::size_t k = from; k + 1 < poses.size() && k < from + 8; ++k) {
    const float* a = poses[k].data();
    const float* b = poses[k + 1].data();
    int moving = 0;
    double most = 0;
    for (int j = 0; j < kGloveChannels / 4; ++j) {
      const double angle = Angle(a + 4 * j, b + 4 * j);
      if (angle > most) {
        most = angle;
        moving = j;
      }
    }
    const double u = most < 1e-9 ? 0 : Angle(a + 4 * moving, channels + 4 * moving) / most;
    if (u > 1 + 1e-3) continue;
    bool onArc = true;
    for (int j = 0; j < kGloveChannels / 4 && onArc; ++j) {
      double expected[4];
      Slerp(a + 4 * j, b + 4 * j, std::min(u, 1.0), expected);
      const float got[4] = {static_cast<float>(expected[0]), static_cast<float>(expected[1]),
                            static_cast<float>(expected[2]), static_cast<float>(expected[3])};
      onArc = Angle(got, channels + 4 * j) < 1e-3;
    }
    if (onArc) return static_cast<double>(k) + std::min(u, 1.0);
  }
  return -1;
}

struct Run {
  double largestStepDegrees = 0;
  std::vector<double> steps;  // per sample, the largest of its joints' steps
  // The time between the two samples of the largest step, and the longest
  // between any two: no interpolation can step less than the stream moves
  // in the longest gap the device's pacing leaves.
  double gapAtLargestMs = 0;
  double largestGapMs = 0;
  std::vector<double> latencies;
  long long sent = 0;
  long long samples = 0;
};

bool RunStream(Context& context, bool interpolate, int first, Run& run) {
  LoadedPlugin& plugin = *context.plugin;
  const int count = static_cast<int>(context.options.seconds * kFps);
  scene::SceneOptions options;
  options.fps = kFps;
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<ChannelValues> poses;
  for (int k = first; k < first + count; ++k) {
    const std::string text = scene::MakeSceneFrame(options, k, k / kFps);
    datagrams.emplace_back(text.begin(), text.end());
    ChannelValues values;
    if (!LeftHandChannels(text, values)) return false;
    poses.push_back(values);
  }

  plugin.StopAllDevices();
  cPluginDeviceBase* device = plugin.StartDevice(0, kDeviceRate);
  if (device == nullptr) return false;
  device->HostSetProperty(VaviVaduzPluginDevices::GloveDeviceBase::kSmoothingPropName,
                          interpolate ? "Interpolate" : "Off");
  if (!device->WaitForCommittedFrames(device->CommittedFrameCount() + 3, 5000)) return false;
  const double offset = plugin.ClockOffsetMs();

  PacedSender paced;
  paced.Start(&datagrams, kFps, count / kFps + 2, false, true);
  std::vector<AnalogSystem::FrameRecord> records(AnalogSystem::kFrameRingSize);
  std::vector<float> values(static_cast<std::size_t>(AnalogSystem::kFrameRingSize) * kGloveChannels);
  std::vector<float> previous;
  long long previousCommit = -1;
  double previousHostMs = 0;
  long long after = device->CommittedFrameCount();
  // Host time and path position of every sample.
  std::vector<std::pair<double, double>> positions;
  std::size_t cursor = 0;
  double firstHostMs = -1;
  const double end = SteadyNowMs() + (count / kFps + 3) * 1000;
  while (SteadyNowMs() < end && (positions.empty() || positions.back().second < count - 1)) {
    const int n =
        device->CopyCommittedFrames(after, records.data(), values.data(), kGloveChannels, AnalogSystem::kFrameRingSize);
    for (int i = 0; i < n; ++i) {
      const AnalogSystem::FrameRecord& record = records[static_cast<std::size_t>(i)];
      const float* channels = values.data() + static_cast<std::size_t>(i) * kGloveChannels;
      after = record.commitNumber;
      ++run.samples;
      if (firstHostMs < 0) firstHostMs = record.hostTimeMs;
      if (!previous.empty() && record.commitNumber == previousCommit + 1 &&
          record.hostTimeMs - firstHostMs > kSettleSeconds * 1000) {
        double sampleStep = 0;
        for (int j = 0; j < kGloveChannels / 4; ++j) {
          const double step = Angle(previous.data() + 4 * j, channels + 4 * j) * kDegreesPerRadian;
          sampleStep = std::max(sampleStep, step);
          if (step > run.largestStepDegrees) {
            run.largestStepDegrees = step;
            run.gapAtLargestMs = record.hostTimeMs - previousHostMs;
          }
        }
        run.steps.push_back(sampleStep);
        run.largestGapMs = std::max(run.largestGapMs, record.hostTimeMs - previousHostMs);
      }
      previous.assign(channels, channels + kGloveChannels);
      previousHostMs = record.hostTimeMs;
      previousCommit = record.commitNumber;
      const double position = PathPosition(channels, poses, cursor);
      if (position >= 0) {
        cursor = static_cast<std::size_t>(position);
        positions.emplace_back(record.hostTimeMs, position);
      }
    }
    SleepMs(20);
  }
  paced.Stop();
  const PacedSender::Report sent = paced.Join();
  plugin.StopDevice(0);
  run.sent = sent.sent;
  for (std::size_t k = 0; k < sent.sendMs.size() && k < poses.size(); ++k) {
    const double sendHostMs = sent.sendMs[k] + offset;
    double reached = std::numeric_limits<double>::infinity();
    for (const auto& [at, position] : positions) {
      // A hundredth of a frame short counts as there.
      if (at >= sendHostMs && position >= static_cast<double>(k) - 0.01) {
        reached = at;
        break;
      }
    }
    run.latencies.push_back(reached - sendHostMs);
  }
  return sent.failed == 0 && sent.sent >= count;
}

}  // namespace

bool MeasureSmoothing(Context& context) {
  Progress(Format("smoothing: a %.0f frames/s stream for %.0f s into the first device at %.0f/s, Off then Interpolate",
                  kFps, context.options.seconds, kDeviceRate));
  if (!EnsureDevices(*context.plugin, *context.sender)) return false;
  Run off;
  Run interpolated;
  // Poses far from any sent before, a run of its own each.
  if (!RunStream(context, false, 300000, off) || !RunStream(context, true, 400000, interpolated)) return false;
  const auto latency = [](const Run& run) {
    return Format("median %.2f ms, 99th percentile %.2f ms (%lld datagrams)", Percentile(run.latencies, 0.5),
                  Percentile(run.latencies, 0.99), run.sent);
  };
  PrintResult("smoothing", "latency at 30/s with Smoothing Off, datagram sent to a frame that reached its pose",
              latency(off), "report", "-");
  PrintResult("smoothing", "the same with Smoothing Interpolate", latency(interpolated), "report", "-");
  PrintResult("smoothing", "largest angle step between consecutive samples at 120/s, Off",
              Format("%.3f deg (%lld samples; 99th percentile %.3f deg)", off.largestStepDegrees, off.samples,
                     Percentile(off.steps, 0.99)),
              "report", "-");
  const double ratio = off.largestStepDegrees > 0 ? interpolated.largestStepDegrees / off.largestStepDegrees : 0;
  PrintResult("smoothing", "the same with Interpolate, and its ratio to Off",
              Format("%.3f deg (%lld samples; 99th percentile %.3f deg): %.2f of Off; %.2f ms between its two "
                     "samples, the longest gap %.2f ms (%.2f of the stream's interval)",
                     interpolated.largestStepDegrees, interpolated.samples, Percentile(interpolated.steps, 0.99), ratio,
                     interpolated.gapAtLargestMs, interpolated.largestGapMs, interpolated.largestGapMs * kFps / 1000),
              "<= 0.30 of Off", ratio > 0 && ratio <= 0.3 ? "yes" : "NO");
  return true;
}

}  // namespace handcast::bench::measure
