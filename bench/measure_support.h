// The pieces of handcast-measure: the built plug-in library loaded the way the
// host loads it, with our host device manager and host-created devices; a
// paced loopback sender that plays Rokoko Studio; and what it reads of other
// processes and of the kernel's socket counts. The figures and their result
// lines are in bench/figures.h.
//
// Every time is read from std::chrono::steady_clock, in milliseconds since
// its epoch: the host stand-in stamps committed frames with the same clock
// (SimpleDeviceManager::HostTimeMs), so send times and frame times compare
// directly. LoadedPlugin::ClockOffsetMs checks that they do.
//
// Thread contract: LoadedPlugin and its devices are used from the main
// thread; a PacedSender sends from a thread of its own and is started and
// joined by the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "platform/udp_sender.h"
#include "stream/stream_port.h"
#include "tools/plugin_host/plugin_library.h"

namespace handcast::bench {

constexpr int kGloveChannels = 60;

double SteadyNowMs();

// Datagrams that the system dropped for the IPv4 UDP socket bound to local
// `port` because its receive buffer was full, as Linux counts them per socket
// (/proc/net/udp; a Windows build running under Wine reads the same file
// through Wine's view of the Linux file system). -1 when the count cannot be
// read (Windows proper, or no such socket).
long long UdpReceiveDrops(int port);

// CPU seconds (user plus system) that the Linux process `pid` has used so
// far, from /proc/PID/stat; a Windows build under Wine reads the same file
// through Wine's view of the Linux file system, which is how the wineserver
// is counted beside a program that runs under it. Negative when it cannot be
// read.
double OtherProcessCpuSeconds(long long pid);

// A UDP socket on 127.0.0.1 (or another loopback address `from`, which the
// plug-in tells apart as another sender) that sends to 127.0.0.1:14043 only.
// Every LoopbackSender of one address shares one socket, and so one source
// port, while any of them lives: the plug-in follows one sender (address and
// port) at a time, and a new port would be ignored for a second after the
// last one was heard. Any thread may send; the sends take turns.
class LoopbackSender {
 public:
  explicit LoopbackSender(const char* from = "127.0.0.1");

  bool Ok() const { return shared_ && shared_->sender.IsOpen(); }
  // True when the whole datagram went out.
  bool Send(const std::vector<std::uint8_t>& datagram) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->sender.Send(datagram);
  }

 private:
  struct Shared {
    std::mutex mutex;
    platform::UdpSender sender;
  };
  std::shared_ptr<Shared> shared_;
};

// Sends `datagrams` in order (again from the first when `cycle` is set) at
// `rate` per second for `seconds`, on its own thread. Datagram k is due at
// start + k / rate; one sent late (a sleep that overshot, as Wine's do by a
// few milliseconds) is followed at once by the next due, but after a stall of
// more than kLongStall the schedule starts afresh rather than catching up in
// a burst. The report tells the rate really offered. It sends from `from`,
// a loopback address, as LoopbackSender does.
class PacedSender {
 public:
  struct Report {
    long long sent = 0;
    long long failed = 0;
    double firstMs = 0;  // steady-clock time of the first and the last send
    double lastMs = 0;
    std::vector<double> sendMs;  // per datagram, when recording was asked for
    double AchievedRate() const;
  };

  PacedSender() = default;
  ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // `datagrams` must outlive the sending.
  void Start(const std::vector<std::vector<std::uint8_t>>* datagrams, double rate, double seconds, bool cycle,
             bool recordSendTimes, const char* from = "127.0.0.1");
  // Ends the sending early.
  void Stop() { stop.store(true); }
  // CPU seconds that the sending thread has used so far (updated at every
  // datagram), so that a caller can take the sender out of a process figure.
  double CpuSeconds() const { return cpuSeconds.load(); }
  // Waits for the end and tells what was sent.
  Report Join();

 private:
  void Run(const std::vector<std::vector<std::uint8_t>>* datagrams, double rate, double seconds, bool cycle,
           bool record, const std::string& from);

  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<double> cpuSeconds{0};
  Report report;
};

// The plug-in library bin/Handcast(.so|.dll), loaded by path and driven
// through its three entry points with a SimpleDeviceManager, as the host
// does; the devices it hands over are created, configured and started like
// the host's.
class LoadedPlugin {
 public:
  LoadedPlugin() = default;
  // Stops capture on every device, unloads the plug-in, destroys the devices
  // and frees the library.
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // Loads the library and enumerates until the hub has bound port 14043
  // (retrying for a while when another program holds it). False with
  // `error` set on failure.
  bool Start(std::string& error);

  AnalogSystem::SimpleDeviceManager& Manager() { return *manager; }

  // Host time minus this program's steady clock, in milliseconds.
  double ClockOffsetMs() const;

  // Sends a short marker and waits until the plug-in has logged it: every
  // datagram sent before it has then been processed (they are handled in
  // order). False when the line did not come within `timeoutMs`.
  bool Settle(LoopbackSender& sender, int timeoutMs = 10000);

  // The device of factory `index` capturing at `rate`: on first use started
  // with the host's start sequence (tools/plugin_host/host_start.h), later stopped
  // and started again with the new rate. Null when it cannot be.
  AnalogSystem::cPluginDeviceBase* StartDevice(int index, double rate);
  void StopDevice(int index);
  void StopAllDevices();

  // Number of host log lines equal to `line`.
  int CountLog(const std::string& line);
  // Number of host log lines that begin with `prefix`.
  int CountLogPrefix(const std::string& prefix);

 private:
  bool WaitForLog(const std::string& line, int times, int timeoutMs);
  void ReadNewLogLines();

  desk::PluginLibrary library;
  desk::PluginLibrary::EnumerateEntry enumerate = nullptr;
  desk::PluginLibrary::UnloadEntry unload = nullptr;
  std::unique_ptr<AnalogSystem::SimpleDeviceManager> manager = std::make_unique<AnalogSystem::SimpleDeviceManager>();
  std::vector<AnalogSystem::IDevice*> devices;  // by factory index; null until created
  std::vector<std::string> logLines;
};

}  // namespace handcast::bench
