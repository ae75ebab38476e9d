// What the measurements of handcast-measure share: the options they read, the
// context they run in, the device and CPU helpers more than one of them uses,
// and the measurements themselves, one source file each (bench/measure_*.cpp).
// plugin_measure.cpp holds the program's main, its options and the table of
// measurements; a new measurement is a new file, a declaration here and a row
// in that table.
//
// Every measurement prints tab-separated RESULT lines (measurement, figure,
// measured, goal, verdict; "-" for a figure reported without a goal) whose
// first column is the measurement's name, and returns false when it could not
// be made (not when it missed its goal).
//
// Thread contract: the main thread runs every measurement, one at a time;
// senders, the parser and the bare wake-up threads run on threads of their
// own.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_datagrams.h"
#include "bench/measure_support.h"

namespace handcast::bench::measure {

constexpr const char* kProgram = "handcast-measure";

// The plug-in's devices for a 5-actor stream, and the rates they run at.
constexpr int kDevices = 10;
constexpr int kActorsForDevices = 5;
constexpr double kDeviceRate = 120;
constexpr double kStreamRate = 100;
// Windows of devices against windows of the idle floor, in alternating order.
constexpr int kFloorPairs = 4;
constexpr double kDeskFloorGoal = 1.5;

struct Options {
  double seconds = 10;
  std::vector<std::string> measurements;  // by name; the defaults when --only is not given
  int trials = 6;
  int latencyDatagrams = 1200;
  // Under Wine: the wineserver serving this program, counted beside it.
  long long wineserverPid = 0;
  // For the desk measurement: the handcast-host process to measure, and what
  // it runs.
  long long deskPid = 0;
  std::string deskLabel = "handcast-host";
  double deskGoal = kDeskFloorGoal;  // 0: reported without a goal
};

// What a measurement runs with. `plugin` and `sender` are set only for the
// measurements that load the plug-in library (the table's `loadsPlugin`);
// all of it outlives the measurement.
struct Context {
  const Options& options;
  // A hub of this program's own, beside the plug-in's, on an ephemeral port.
  PipelineHub& hub;
  LoadedPlugin* plugin = nullptr;
  LoopbackSender* sender = nullptr;
};

// The measurements, in bench/measure_<name>.cpp.
bool MeasureLibrarySearch(Context& context);
bool MeasureDesk(Context& context);
bool MeasureIdle(Context& context);
bool MeasurePacing(Context& context);
bool MeasureLatency(Context& context);
bool MeasureCapacity(Context& context);
bool MeasureOverload(Context& context);
// A real 60 frames/s stream (one actor, LZ4, from 127.0.0.1) for --seconds
// alone, then beside 80 admitted adversarial datagrams a second from
// 127.0.0.2, then beside as many datagrams of an empty actor list, the first
// device's host frames read at 120/s: the poses per second delivered in each
// window.
bool MeasureAdversarial(Context& context);
// A 30 frames/s stream with its timestamps at real time into the first
// device at 120/s, with "Smoothing" Off and then Interpolate: the largest
// angle step between consecutive samples, and the datagram-to-frame latency.
bool MeasureSmoothing(Context& context);

// The latency measurement with the stream at `streamRate`, its lines under
// `measurement`'s name.
bool MeasureLatencyAt(Context& context, double streamRate, const char* measurement);

// One device's 60 channel values, and those values as a map key.
using ChannelValues = std::array<float, kGloveChannels>;
std::string ChannelKey(const float* values);
// The values that device 1 (the first actor's left hand) streams for the
// frame `text`, computed as the plug-in computes them; false when the text
// holds no actor.
bool LeftHandChannels(const std::string& text, ChannelValues& values);

// A line of progress on standard error.
void Progress(const std::string& text);
void SleepMs(double ms);

// Running `set` through `hub`, as many times as fit in `seconds` of wall
// time: CPU milliseconds per datagram, and datagrams per CPU and per wall
// second. CPU time leaves out the moments this thread was not running, which
// on a busy machine are most of the noise; the process's other threads idle
// meanwhile, so its CPU time is this thread's.
struct PipelineBlock {
  double cpuMsPerDatagram = 0;
  double perCpuSecond = 0;
  double perWallSecond = 0;
};
PipelineBlock RunPipelineBlock(PipelineHub& hub, const DatagramSet& set, double seconds);

// The ten devices of a 5-actor stream, handed over by the plug-in; false,
// with the reason in the progress, when they are not.
bool EnsureDevices(LoadedPlugin& plugin, LoopbackSender& sender);
// Starts the ten devices at kDeviceRate and waits for their first frames.
bool StartTenDevices(LoadedPlugin& plugin, std::vector<AnalogSystem::cPluginDeviceBase*>& started);

// Set from --wineserver-pid before any measurement runs: under Wine, part of
// every system call that waits or wakes is the wineserver's work, in a
// process of its own.
void SetWineserverPid(long long pid);
bool CountsWineserver();

struct CpuWindow {
  double percent = 0;          // of one core: the whole process, and under Wine its wineserver
  double serverPercent = 0;    // of which the wineserver's
  double senderPercent = 0;    // of which the thread playing Rokoko Studio
  double framesPerDevice = 0;  // per second
};

// CPU of the process (with its wineserver) over `seconds` of wall time,
// while `devices` capture and `sender` (if any) sends.
CpuWindow MeasureCpu(const std::vector<AnalogSystem::cPluginDeviceBase*>& devices, const PacedSender* sender,
                     double seconds);
// ", of which the wineserver N%" under Wine, else nothing.
std::string ServerText(const CpuWindow& window);

// Threads that do nothing but wake once per period, each on a condition
// variable of its own as a collection loop waits: beside the devices, what
// they add is what the system's thread wake-ups cost at the devices' rate.
class BareWakers {
 public:
  BareWakers(int threads, double periodMs);
  ~BareWakers();
  BareWakers(const BareWakers&) = delete;
  BareWakers& operator=(const BareWakers&) = delete;

 private:
  std::atomic<bool> running{true};
  std::vector<std::thread> waiters;
};

}  // namespace handcast::bench::measure
