// The helpers that several measurements of handcast-measure share.
#include "bench/measurements.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bench/figures.h"
#include "frame/frame_decoder.h"
#include "platform/process_time.h"
#include "plugin/collection_loop.h"
#include "pose/finger_rotation.h"

namespace handcast::bench::measure {

using AnalogSystem::cPluginDeviceBase;

namespace {

long long wineserverPid = 0;

// A failed read comes back negative and counts as 0 here, so it cannot lower the total it is added
// to.
double ServerCpuSeconds() { return wineserverPid > 0 ? std::max(0.0, OtherProcessCpuSeconds(wineserverPid)) : 0; }

long long CommittedFrames(const std::vector<cPluginDeviceBase*>& devices) {
  long long total = 0;
  for (cPluginDeviceBase* device : devices) total += device->CommittedFrameCount();
  return total;
}

}  // namespace

// The key is the raw bytes of the values (240 with 4-byte floats), the length given so that zero
// bytes inside do not end it. Keys match only when the values are bit for bit the same: 0.0 and
// -0.0 give different keys. `values` must point to at least kGloveChannels floats.
std::string ChannelKey(const float* values) {
  return std::string(reinterpret_cast<const char*>(values), sizeof(float) * kGloveChannels);
}

// `values` is written only on success; on false it keeps what it held.
bool LeftHandChannels(const std::string& text, ChannelValues& values) {
  RokokoFrame frame;
  if (!DecodeFrame(text, frame) || frame.actors.empty()) return false;
  std::vector<FingerJointRotation> rotations(kFingerJointCount);
  CopyRawFingerRotations(frame.actors[0], kHandSideLeft, rotations);
  // Each joint is numbered by its position after the copy, before the conversion and the channel
  // fill receive the joints.
  for (int k = 0; k < kFingerJointCount; ++k) rotations[static_cast<std::size_t>(k)].index = k;
  ConvertHandToLocalRotations(rotations, frame.actors[0], kHandSideLeft, LogSink());
  HandData hand;
  hand.deviceId = 1;
  hand.joints = rotations;
  float channels[kGloveChannels];
  VaviVaduzPluginDevices::ExampleDevice::FillChannelValues(hand, channels);
  std::copy(std::begin(channels), std::end(channels), values.begin());
  return true;
}

void Progress(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

// The clock is read only after a whole pass over the set, so a block runs past `seconds` by up to
// one pass; the rates use the time really taken. `seconds` must be positive and the set not empty,
// as the figures divide by the count and the times. 2000 datagrams in 0.5 CPU seconds give 0.25 ms
// each and 4000 per CPU second.
PipelineBlock RunPipelineBlock(PipelineHub& hub, const DatagramSet& set, double seconds) {
  const double cpuStart = handcast::platform::ProcessCpuSeconds();
  const double start = SteadyNowMs();
  const double end = start + seconds * 1000;
  long long count = 0;
  double now = start;
  while (now < end) {
    for (const std::vector<std::uint8_t>& datagram : set.datagrams) hub.Process(datagram);
    count += static_cast<long long>(set.datagrams.size());
    now = SteadyNowMs();
  }
  double cpu = handcast::platform::ProcessCpuSeconds() - cpuStart;
  const double wall = (now - start) / 1000;
  // A block too short for the CPU clock to advance falls back on wall time, which keeps the
  // divisions below from dividing by zero.
  if (cpu <= 0) cpu = wall;
  PipelineBlock block;
  block.cpuMsPerDatagram = cpu * 1000 / static_cast<double>(count);
  block.perCpuSecond = static_cast<double>(count) / cpu;
  block.perWallSecond = static_cast<double>(count) / wall;
  return block;
}

bool EnsureDevices(LoadedPlugin& plugin, LoopbackSender& sender) {
  if (plugin.Manager().FactoryCount() >= kDevices) return true;
  // Five actors of plain JSON (67 KB) do not fit a UDP datagram.
  const DatagramSet five = MakeDatagramSet(kActorsForDevices, true, 1);
  if (!sender.Send(five.datagrams[0])) {
    Progress("the first datagram could not be sent");
    return false;
  }
  // Sending returns before the plug-in has handled the datagram, so the factories are counted only
  // once the marker has come through behind it.
  if (!plugin.Settle(sender)) {
    Progress("the plug-in did not log the marker sent after the first datagram");
    return false;
  }
  if (plugin.Manager().FactoryCount() < kDevices) {
    Progress(Format("the plug-in handed over %d devices for a 5-actor frame", plugin.Manager().FactoryCount()));
    return false;
  }
  return true;
}

// On false, `started` holds the devices that did start, and they are left capturing.
bool StartTenDevices(LoadedPlugin& plugin, std::vector<cPluginDeviceBase*>& started) {
  started.clear();
  for (int i = 0; i < kDevices; ++i) {
    cPluginDeviceBase* device = plugin.StartDevice(i, kDeviceRate);
    if (device == nullptr) return false;
    started.push_back(device);
  }
  // The waiting begins once all devices run, so each is checked under the full load. The target
  // builds on the current count, since a restarted device may already have frames: from 40 it
  // waits for 43.
  for (cPluginDeviceBase* device : started) {
    if (!device->WaitForCommittedFrames(device->CommittedFrameCount() + 3, 5000)) return false;
  }
  return true;
}

void SetWineserverPid(long long pid) { wineserverPid = pid; }

bool CountsWineserver() { return wineserverPid > 0; }

std::string ServerText(const CpuWindow& window) {
  return wineserverPid > 0 ? Format(", of which the wineserver %.2f%%", window.serverPercent) : std::string();
}

// Process CPU is read last before the sleep and first after it, which keeps the cost of reading
// the other counters out of the figure.
CpuWindow MeasureCpu(const std::vector<cPluginDeviceBase*>& devices, const PacedSender* sender, double seconds) {
  const long long framesStart = CommittedFrames(devices);
  const double senderStart = sender != nullptr ? sender->CpuSeconds() : 0;
  const double serverStart = ServerCpuSeconds();
  const double cpuStart = handcast::platform::ProcessCpuSeconds();
  const double start = SteadyNowMs();
  SleepMs(seconds * 1000);
  const double cpu = handcast::platform::ProcessCpuSeconds() - cpuStart;
  const double server = ServerCpuSeconds() - serverStart;
  // A sleep can overshoot, so the shares are taken of the measured time, not of `seconds`.
  const double wall = (SteadyNowMs() - start) / 1000;
  const double senderCpu = sender != nullptr ? sender->CpuSeconds() - senderStart : 0;
  const long long frames = CommittedFrames(devices) - framesStart;
  CpuWindow window;
  // With 0.30 s of process CPU and 0.05 s of wineserver over 10 s this gives 3.5%. The sender's
  // thread belongs to this process, so its share is still inside this figure.
  window.percent = (cpu + server) / wall * 100;
  window.serverPercent = server / wall * 100;
  window.senderPercent = senderCpu / wall * 100;
  // 12000 frames from ten devices in 10 s make 120 per device.
  window.framesPerDevice =
      devices.empty() ? 0 : static_cast<double>(frames) / wall / static_cast<double>(devices.size());
  return window;
}

BareWakers::BareWakers(int threads, double periodMs) {
  // Nanoseconds keep the fraction of a period: 1000 / 120 ms becomes 8333333 ns, where whole
  // milliseconds would make it 8.
  const auto period =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(periodMs));
  for (int i = 0; i < threads; ++i) {
    waiters.emplace_back([this, period] {
      std::mutex mutex;
      std::condition_variable woken;
      while (running.load()) {
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing notifies this condition variable, so the wait ends by its timeout; the predicate
        // sends spurious wake-ups back to waiting.
        woken.wait_for(lock, period, [this] { return !running.load(); });
      }
    });
  }
}

// The threads see the flag when their current wait runs out, so joining takes up to about one
// period. They use `running` through this object and must end before it goes.
BareWakers::~BareWakers() {
  running.store(false);
  for (std::thread& waiter : waiters) waiter.join();
}

}  // namespace handcast::bench::measure
