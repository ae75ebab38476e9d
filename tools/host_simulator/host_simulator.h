// HostSimulator: the body of handcast-host. It plays Motive for one plug-in
// library: loads it, prints its version, hands it a SimpleDeviceManager with
// the command line's settings, starts every device whose factory the plug-in
// hands over (whenever that happens), reads and shows their frames, records
// them, and at the end stops capture, calls PluginDLLUnload, prints the
// summary and lets go of everything in the order the plug-in needs: devices,
// then the manager with its factories, then the library.
//
// Thread contract: Run runs on the main thread and makes every call into the
// plug-in's factories and devices from there. Host log lines arrive on the
// plug-in's threads; the echo only queues them (under logMutex) for the main
// thread to show, and wakes it. Frames reach the main thread through each
// HostedDevice's commit listener (see hosted_device.h).
#pragma once

#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/simple_device_manager.h"
#include "tools/host_simulator/frame_recorder.h"
#include "tools/host_simulator/host_options.h"
#include "tools/host_simulator/hosted_device.h"
#include "tools/host_simulator/live_view.h"
#include "tools/plugin_host/plugin_library.h"

namespace handcast::desk {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitWebView = 4;
// The run went well, but no stream data arrived: see NoStreamDataArrived.
constexpr int kExitNoStreamData = 5;

class WebView;

// Host log lines the exit summary quotes when no stream data arrived: the
// plug-in's own words for the cause.
constexpr std::size_t kQuotedHostLogLines = 3;

// Whether the run's devices tell that no stream data arrived: no device
// appeared at all (the glove plug-in makes its devices when stream data
// brings hands), or the devices have a stream status and none ever told of
// data (frames without actors bring none), or one's last status says the
// port could not be opened. Plug-ins whose devices have no stream status
// otherwise never count as such. Decided from the devices' states alone,
// never from the text of a log line.
bool NoStreamDataArrived(const std::vector<std::unique_ptr<HostedDevice>>& devices);

// The plug-in library beside the running executable (Handcast.dll or
// Handcast.so); in the working directory when that folder is unknown.
std::wstring DefaultLibraryPath();

class HostSimulator {
 public:
  explicit HostSimulator(const HostOptions& options);
  ~HostSimulator();

  HostSimulator(const HostSimulator&) = delete;
  HostSimulator& operator=(const HostSimulator&) = delete;

  // Runs until --duration has passed or `interrupted` becomes non-zero (set
  // by a signal handler); returns the exit status.
  int Run(const volatile std::sig_atomic_t& interrupted);

 private:
  static void EchoLogLine(void* context, const char* line, int level);

  void StartNewDevices(double nowMs);
  // Shows the queued host log lines and the devices' log lines; `flush`
  // also reports device log lines held back so far.
  void ShowMessages(bool flush = false);
  void UpdateTitle(double nowMs, bool stopped);
  void PrintSummary(double nowMs);
  // The summary's lines on the stream; true when no stream data arrived.
  // They quote the host log lines of `quoted`.
  bool PrintStreamSummary(const std::vector<std::string>& quoted);
  void Shutdown();

  // Set before Run starts.
  const HostOptions options;
  std::wstring libraryPath;
  std::string libraryName;

  // Main thread only.
  LiveView view;
  FrameRecorder recorder;
  PluginLibrary library;
  std::string versionText;
  std::unique_ptr<AnalogSystem::SimpleDeviceManager> manager;
  std::vector<std::unique_ptr<HostedDevice>> devices;
  std::unique_ptr<WebView> web;  // with --web only
  int failedDevices = 0;
  double originMs = 0;
  double captureStartMs = 0;

  // The newest host log lines shown, as the plug-in wrote them.
  std::deque<std::string> latestHostLog;

  // Host log lines not shown yet, with their levels; guarded by logMutex.
  // logArrived is notified when one is queued.
  std::mutex logMutex;
  std::condition_variable logArrived;
  std::vector<std::pair<int, std::string>> logLines;
};

}  // namespace handcast::desk
