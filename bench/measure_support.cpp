/*
 * Drives the plug-in library for the measurements and reads the figures taken around it from
 * /proc. LoadedPlugin follows the plug-in through its host log: ReadNewLogLines copies new lines
 * into logLines, and Start and Settle count matches there, always against a count taken before the
 * action they wait for. PacedSender sends through a LoopbackSender on its own thread, whose report
 * may be read only after the join. Devices made by StartDevice belong to LoadedPlugin and stay in
 * their slots until it is destroyed.
 */
#include "bench/measure_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/figures.h"
#include "platform/library.h"
#include "platform/process_time.h"
#include "tools/plugin_host/host_start.h"

namespace handcast::bench {

namespace {

using Clock = std::chrono::steady_clock;
using AnalogSystem::cPluginDeviceBase;

// CountLog compares whole lines, so this must match the plug-in's wording exactly, as must
// kMarkerLine; otherwise the waits run into their timeouts.
constexpr const char* kConnected = "[Handcast] Successfully connected to Rokoko Studio";
constexpr const char* kMarkerLine = "[Handcast] Invalid JSON data (too short)";
// The connection thread's explanation once all its attempts failed to bind.
constexpr const char* kPortTakenPrefix = "[Handcast] Another program holds UDP port 14043";
// How long Start waits for another program to let go of port 14043.
constexpr int kPortWaitMs = 60000;
constexpr int kConnectWaitMs = 10000;
// A sender this late starts its schedule afresh (see PacedSender).
constexpr std::chrono::milliseconds kLongStall{50};

}  // namespace

double SteadyNowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

double OtherProcessCpuSeconds(long long pid) {
  if (pid <= 0) return -1;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return -1;
  // "pid (comm) state ..." where comm may hold spaces: fields count from the
  // last parenthesis. utime and stime are fields 14 and 15, in clock ticks
  // of 1/100 s (USER_HZ, fixed at 100 for user space on Linux).
  const std::size_t close = line.rfind(')');
  // Cutting at the last parenthesis copes with names that hold some: "7 (a (b) c) S 1" leaves " S
  // 1", which begins at field 3.
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  double user = -1, system = -1;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) user = std::atof(field.c_str());
    if (number == 15) {
      system = std::atof(field.c_str());
      break;
    }
  }
  // A line that ends before field 15 leaves a -1 in place and is reported as unreadable, not as
  // zero CPU.
  if (user < 0 || system < 0) return -1;
  return (user + system) / 100.0;
}

long long UdpReceiveDrops(int port) {
  // Lines: "sl local_address rem_address st tx_queue:rx_queue ... drops",
  // the local address as hex "AAAAAAAA:PPPP".
  std::ifstream file("/proc/net/udp");
  if (!file) return -1;
  std::string line;
  std::getline(file, line);
  long long drops = -1;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    if (!(fields >> slot >> local)) continue;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal: 14043 appears as 36DB.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    std::string field, last;
    while (fields >> field) last = field;
    // The maximum turns the initial -1 into 0 at the first match, so "no such socket" stays
    // distinct from "no drops". Sockets sharing the port are summed: 3 and then 4 give 7.
    drops = std::max(drops, 0LL) + std::atoll(last.c_str());
  }
  return drops;
}

LoopbackSender::LoopbackSender(const char* from) {
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<Shared>> registry;
  std::lock_guard<std::mutex> lock(registryMutex);
  // The map holds weak pointers, so the socket closes with its last sender and the next
  // constructor for that address opens a new one. The lock covers lookup and opening, so two
  // threads cannot each open one for the same address.
  std::weak_ptr<Shared>& known = registry[from];
  shared_ = known.lock();
  if (shared_) return;
  shared_ = std::make_shared<Shared>();
  platform::UdpSender::Options options;
  options.from = from;
  shared_->sender.Open(platform::LoopbackIPv4(), kStreamPort, options);
  known = shared_;
}

double PacedSender::Report::AchievedRate() const {
  if (sent < 2 || lastMs <= firstMs) return 0;
  // n sends span n - 1 intervals: 101 sends over 1000 ms make 100 per second.
  return static_cast<double>(sent - 1) * 1000.0 / (lastMs - firstMs);
}

PacedSender::~PacedSender() {
  // Stop comes first so that Run ends early; destroying a std::thread that is still joinable would
  // terminate the program.
  Stop();
  if (thread.joinable()) thread.join();
}

// An earlier run must have been joined: assigning to a joinable std::thread terminates the
// program, and the old thread would still be writing `report`. `rate` must be above zero, as Run
// divides by it.
void PacedSender::Start(const std::vector<std::vector<std::uint8_t>>* datagrams, double rate, double seconds,
                        bool cycle, bool recordSendTimes, const char* from) {
  stop.store(false);
  cpuSeconds.store(0);
  report = Report{};
  // Copied because the thread may outlive the caller's string; the lambda would capture only the
  // pointer.
  const std::string address = from;
  thread = std::thread([=] { Run(datagrams, rate, seconds, cycle, recordSendTimes, address); });
}

PacedSender::Report PacedSender::Join() {
  if (thread.joinable()) thread.join();
  return report;
}

void PacedSender::Run(const std::vector<std::vector<std::uint8_t>>* datagrams, double rate, double seconds, bool cycle,
                      bool record, const std::string& from) {
  LoopbackSender sender(from.c_str());
  cpuSeconds.store(platform::ThreadCpuSeconds());
  if (!sender.Ok() || datagrams->empty()) {
    report.failed = 1;
    return;
  }
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto due = start;
  for (std::size_t k = 0; !stop.load(); ++k) {
    if (k >= datagrams->size() && !cycle) break;
    // The end is exclusive: 100 per second for 1 s gives due times of 0 to 990 ms, 100 datagrams.
    if (due >= end) break;
    std::this_thread::sleep_until(due);
    const double now = SteadyNowMs();
    if (!sender.Send((*datagrams)[k % datagrams->size()])) {
      ++report.failed;
      continue;
    }
    if (report.sent == 0) report.firstMs = now;
    report.lastMs = now;
    ++report.sent;
    if (record) report.sendMs.push_back(now);
    cpuSeconds.store(platform::ThreadCpuSeconds());
    due += period;
    // `due` is already the next datagram's time. At 100 per second, if the one due at 100 ms goes
    // out at 140, the next is 30 ms late and follows at once; if it goes out at 170, the next is
    // 60 ms late and the schedule restarts from now. `end` does not move, so the skipped datagrams
    // are never made up.
    if (Clock::now() - due > kLongStall) due = Clock::now();
  }
}

// The order matters: the devices' code lives in the library, so it is freed last, and the manager
// they were started with outlives them.
LoadedPlugin::~LoadedPlugin() {
  StopAllDevices();
  if (unload != nullptr) unload();
  for (AnalogSystem::IDevice* device : devices) delete device;
  devices.clear();
  manager.reset();
  library.Free();
}

bool LoadedPlugin::Start(std::string& error) {
  // Settle waits for one log line per marker, however many come.
  platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"0");
  static const int marker = 0;
  const std::wstring path =
      platform::JoinPath(platform::ModuleFolder(&marker), platform::SharedLibraryFileName(L"Handcast"));
  if (!library.Load(path, error)) return false;
  enumerate = library.enumerate;
  unload = library.unload;
  const double giveUp = SteadyNowMs() + kPortWaitMs;
  for (int attempt = 1;; ++attempt) {
    // Counted before enumerating, so that lines left by earlier attempts do not decide this one.
    const int connected = CountLog(kConnected);
    const int portTaken = CountLogPrefix(kPortTakenPrefix);
    if (enumerate(manager.get()) != 0) {
      error = "DLLEnumerateDeviceFactories failed";
      return false;
    }
    const double deadline = SteadyNowMs() + kConnectWaitMs;
    // A new port-taken line ends the wait early; that and the timeout both lead to unloading and
    // another attempt.
    while (SteadyNowMs() < deadline && CountLogPrefix(kPortTakenPrefix) == portTaken) {
      if (CountLog(kConnected) > connected) return true;
      manager->WaitForLogLineCount(static_cast<int>(logLines.size()) + 1, 100);
    }
    // Port 14043 is taken (a test suite, another host): unload, wait, retry.
    unload();
    // Checked only between attempts, so the whole wait can overrun kPortWaitMs by about one
    // attempt.
    if (SteadyNowMs() > giveUp) {
      error = Format("the plug-in could not bind UDP port %d in %d attempts over %d s; another program holds it",
                     kStreamPort, attempt, kPortWaitMs / 1000);
      return false;
    }
    std::fprintf(stderr, "handcast-measure: UDP port %d is taken; trying again in 2 s\n", kStreamPort);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

double LoadedPlugin::ClockOffsetMs() const {
  const double before = SteadyNowMs();
  const double host = manager->HostTimeMs();
  const double after = SteadyNowMs();
  // The host clock is compared with the midpoint of the two readings around it, which limits the
  // error to half their distance.
  return host - (before + after) / 2;
}

void LoadedPlugin::ReadNewLogLines() {
  char text[4096];
  const int count = manager->LogLineCount();
  for (int i = static_cast<int>(logLines.size()); i < count; ++i) {
    // An unreadable line is stored as empty, keeping each index in logLines equal to the host's;
    // the next read resumes from its size.
    logLines.push_back(manager->CopyLogLine(i, text, sizeof(text), nullptr) >= 0 ? text : "");
  }
}

int LoadedPlugin::CountLog(const std::string& line) {
  ReadNewLogLines();
  return static_cast<int>(std::count(logLines.begin(), logLines.end(), line));
}

int LoadedPlugin::CountLogPrefix(const std::string& prefix) {
  ReadNewLogLines();
  return static_cast<int>(std::count_if(logLines.begin(), logLines.end(),
                                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

bool LoadedPlugin::WaitForLog(const std::string& line, int times, int timeoutMs) {
  const double deadline = SteadyNowMs() + timeoutMs;
  while (CountLog(line) < times) {
    const double left = deadline - SteadyNowMs();
    if (left <= 0) return false;
    // Waits for one line beyond those read, in slices of about 100 ms. The added 1 keeps a
    // remainder such as 0.4 ms from becoming a zero wait.
    manager->WaitForLogLineCount(static_cast<int>(logLines.size()) + 1, static_cast<int>(std::min(left, 100.0)) + 1);
  }
  return true;
}

bool LoadedPlugin::Settle(LoopbackSender& sender, int timeoutMs) {
  static const std::vector<std::uint8_t> marker = {'m', 'a', 'r', 'k', 'e', 'r'};
  // Taken before sending, as the marker's line could arrive before a later count.
  const int target = CountLog(kMarkerLine) + 1;
  if (!sender.Send(marker)) return false;
  return WaitForLog(kMarkerLine, target, timeoutMs);
}

AnalogSystem::cPluginDeviceBase* LoadedPlugin::StartDevice(int index, double rate) {
  if (index < 0 || index >= manager->FactoryCount()) return nullptr;
  // Devices may be started in any order: index 3 first gives four slots, the others null. The
  // reference below is taken after the resize, which can move the elements.
  if (devices.size() <= static_cast<std::size_t>(index)) devices.resize(static_cast<std::size_t>(index) + 1, nullptr);
  AnalogSystem::IDevice*& device = devices[static_cast<std::size_t>(index)];
  if (device == nullptr) {
    desk::StartedDevice started = desk::StartDevice(manager->Factory(index), manager.get(), rate);
    // Stored even when capture failed, so the destructor deletes it and a later call tries the
    // restart path.
    device = started.device.release();
    if (!started.capturing) {
      for (const std::string& problem : started.problems) {
        std::fprintf(stderr, "handcast-measure: device %d: %s\n", index, problem.c_str());
      }
      return nullptr;
    }
    return started.base;
  }
  // Started before: the same device again, at `rate`.
  cPluginDeviceBase* base = cPluginDeviceBase::FromDevice(device);
  if (device->IsCapturing()) device->StopCapture();
  base->HostSetProperty(cPluginDeviceBase::kRatePropName, rate);
  if (!device->StartCapture()) return nullptr;
  return base;
}

void LoadedPlugin::StopDevice(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return;
  AnalogSystem::IDevice* device = devices[static_cast<std::size_t>(index)];
  if (device != nullptr && device->IsCapturing()) device->StopCapture();
}

void LoadedPlugin::StopAllDevices() {
  for (std::size_t i = 0; i < devices.size(); ++i) StopDevice(static_cast<int>(i));
}

}  // namespace handcast::bench
