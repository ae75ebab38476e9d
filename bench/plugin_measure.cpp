// handcast-measure: what the plug-in costs the process it shares with the
// host, measured on the whole process. It builds with every toolchain, so
// that the figures that depend on the system (library search, sleeps,
// sockets) are taken under Wine as well as on Linux.
//
// Items, each printed as tab-separated RESULT lines (item, figure, measured,
// goal, verdict; "-" for a figure reported without a goal):
//   library   (issue item 2) the datagram pipeline of a hub of this program
//             while no lz4 library can be found, against the same pipeline
//             with the library loaded, in paired one-second blocks;
//   idle      (3) CPU time of the whole process per second of wall time, ten
//             devices capturing at 120 samples per second, without a stream
//             (also as a ratio to the idle floor: ten bare threads waking at
//             the same rate, in alternating windows) and with a 100 Hz
//             one-actor stream; for scale, what the parser alone at the
//             stream's pace costs;
//   pacing    (4) frames per second and gaps between frames of one device at
//             60, 120 and 240 samples per second, from the host's stamps,
//             timing log lines per minute at 120, and for scale the pacing
//             rule alone on the platform's wait;
//   latency   (5) from a datagram leaving the sender to its rotations (or a
//             later datagram's) standing in the device's newest host frame;
//   desk      (7, only when asked for) the CPU of a running handcast-host
//             (--desk-pid) against the idle floor of ten bare thread
//             wake-ups every 8 ms, measured over the same windows;
//   capacity  (6) the highest rate of 5-actor LZ4 datagrams that the plug-in
//             takes with none lost over one window (the kernel's count of
//             datagrams dropped for a full receive buffer), as a fraction of
//             what the pipeline alone sustains, measured around the window;
//   adversarial (4) a real 60 frames/s stream's poses per second while a
//             second sender floods the plug-in with admitted adversarial
//             datagrams (bench/adversarial_measure.h).
// Items 3 to 6 load the built plug-in library like the host loads it, its hub
// on UDP port 14043, with a paced sender on loopback in this process.
// Progress goes to standard error. The exit code is 0 when every measurement
// ran, whether or not it met its goal, and 1 when one could not be made.
//
//   handcast-measure [--seconds S] [--only ITEM,ITEM...] [--trials N]
//                    [--latency-datagrams N] [--wineserver-pid PID]
//                    [--desk-pid PID [--desk-label TEXT] [--desk-goal RATIO]]
//
// Under Wine, --wineserver-pid names the wineserver of this program's
// prefix: its CPU is counted beside the process's in the CPU figures.
//
// Thread contract: the main thread drives everything; senders, the parser
// and the bare wake-up threads run on threads of their own.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/adversarial_measure.h"
#include "bench/bench_datagrams.h"
#include "bench/figures.h"
#include "bench/json_parse.h"
#include "bench/measure_support.h"
#include "frame/frame_decoder.h"
#include "platform/process_time.h"
#include "platform/timer_resolution.h"
#include "platform/wait_event.h"
#include "plugin/collection_loop.h"
#include "pose/finger_rotation.h"
#include "stream/lz4_decompressor.h"

namespace {

using namespace handcast::bench;
using AnalogSystem::cPluginDeviceBase;

constexpr const char* kProgram = "handcast-measure";
constexpr const char* kAllItems[] = {"library", "idle", "pacing", "latency", "capacity", "desk", kAdversarialItem};
// Items run when --only is not given: the desk item needs a process to
// measure.
constexpr const char* kDefaultItems[] = {"library", "idle", "pacing", "latency", "capacity", kAdversarialItem};

constexpr int kDevices = 10;
constexpr int kActorsForDevices = 5;
constexpr double kDeviceRate = 120;
constexpr double kStreamRate = 100;
constexpr double kIdleGoalPercent = 1.0;
constexpr double kIdleFloorGoal = 1.3;
constexpr double kDeskFloorGoal = 1.5;
constexpr int kFloorPairs = 4;
constexpr double kStreamGoalPercent = 5.0;
constexpr double kNoLibraryGoal = 1.05;
constexpr double kCapacityGoal = 0.8;
constexpr double kLatencySlackMs = 1.0;

struct Options {
  double seconds = 10;
  std::vector<std::string> items{std::begin(kDefaultItems), std::end(kDefaultItems)};
  int trials = 6;
  int latencyDatagrams = 1200;
  // Under Wine: the wineserver serving this program, counted beside it.
  long long wineserverPid = 0;
  // For the desk item: the handcast-host process to measure, and what it runs.
  long long deskPid = 0;
  std::string deskLabel = "handcast-host";
  double deskGoal = kDeskFloorGoal;  // 0: reported without a goal

  bool Wants(const std::string& item) const {
    return std::find(items.begin(), items.end(), item) != items.end();
  }
};

void Progress(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

// ---- In this process, without the plug-in library ----

// Running `set` through the hub, as many times as fit in `seconds` of wall
// time: CPU milliseconds per datagram, and datagrams per CPU and per wall
// second. CPU time leaves out the moments this thread was not running, which
// on a busy machine are most of the noise; the process's other threads idle
// meanwhile, so its CPU time is this thread's.
struct PipelineBlock {
  double cpuMsPerDatagram = 0;
  double perCpuSecond = 0;
  double perWallSecond = 0;
};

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
  if (cpu <= 0) cpu = wall;
  PipelineBlock block;
  block.cpuMsPerDatagram = cpu * 1000 / static_cast<double>(count);
  block.perCpuSecond = static_cast<double>(count) / cpu;
  block.perWallSecond = static_cast<double>(count) / wall;
  return block;
}

double PipelineBlockMs(PipelineHub& hub, const DatagramSet& set, double seconds) {
  return RunPipelineBlock(hub, set, seconds).cpuMsPerDatagram;
}

bool MeasureLibrarySearch(PipelineHub& hub) {
  Progress("library: the pipeline without an lz4 library against the same pipeline with it");
  const DatagramSet set = MakeDatagramSet(1, false, 32);
  if (!UseLz4Library()) {
    PrintResult("2", "pipeline without lz4 library / with it", "the lz4 library beside the program cannot be loaded",
                "<= 1.05", "NO");
    return false;
  }
  hub.Prime(set);
  PipelineBlockMs(hub, set, 0.5);
  // Each state runs in blocks of one second, the pause between searches, so
  // that a block without the library holds the one search a second that the
  // shipped code makes (its first call after the state is set up searches).
  // Blocks come in adjacent pairs, in alternating order, and the figure is the
  // median of the pairs' ratios, so that a change in the machine's load
  // between pairs does not enter it.
  constexpr int kPairs = 10;
  std::vector<double> loaded, absent, ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    double withLibrary = 0, without = 0;
    for (int half = 0; half < 2; ++half) {
      if ((pair + half) % 2 == 0) {
        UseLz4Library();
        withLibrary = PipelineBlockMs(hub, set, 1.0);
      } else {
        UseNoLz4Library();
        without = PipelineBlockMs(hub, set, 1.0);
      }
    }
    loaded.push_back(withLibrary);
    absent.push_back(without);
    ratios.push_back(without / withLibrary);
  }
  UseNoLz4LibrarySearchingEveryCall();
  const double everyCall = PipelineBlockMs(hub, set, 1.0);
  // One whole failed search, for scale.
  constexpr int kSearches = 20;
  const double searchStart = SteadyNowMs();
  for (int i = 0; i < kSearches; ++i) LZ4Decompressor::EnsureLoaded();
  const double searchMs = (SteadyNowMs() - searchStart) / kSearches;
  const std::size_t candidates = LZ4Decompressor::Candidates().size();
  LZ4Decompressor::ResetForTesting();

  const double withLibrary = Median(loaded);
  const double without = Median(absent);
  const double ratio = Median(ratios);
  PrintResult("2", "pipeline without lz4 library / with it, 1 actor plain (search at most once a second)",
              Format("%.3f (median of %d paired 1-s blocks; %.1f us vs %.1f us per datagram)", ratio, kPairs,
                     without * 1000, withLibrary * 1000),
              "<= 1.05", ratio <= kNoLibraryGoal ? "yes" : "NO");
  PrintResult("2", "for scale: searching on every datagram, as before the pacing",
              Format("%.2f (+%.1f us per datagram; one search of %d candidates takes %.3f ms)",
                     everyCall / withLibrary, (everyCall - withLibrary) * 1000, static_cast<int>(candidates),
                     searchMs),
              "-", "-");
  return true;
}

// ---- With the plug-in library loaded ----

// The ten devices of a 5-actor stream, handed over by the plug-in.
bool EnsureDevices(LoadedPlugin& plugin, LoopbackSender& sender) {
  if (plugin.Manager().FactoryCount() >= kDevices) return true;
  // Five actors of plain JSON (67 KB) do not fit a UDP datagram.
  const DatagramSet five = MakeDatagramSet(kActorsForDevices, true, 1);
  if (!sender.Send(five.datagrams[0])) {
    Progress("the first datagram could not be sent");
    return false;
  }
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

bool StartTenDevices(LoadedPlugin& plugin, std::vector<cPluginDeviceBase*>& started) {
  started.clear();
  for (int i = 0; i < kDevices; ++i) {
    cPluginDeviceBase* device = plugin.StartDevice(i, kDeviceRate);
    if (device == nullptr) return false;
    started.push_back(device);
  }
  for (cPluginDeviceBase* device : started) {
    if (!device->WaitForCommittedFrames(device->CommittedFrameCount() + 3, 5000)) return false;
  }
  return true;
}

long long CommittedFrames(const std::vector<cPluginDeviceBase*>& devices) {
  long long total = 0;
  for (cPluginDeviceBase* device : devices) total += device->CommittedFrameCount();
  return total;
}

// Set from --wineserver-pid: under Wine, part of every system call that
// waits or wakes is the wineserver's work, in a process of its own.
long long wineserverPid = 0;

struct CpuWindow {
  double percent = 0;          // of one core: the whole process, and under Wine its wineserver
  double serverPercent = 0;    // of which the wineserver's
  double senderPercent = 0;    // of which the thread playing Rokoko Studio
  double framesPerDevice = 0;  // per second
};

double ServerCpuSeconds() { return wineserverPid > 0 ? std::max(0.0, OtherProcessCpuSeconds(wineserverPid)) : 0; }

std::string ServerText(const CpuWindow& window) {
  return wineserverPid > 0 ? Format(", of which the wineserver %.2f%%", window.serverPercent) : std::string();
}

// CPU of the process (with its wineserver) over `seconds` of wall time,
// while `devices` capture and `sender` (if any) sends.
CpuWindow MeasureCpu(const std::vector<cPluginDeviceBase*>& devices, const PacedSender* sender, double seconds) {
  const long long framesStart = CommittedFrames(devices);
  const double senderStart = sender != nullptr ? sender->CpuSeconds() : 0;
  const double serverStart = ServerCpuSeconds();
  const double cpuStart = handcast::platform::ProcessCpuSeconds();
  const double start = SteadyNowMs();
  SleepMs(seconds * 1000);
  const double cpu = handcast::platform::ProcessCpuSeconds() - cpuStart;
  const double server = ServerCpuSeconds() - serverStart;
  const double wall = (SteadyNowMs() - start) / 1000;
  const double senderCpu = sender != nullptr ? sender->CpuSeconds() - senderStart : 0;
  const long long frames = CommittedFrames(devices) - framesStart;
  CpuWindow window;
  window.percent = (cpu + server) / wall * 100;
  window.serverPercent = server / wall * 100;
  window.senderPercent = senderCpu / wall * 100;
  window.framesPerDevice = devices.empty() ? 0 : static_cast<double>(frames) / wall / static_cast<double>(devices.size());
  return window;
}

// Threads that do nothing but wake once per period, each on a condition
// variable of its own as a collection loop waits: beside the devices, what
// they add is what the system's thread wake-ups cost at the devices' rate.
class BareWakers {
 public:
  BareWakers(int threads, double periodMs) {
    const auto period =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(periodMs));
    for (int i = 0; i < threads; ++i) {
      waiters.emplace_back([this, period] {
        std::mutex mutex;
        std::condition_variable woken;
        while (running.load()) {
          std::unique_lock<std::mutex> lock(mutex);
          woken.wait_for(lock, period, [this] { return !running.load(); });
        }
      });
    }
  }
  ~BareWakers() {
    running.store(false);
    for (std::thread& waiter : waiters) waiter.join();
  }
  BareWakers(const BareWakers&) = delete;
  BareWakers& operator=(const BareWakers&) = delete;

 private:
  std::atomic<bool> running{true};
  std::vector<std::thread> waiters;
};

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

bool MeasureIdle(LoadedPlugin& plugin, LoopbackSender& sender, const Options& options) {
  Progress("idle: CPU time of the process with ten capturing devices");
  // The process CPU clock must see a known amount of work.
  const double spinCpu = handcast::platform::ProcessCpuSeconds();
  const double spinEnd = SteadyNowMs() + 300;
  volatile double sink = 0;
  while (SteadyNowMs() < spinEnd) sink = sink + 1;
  const double spun = handcast::platform::ProcessCpuSeconds() - spinCpu;
  PrintResult("3", "check: 0.300 s of spinning reads on the process CPU clock as", Format("%.3f s", spun), "-", "-");

  std::vector<cPluginDeviceBase*> devices;
  if (!EnsureDevices(plugin, sender)) {
    PrintResult("3", "CPU of the process, 10 devices at 120/s", "the devices were not handed over", "< 1%", "NO");
    return false;
  }
  if (!StartTenDevices(plugin, devices)) {
    PrintResult("3", "CPU of the process, 10 devices at 120/s", "devices did not start", "< 1%", "NO");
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
          PrintResult("3", "CPU of the process, 10 devices at 120/s", "devices did not start again", "< 1%", "NO");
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
  PrintResult("3",
              Format("CPU of the process per wall second, 10 devices at 120/s, no stream (%.0f s)", options.seconds),
              Format("%.2f%% of one core%s (%.1f frames/s per device)", quiet.percent, ServerText(quiet).c_str(),
                     quiet.framesPerDevice),
              Format("< %.0f%%", kIdleGoalPercent), quiet.percent < kIdleGoalPercent ? "yes" : "NO");
  PrintResult("3", "idle floor: 10 bare threads waking every 8 ms, the devices stopped",
              Format("%.2f%% of one core (%.2f to %.2f over %d windows of %.1f s; %.1f us a wake-up)%s",
                     Median(floorPercents), *lowFloor, *highFloor, kFloorPairs, windowSeconds,
                     Median(floorPercents) / 100 / (kDevices * 125.0) * 1e6,
                     wineserverPid > 0 ? Format(", of which the wineserver %.2f%%", floorServer).c_str() : ""),
              "-", "-");
  PrintResult("3", "CPU of the 10 capturing devices / the idle floor, measured in alternating windows",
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
  PrintResult("3",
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
  PrintResult("3", "for scale: the stream's cost above no stream / parse alone of the same text at 100 Hz",
              Format("%.2f (stream +%.2f%%, parse alone +%.2f%% of one core)", streamCost / parseCost, streamCost,
                     parseCost),
              "-", "-");
  plugin.StopAllDevices();
  return settled && sent.failed == 0;
}

int CountTimingLines(const cPluginDeviceBase* device, int from) {
  int count = 0;
  char text[512];
  for (int i = from; i < device->DeviceLogLineCount(); ++i) {
    if (device->CopyDeviceLogLine(i, text, sizeof(text), nullptr) >= 0 &&
        std::strncmp(text, "[Example Device] Device timing resolution off by", 48) == 0) {
      ++count;
      // A repeated line carries the count of those held back before it.
      if (const char* more = std::strstr(text, " (and ")) {
        int held = 0;
        for (const char* c = more + 6; (*c >= '0' && *c <= '9') || *c == ','; ++c) {
          if (*c != ',') held = held * 10 + (*c - '0');
        }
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

PacingFloor MeasurePacingFloor(double rate, double seconds) {
  using namespace VaviVaduzPluginDevices::ExampleDevice;
  handcast::platform::FineTimerResolution fineTimer;
  handcast::platform::WaitEvent never;
  const double period = SamplePeriodMsForRate(rate);
  double correction = 0;
  PacingFloor floor;
  long long iterations = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    const auto iterationStart = now;
    const std::int64_t sleepMs = SleepMilliseconds(period, correction);
    if (sleepMs > 0) never.Wait(static_cast<unsigned>(sleepMs));
    now = std::chrono::steady_clock::now();
    const double actual = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - iterationStart).count() / 1000000);
    correction = CorrectionForDeviation(actual - period);
    if (std::fabs(correction) > 1) ++floor.timingLines;
    ++iterations;
  }
  floor.framesPerSecond = iterations / std::chrono::duration<double>(now - start).count();
  return floor;
}

bool MeasurePacing(LoadedPlugin& plugin, LoopbackSender& sender, const Options& options) {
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
      const int n = device->CopyCommittedFrames(after, records, nullptr, 0, AnalogSystem::kFrameRingSize);
      for (int i = 0; i < n; ++i) {
        const AnalogSystem::FrameRecord& record = records[i];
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
      PrintResult("4", Format("one device at %.0f/s", rate), "no frames", "-", "NO");
      complete = false;
      continue;
    }
    const double period = 1000 / rate;
    const double fps = static_cast<double>(times.size() - 1) * 1000 / (times.back() - times.front());
    const double p99 = Percentile(gaps, 0.99);
    PrintResult("4", Format("one device at %.0f/s: frames per second over %.0f s", rate, options.seconds),
                Format("%.2f (%.3f x the rate; mean gap %.2f ms against the %.2f ms period)", fps, fps / rate,
                       1000 / fps, period),
                "report", "-");
    PrintResult("4", Format("one device at %.0f/s: 99th percentile gap / period", rate),
                Format("%.3f (p99 %.2f ms, median %.2f, max %.2f; %d timing log lines; %lld frames unread)",
                       p99 / period, p99, Median(gaps), *std::max_element(gaps.begin(), gaps.end()), timingLines,
                       missed),
                "report", "-");
    const PacingFloor floor = MeasurePacingFloor(rate, options.seconds);
    PrintResult("4", Format("for scale: the pacing rule alone on this system's wait at %.0f/s", rate),
                Format("%.2f frames per second (device %.3f x this; %d timing lines in %.0f s)",
                       floor.framesPerSecond, fps / floor.framesPerSecond, floor.timingLines, options.seconds),
                "-", "-");
    if (rate == 120.0) {
      // On an idle machine a device at the default rate never drifts far
      // enough for a timing line.
      const double perMinute = timingLines * 60.0 / options.seconds;
      PrintResult("4", "one device at 120/s: timing log lines per minute",
                  Format("%.1f (%d in %.0f s)", perMinute, timingLines, options.seconds), "0 (idle machine)",
                  timingLines == 0 ? "yes" : "NO");
    }
  }
  return complete;
}

using ChannelValues = std::array<float, kGloveChannels>;

std::string Key(const float* values) {
  return std::string(reinterpret_cast<const char*>(values), sizeof(float) * kGloveChannels);
}

// The values that device 1 (the first actor's left hand) streams for `text`,
// computed as the plug-in computes them.
bool ExpectedLeftHand(const std::string& text, ChannelValues& values) {
  RokokoFrame frame;
  if (!DecodeFrame(text, frame) || frame.actors.empty()) return false;
  std::vector<FingerJointRotation> rotations(kFingerJointCount);
  CopyRawFingerRotations(frame.actors[0], kHandSideLeft, rotations);
  for (int k = 0; k < kFingerJointCount; ++k) rotations[static_cast<std::size_t>(k)].index = k;
  ConvertToLocalRotations(rotations, frame.actors[0], kHandSideLeft, LogSink());
  HandData hand;
  hand.deviceId = 1;
  hand.joints = rotations;
  float channels[kGloveChannels];
  VaviVaduzPluginDevices::ExampleDevice::FillChannelValues(hand, channels);
  std::copy(std::begin(channels), std::end(channels), values.begin());
  return true;
}

bool MeasureLatency(LoadedPlugin& plugin, LoopbackSender& sender, const Options& options) {
  Progress(Format("latency: %d one-actor datagrams at %.0f/s, the device at %.0f/s", options.latencyDatagrams,
                  kStreamRate, kDeviceRate));
  if (!EnsureDevices(plugin, sender)) return false;
  // Frames far from any sent before, so that no earlier state of the table
  // can match.
  constexpr int kFirstFrame = 100000;
  const DatagramSet stream = MakeDatagramSet(1, false, options.latencyDatagrams, kFirstFrame);
  std::unordered_map<std::string, int> datagramOf;
  int ambiguous = 0;
  for (int k = 0; k < options.latencyDatagrams; ++k) {
    ChannelValues values;
    if (!ExpectedLeftHand(stream.texts[static_cast<std::size_t>(k)], values)) return false;
    auto inserted = datagramOf.emplace(Key(values.data()), k);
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
  paced.Start(&stream.datagrams, kStreamRate, options.latencyDatagrams / kStreamRate + 5, false, true);
  const double end = SteadyNowMs() + (options.latencyDatagrams / kStreamRate + 6) * 1000;
  // Per datagram, the host times of the frames that carried its rotations.
  std::vector<std::vector<double>> shownAt(static_cast<std::size_t>(options.latencyDatagrams));
  long long after = device->CommittedFrameCount();
  long long missed = 0;
  std::vector<AnalogSystem::FrameRecord> records(AnalogSystem::kFrameRingSize);
  std::vector<float> values(static_cast<std::size_t>(AnalogSystem::kFrameRingSize) * kGloveChannels);
  bool sending = true;
  double stopAt = end;
  while (SteadyNowMs() < stopAt) {
    const int n = device->CopyCommittedFrames(after, records.data(), values.data(), kGloveChannels,
                                              AnalogSystem::kFrameRingSize);
    for (int i = 0; i < n; ++i) {
      if (records[static_cast<std::size_t>(i)].commitNumber != after + 1) {
        missed += records[static_cast<std::size_t>(i)].commitNumber - after - 1;
      }
      after = records[static_cast<std::size_t>(i)].commitNumber;
      auto found = datagramOf.find(Key(values.data() + static_cast<std::size_t>(i) * kGloveChannels));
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
  PrintResult("5", Format("latency, datagram sent to its rotations in the newest frame (%lld datagrams): median",
                          sent.sent),
              Format("%.2f ms", p50), "report", "-");
  PrintResult("5", "latency: 99th percentile",
              Format("%.2f ms (%d datagrams overtaken by the next, %d never shown, %d ambiguous, %lld frames unread; "
                     "clocks %.3f ms apart)",
                     p99, overtaken, never, ambiguous, missed, offset),
              Format("< %.2f ms (period + 1 ms)", goal), p99 < goal ? "yes" : "NO");
  return sent.failed == 0 && sent.sent >= options.latencyDatagrams;
}

bool MeasureCapacity(LoadedPlugin& plugin, LoopbackSender& sender, const Options& options, PipelineHub& hub) {
  if (UdpReceiveDrops(kStreamPort) < 0) {
    PrintResult("6", "capacity", "no count of dropped datagrams on this system (/proc/net/udp)", ">= 0.8", "-");
    return true;
  }
  const DatagramSet alone = MakeDatagramSet(kActorsForDevices, true, 32);
  const DatagramSet stream = MakeDatagramSet(kActorsForDevices, true, 64, 200000);
  if (!UseLz4Library()) {
    PrintResult("6", "capacity", "the lz4 library beside the program cannot be loaded", ">= 0.8", "NO");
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
  PrintResult("6",
              Format("capacity: highest 5-actor LZ4 rate with none lost over %.0f s / pipeline alone", options.seconds),
              Format("%.3f (%s)", best, bestText.c_str()), Format(">= %.1f", kCapacityGoal),
              best >= kCapacityGoal ? "yes" : "NO");
  PrintResult("6", "capacity windows (offered fraction: datagrams lost)", trials, "-", "-");
  if (!references.empty()) {
    const auto [low, high] = std::minmax_element(references.begin(), references.end());
    const double median = Median(references);
    PrintResult("6", "capacity: the reference rate (pipeline alone) over all its measurements",
                Format("median %.0f/s, %.0f to %.0f/s (%+.1f%% / %+.1f%%, %zu blocks of 1.5 s)", median, *low, *high,
                       (*low / median - 1) * 100, (*high / median - 1) * 100, references.size()),
                "-", "-");
  }
  return true;
}

// The CPU of another process (a handcast-host that bench.sh started),
// against the idle floor: ten bare threads of this program waking every
// 8 ms, measured over the same windows, so that both see the machine in the
// same state.
bool MeasureDesk(const Options& options) {
  const std::string figure = "CPU of " + options.deskLabel + " / the idle floor, measured over the same windows";
  if (OtherProcessCpuSeconds(options.deskPid) < 0) {
    PrintResult("7", figure, Format("no CPU count for process %lld", options.deskPid), "-", "NO");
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
      PrintResult("7", figure, "the process ended during the measurement", "-", "NO");
      return false;
    }
    deskPercents.push_back(desk / wall * 100);
    floorPercents.push_back(own / wall * 100);
    ratios.push_back(desk / own);
  }
  const double ratio = Median(ratios);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  const bool judged = options.deskGoal > 0;
  PrintResult("7", figure,
              Format("%.2f (median of %d windows of %.1f s, %.2f to %.2f; %.2f%% of one core against %.2f%%; the "
                     "process's CPU counted in ticks of 10 ms)",
                     ratio, kFloorPairs, windowSeconds, *low, *high, Median(deskPercents), Median(floorPercents)),
              judged ? Format("<= %.1f", options.deskGoal) : "report", judged ? (ratio <= options.deskGoal ? "yes" : "NO") : "-");
  return true;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s [--seconds S] [--only library,idle,pacing,latency,capacity,desk,adversarial] [--trials N] "
               "[--latency-datagrams N] [--wineserver-pid PID] [--desk-pid PID [--desk-label TEXT] [--desk-goal RATIO]]\n",
               kProgram);
}

void PrintHelp() {
  PrintUsage(stdout);
  std::printf(
      "\n"
      "Measures what the Handcast plug-in costs the process it shares with the host: the\n"
      "library search (library), idle CPU with ten capturing devices (idle), frame pacing\n"
      "(pacing), datagram-to-frame latency (latency) and the highest loss-free stream rate\n"
      "(capacity), a real stream's poses per second beside a flood of the costliest admitted\n"
      "datagrams from 127.0.0.2 (adversarial); with --desk-pid, the CPU of a running\n"
      "handcast-host (desk). Items 3 to 6 and the adversarial item bind UDP port 14043. Every figure is a tab-separated RESULT line on standard output;\n"
      "progress goes to standard error.\n"
      "\n"
      "  --seconds S             length of each measurement window (default 10)\n"
      "  --only ITEM,...         the items to run (default all but desk)\n"
      "  --trials N              repetitions where an item repeats (default 6)\n"
      "  --latency-datagrams N   datagrams sent for the latency item (default 1200)\n"
      "  --wineserver-pid PID    under Wine: count this wineserver's CPU beside the process's\n"
      "  --desk-pid PID          the handcast-host process that the desk item measures\n"
      "  --desk-label TEXT       what the desk item's process runs, for its figure\n"
      "  --desk-goal RATIO       the desk item's goal against the idle floor; 0 for none\n"
      "  -h, --help              show this help and exit\n"
      "\n"
      "Exit status: 0 when every measurement ran (met its goal or not), 1 when one could\n"
      "not be made, 2 for a bad command line.\n");
}

// The value of option `name` as a number above 0 (or, with `zeroAllowed`,
// of 0 or more); false, with the reason on standard error, when it is not
// one.
bool NumberValue(const std::string& name, const char* text, bool zeroAllowed, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  if (end != text && *end == '\0' && std::isfinite(value) && (value > 0 || (zeroAllowed && value == 0))) return true;
  std::fprintf(stderr, "%s: %s needs a number %s, not \"%s\"\n", kProgram, name.c_str(),
               zeroAllowed ? "of 0 or more" : "above 0", text);
  return false;
}

// The same for a whole number of at least 1.
template <typename Whole>
bool WholeValue(const std::string& name, const char* text, Whole& value) {
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(number >= 1) || number != std::floor(number) ||
      number > static_cast<double>(std::numeric_limits<Whole>::max())) {
    std::fprintf(stderr, "%s: %s needs a whole number of at least 1, not \"%s\"\n", kProgram, name.c_str(), text);
    return false;
  }
  value = static_cast<Whole>(number);
  return true;
}

enum class Parsed { kRun, kHelp, kBad };

Parsed ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") return Parsed::kHelp;
    const bool takesValue = argument == "--seconds" || argument == "--trials" || argument == "--wineserver-pid" ||
                            argument == "--desk-pid" || argument == "--desk-goal" || argument == "--desk-label" ||
                            argument == "--latency-datagrams" || argument == "--only";
    if (!takesValue) {
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n", kProgram, argument.c_str());
      PrintUsage(stderr);
      return Parsed::kBad;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", kProgram, argument.c_str());
      return Parsed::kBad;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (argument == "--seconds") {
      ok = NumberValue(argument, value, /*zeroAllowed=*/false, options.seconds);
    } else if (argument == "--trials") {
      ok = WholeValue(argument, value, options.trials);
    } else if (argument == "--wineserver-pid") {
      ok = WholeValue(argument, value, options.wineserverPid);
    } else if (argument == "--desk-pid") {
      ok = WholeValue(argument, value, options.deskPid);
    } else if (argument == "--desk-goal") {
      ok = NumberValue(argument, value, /*zeroAllowed=*/true, options.deskGoal);
    } else if (argument == "--desk-label") {
      options.deskLabel = value;
    } else if (argument == "--latency-datagrams") {
      ok = WholeValue(argument, value, options.latencyDatagrams);
    } else {
      options.items.clear();
      const std::string list = value;
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        if (std::find(std::begin(kAllItems), std::end(kAllItems), item) == std::end(kAllItems)) {
          std::fprintf(stderr, "%s: unknown item \"%s\"\n", kProgram, item.c_str());
          return Parsed::kBad;
        }
        options.items.push_back(item);
        start = comma + 1;
      }
    }
    if (!ok) return Parsed::kBad;
  }
  if (options.Wants("desk") && options.deskPid <= 0) {
    std::fprintf(stderr, "%s: the desk item needs --desk-pid\n", kProgram);
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, options)) {
    case Parsed::kHelp:
      PrintHelp();
      return 0;
    case Parsed::kBad:
      return 2;
    case Parsed::kRun:
      break;
  }
  bool complete = true;

  // A hub of this program's own, beside the plug-in's, on an ephemeral port.
  PipelineHub hub;
  if (!hub.Ready()) {
    std::fprintf(stderr, "%s: the in-process hub did not connect\n", kProgram);
    return 1;
  }
  wineserverPid = options.wineserverPid;
  if (options.Wants("library")) complete &= MeasureLibrarySearch(hub);
  if (options.Wants("desk")) complete &= MeasureDesk(options);

  if (options.Wants("idle") || options.Wants("pacing") || options.Wants("latency") || options.Wants("capacity") ||
      options.Wants(kAdversarialItem)) {
    LoadedPlugin plugin;
    std::string error;
    if (!plugin.Start(error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 1;
    }
    LoopbackSender sender;
    if (!sender.Ok()) {
      std::fprintf(stderr, "%s: no UDP socket on 127.0.0.1\n", kProgram);
      return 1;
    }
    if (options.Wants("idle")) complete &= MeasureIdle(plugin, sender, options);
    if (options.Wants("pacing")) complete &= MeasurePacing(plugin, sender, options);
    if (options.Wants("latency")) complete &= MeasureLatency(plugin, sender, options);
    if (options.Wants("capacity")) complete &= MeasureCapacity(plugin, sender, options, hub);
    if (options.Wants(kAdversarialItem)) complete &= MeasureAdversarialStream(plugin, sender, options.seconds);
  }
  if (!complete) std::fprintf(stderr, "%s: some measurements could not be made\n", kProgram);
  return complete ? 0 : 1;
}
