/*
 * Drives one plug-in run from start to exit status. Run opens the outputs, loads the library and
 * lets the plug-in register its factories with the manager. It then loops: new factories become
 * devices, their copied frames go to the recorder and the views, and queued log lines are shown.
 * Log lines cross threads through logLines, which EchoLogLine fills and ShowMessages empties, both
 * under logMutex. After the loop the order is stop, last read, unload, close, summary, Shutdown,
 * because the summary still reads the devices and the manager.
 */
#include "tools/host_simulator/host_simulator.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "platform/console.h"
#include "platform/library.h"
#include "platform/listen_socket.h"
#include "tools/hand_view/web_view.h"
#include "tools/host_simulator/web_view_hook.h"

namespace handcast::desk {

namespace {

// How often the main thread looks for new devices, takes the frames the
// devices' threads copied, and refreshes the view. Frames cannot be lost
// meanwhile (see HostedDevice), so this is a matter of what the user sees
// (the terminal view redraws five times a second; with --web, the hand
// view's publishing interval); each look costs a wake-up of its own, about
// what one capturing device's period costs. A host log line wakes the thread
// at once.
constexpr auto kReadInterval = std::chrono::milliseconds(100);

// Quiet wins over plain. Output redirected to a file or pipe gets the plain mode even without the
// option, since the terminal view makes sense only on a terminal.
LiveView::Mode ChooseMode(const HostOptions& options) {
  if (options.quiet) return LiveView::Mode::kQuiet;
  if (options.plain || !platform::StandardOutputIsTerminal()) return LiveView::Mode::kPlain;
  return LiveView::Mode::kTerminal;
}

// Both separators count on every platform, so C:\tools\Handcast.dll and tools/Handcast.dll both
// give Handcast.dll. A path without a separator comes back whole; one that ends in a separator
// gives an empty name.
std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes milliseconds and rounds to one decimal: 12345 gives "12.3 s".
std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

}  // namespace

std::wstring DefaultLibraryPath() {
  // Only its address matters: it lies inside this module, which lets ModuleFolder find the folder.
  static const int anchor = 0;
  const std::wstring file = platform::SharedLibraryFileName(L"Handcast");
  const std::wstring folder = platform::ModuleFolder(&anchor);
  return folder.empty() ? platform::NativePath(L"./" + file) : platform::JoinPath(folder, file);
}

// The initializers build on each other in the order the members are declared: options,
// libraryPath, libraryName, view. Moving a declaration in the class could make one read a member
// that is not yet constructed.
HostSimulator::HostSimulator(const HostOptions& hostOptions)
    : options(hostOptions),
      libraryPath(options.library.empty() ? DefaultLibraryPath() : platform::FromUtf8(options.library)),
      libraryName(BaseName(platform::ToUtf8(libraryPath))),
      view(ChooseMode(options)) {}

// Leaving this to the members' own destructors would not do: logMutex and logLines are declared
// last and would be destroyed first, while devices and the manager still exist and the echo could
// still use them.
HostSimulator::~HostSimulator() { Shutdown(); }

// The text is copied into the queue, so `line` need only be valid during the call. `context` is
// the simulator that Run registered with SetLogEcho.
void HostSimulator::EchoLogLine(void* context, const char* line, int level) {
  auto* simulator = static_cast<HostSimulator*>(context);
  {
    std::lock_guard<std::mutex> lock(simulator->logMutex);
    simulator->logLines.emplace_back(level, line);
  }
  // Notified after the lock is released, so the woken main thread does not at once block on
  // logMutex.
  simulator->logArrived.notify_one();
}

// The recording and the web view are opened before the library is loaded, so a bad path or a busy
// port ends the run before any plug-in code is called. The early returns skip Shutdown here and
// leave it to the destructor.
int HostSimulator::Run(const volatile std::sig_atomic_t& interrupted) {
  std::string error;
  if (!options.recordPath.empty() && !recorder.Open(options.recordPath, error)) {
    view.Problem("handcast-host: " + error);
    return kExitFailed;
  }
  if (options.webPort) {
    web = std::make_unique<WebView>();
    if (!web->Start(options.webHost, *options.webPort, error)) {
      view.Problem("handcast-host: --web: " + error);
      return kExitWebView;
    }
    // Shown even with --quiet: without it the view cannot be found, and the
    // user must know when anyone on the network can watch.
    for (const std::string& line : WebViewAddressLines(
             web->Host(), web->Port(),
             web->Host() == "0.0.0.0" ? platform::LocalNetworkAddresses() : std::vector<std::string>{})) {
      view.Log(line);
    }
    if (web->OpenToNetwork()) {
      view.Log("hand view: open to the network: anyone who can reach this computer on port " +
               std::to_string(web->Port()) + " can watch the stream; --web 127.0.0.1:PORT keeps it on this computer");
    }
  }
  if (!library.Load(libraryPath, error)) {
    view.Problem("handcast-host: " + error);
    return kExitLibrary;
  }
  view.Info("loaded " + platform::ToUtf8(libraryPath));

  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t revision = 0;
  // The calls into the plug-in library made directly from Run are each wrapped like this, so that
  // an exception becomes a message and an exit status instead of ending the tool.
  try {
    library.version(nullptr, nullptr, nullptr, &major, &minor, &revision);
  } catch (...) {
    view.Problem("handcast-host: DLLVersion failed with an exception");
    return kExitFailed;
  }
  versionText = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
  view.Info("DLLVersion: " + versionText);

  manager = std::make_unique<AnalogSystem::SimpleDeviceManager>();
  // Written before the enumerate call, so the plug-in can already read them there. Order matters:
  // the settings go in as they came on the command line, which lets a later value replace an
  // earlier one.
  for (const auto& setting : options.settings) {
    manager->WriteStringSetting(setting.first.c_str(), setting.second.c_str());
  }
  // Installed before enumerate so that what the plug-in logs while it makes its factories is
  // queued too.
  manager->SetLogEcho(&HostSimulator::EchoLogLine, this);
  // The zero point handed to the recorder with each batch of frames. It is taken before enumerate
  // and so lies before captureStartMs, from which the title and the summary count.
  originMs = manager->HostTimeMs();

  int status = kExitSuccess;
  try {
    const int result = library.enumerate(manager.get());
    // Shown before the result, so the plug-in's own lines come before the outcome they explain.
    // The exception path does the same.
    ShowMessages();
    view.Info("DLLEnumerateDeviceFactories: " + std::to_string(result));
  } catch (...) {
    ShowMessages();
    view.Problem("handcast-host: DLLEnumerateDeviceFactories failed with an exception");
    status = kExitFailed;
  }

  captureStartMs = manager->HostTimeMs();
  // The 0 used without a duration is never compared with the clock: each later use of endMs first
  // checks durationSeconds.
  const double endMs = options.durationSeconds ? captureStartMs + *options.durationSeconds * 1000.0 : 0;
  // After a failed enumerate only the loop is skipped. The stop, unload, close and summary steps
  // below still run, with no devices, and the status stays kExitFailed.
  if (status == kExitSuccess) {
    view.Info(options.durationSeconds ? "running for " + Seconds(endMs - captureStartMs) : "running until Ctrl-C");
    while (interrupted == 0) {
      const double nowMs = manager->HostTimeMs();
      if (options.durationSeconds && nowMs >= endMs) break;
      // Asked on every pass, because the plug-in may add factories at any time during the run.
      StartNewDevices(nowMs);
      for (auto& device : devices) device->ReadFrames(recorder, originMs, nowMs);
      if (web != nullptr) {
        const std::string line = PublishToWebView(*web, nowMs, devices);
        if (!line.empty()) view.Info(line);
      }
      ShowMessages();
      UpdateTitle(nowMs, false);
      view.Update(nowMs, devices);
      // The hand view wants frames at its own pace, far faster than a person
      // reads the terminal.
      auto wait = web != nullptr ? std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::duration<double, std::milli>(kPublishIntervalMs))
                                 : std::chrono::duration_cast<std::chrono::microseconds>(kReadInterval);
      if (options.durationSeconds) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::duration<double, std::milli>(endMs - nowMs));
        // Shortens the last wait so the run ends on time: with 30 ms left of a 100 ms interval,
        // the thread sleeps 30 ms.
        if (left < wait) wait = left;
      }
      std::unique_lock<std::mutex> lock(logMutex);
      // The condition is tested under the lock before sleeping, so a line queued since
      // ShowMessages ran is not missed. Setting `interrupted` does not by itself end the wait; it
      // is noticed on the next pass, at most about one interval later.
      logArrived.wait_for(lock, wait, [this] { return !logLines.empty(); });
    }
  }

  // Taken before the devices stop, so the time spent in stopping and unloading does not count in
  // the title or the summary.
  const double stopMs = manager->HostTimeMs();
  // Every device is stopped before the final read, so that read also picks up the frames committed
  // since the loop's last pass.
  for (auto& device : devices) device->Stop(manager->HostTimeMs());
  for (auto& device : devices) device->ReadFrames(recorder, originMs, manager->HostTimeMs());
  ShowMessages(true);
  // The cause of a run without data is in what the plug-in said while it
  // ran, not in its unload's lines.
  const std::vector<std::string> quoted(latestHostLog.begin(), latestHostLog.end());
  try {
    const int result = library.unload();
    view.Info("PluginDLLUnload: " + std::to_string(result));
  } catch (...) {
    view.Problem("handcast-host: PluginDLLUnload failed with an exception");
    status = kExitFailed;
  }
  if (!recorder.Close(error)) {
    view.Problem("handcast-host: " + error);
    status = kExitFailed;
  }
  // Shows what the plug-in logged during its unload. `quoted` was copied earlier, so these lines
  // do not push out the ones the summary quotes.
  ShowMessages();
  UpdateTitle(stopMs, true);
  view.Finish(stopMs, devices);
  PrintSummary(stopMs);
  const bool nothingArrived = PrintStreamSummary(quoted);
  // The first failure keeps its status. A device that did not start outranks missing stream data,
  // so kExitNoStreamData is returned only when nothing else went wrong.
  if (failedDevices > 0 && status == kExitSuccess) status = kExitFailed;
  if (nothingArrived && status == kExitSuccess) status = kExitNoStreamData;
  Shutdown();
  return status;
}

// devices.size() doubles as the index of the next factory: with 2 devices and 3 factories, factory
// 2 is next. A device that fails to start stays in the list, so the index moves on, its factory is
// not tried again and the summary can still name it.
void HostSimulator::StartNewDevices(double nowMs) {
  const int factories = manager->FactoryCount();
  while (static_cast<int>(devices.size()) < factories) {
    AnalogSystem::IDeviceFactory* factory = manager->Factory(static_cast<int>(devices.size()));
    devices.push_back(std::make_unique<HostedDevice>(factory));
    HostedDevice& device = *devices.back();
    // What the plug-in logged before and while the device starts comes first.
    ShowMessages();
    std::vector<std::string> problems;
    const bool started = device.Start(manager.get(), options.rateHz, nowMs, problems);
    // Brings out what was logged during the start before the problems that Start reports.
    ShowMessages();
    for (const std::string& problem : problems) {
      view.Problem("handcast-host: device " + device.Name() + ": " + problem);
    }
    if (!started) {
      ++failedDevices;
      continue;
    }
    // Only devices that started reach the recorder. A mismatch with the header is reported but
    // does not stop the device or its recording.
    if (!recorder.AddDevice(device.ChannelNames())) {
      view.Problem("handcast-host: device " + device.Name() +
                   ": its channels differ from the recording's header; its values are recorded in "
                   "channel order");
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", options.rateHz);
    view.Info("device " + device.Name() + ": capturing at " + rate + " Hz, " +
              std::to_string(device.ChannelNames().size()) + " channels");
  }
}

void HostSimulator::ShowMessages(bool flush) {
  std::vector<std::pair<int, std::string>> lines;
  {
    std::lock_guard<std::mutex> lock(logMutex);
    // Swapping empties the queue in one short step, so the plug-in's threads are not held up at
    // logMutex while the lines are printed.
    lines.swap(logLines);
  }
  for (const auto& [level, line] : lines) {
    // Level 0 is shown bare; other levels are named, as in "(level 2) text". The same text goes to
    // the terminal view, the web view and the quoted lines.
    const std::string text = level == 0 ? line : "(level " + std::to_string(level) + ") " + line;
    view.Log("log: " + text);
    view.NoteHostLogLine(text);
    if (web != nullptr) web->AddHostLogLine(text);
    latestHostLog.push_back(text);
    if (latestHostLog.size() > kQuotedHostLogLines) latestHostLog.pop_front();
  }
  const double nowMs = manager->HostTimeMs();
  for (auto& device : devices) {
    for (const std::string& line : device->TakeDeviceLogLines(nowMs, flush)) {
      view.Log("device log: " + device->Name() + ": " + line);
    }
  }
}

// Builds, for example, "Handcast.dll 1.2.0, 12.3 s of 60.0 s, 2 devices, 5 log lines, Ctrl-C
// stops". The " of" part appears only with a duration.
void HostSimulator::UpdateTitle(double nowMs, bool stopped) {
  if (view.ViewMode() != LiveView::Mode::kTerminal) return;
  std::string title = libraryName + " " + versionText + ", " + Seconds(nowMs - captureStartMs);
  if (options.durationSeconds) title += " of " + Seconds(*options.durationSeconds * 1000.0);
  title += ", " + std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices");
  title += ", " + std::to_string(manager->LogLineCount()) + " log lines, ";
  title += stopped ? "stopped" : "Ctrl-C stops";
  view.SetTitle(title);
}

// Must run after the devices are stopped, because CaptureSeconds is 0 until then, and before
// Shutdown, which destroys the devices and the manager read here.
void HostSimulator::PrintSummary(double nowMs) {
  const int logCount = manager->LogLineCount();
  std::printf("summary: %s %s, %.2f s, %zu %s, %d host log %s\n", libraryName.c_str(), versionText.c_str(),
              (nowMs - captureStartMs) / 1000.0, devices.size(), devices.size() == 1 ? "device" : "devices", logCount,
              logCount == 1 ? "line" : "lines");
  for (const auto& device : devices) {
    if (!device->Capturing()) {
      std::printf("  %s: not capturing\n", device->Name().c_str());
      continue;
    }
    const double seconds = device->CaptureSeconds();
    // For example, 1200 frames in 10 s give 120.0 frames/s. With no measured time the rate is 0
    // rather than a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(device->CommittedFrames()) / seconds : 0;
    std::printf("  %s: %lld frames in %.2f s, %.1f frames/s", device->Name().c_str(), device->CommittedFrames(),
                seconds, rate);
    if (device->LostFrames() > 0) {
      std::printf(", %lld lost (not read in time)", device->LostFrames());
    }
    if (device->HasStreamStatus()) {
      std::printf(device->EverHadStreamData() ? ", stream data received" : ", no stream data received");
    }
    const int deviceLines = device->DeviceLogLineCount();
    if (deviceLines > 0) {
      std::printf(", %d device log %s", deviceLines, deviceLines == 1 ? "line" : "lines");
    }
    std::printf("\n");
  }
  // The dropouts of each device, from its "Stream Status" as it was read.
  for (const auto& device : devices) {
    // Without a stream status, or without any data, there are no arrivals to measure gaps between.
    if (!device->HasStreamStatus() || !device->EverHadStreamData()) continue;
    const HostedDevice::Dropouts& dropouts = device->StreamDropouts();
    std::printf("  dropouts %s: %d %s longer than 0.5 s", device->Name().c_str(), dropouts.count,
                dropouts.count == 1 ? "gap" : "gaps");
    if (dropouts.count > 0) {
      // longestStartMs is a host clock time. With capture started at 3000 ms, a gap from 15200 ms
      // is printed as 12.2 s after the start.
      std::printf(", longest %.1f s from %.1f s after the start", dropouts.longestMs / 1000,
                  (dropouts.longestStartMs - captureStartMs) / 1000);
    }
    if (dropouts.haveLoss) {
      std::printf(", loss over the run %.1f%%", dropouts.RunLossPercent());
    } else {
      std::printf(", loss over the run n/a");
    }
    std::printf("\n");
  }
  if (!options.recordPath.empty()) {
    std::printf("recorded %lld frames to %s\n", recorder.RowCount(), options.recordPath.c_str());
  }
  std::fflush(stdout);
}

bool NoStreamDataArrived(const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  if (devices.empty()) return true;
  bool withStatus = false;
  bool hadData = false;
  for (const auto& device : devices) {
    if (!device->HasStreamStatus()) continue;
    withStatus = true;
    if (device->EverHadStreamData()) hadData = true;
    // One device in this state decides for all of them, even if data arrived earlier in the run.
    if (device->Stream().state == StreamState::kPortUnavailable) return true;
  }
  // Devices without a stream status leave withStatus false, so a run made only of those returns
  // false here.
  return withStatus && !hadData;
}

// Prints nothing when data arrived. Otherwise the most specific cause wins: no devices, then the
// port, then frames without actors, then plain silence.
bool HostSimulator::PrintStreamSummary(const std::vector<std::string>& quoted) {
  if (!NoStreamDataArrived(devices)) return false;
  bool portUnavailable = false;
  bool hadData = false;
  bool withoutActors = false;
  for (const auto& device : devices) {
    if (!device->HasStreamStatus()) continue;
    if (device->Stream().state == StreamState::kPortUnavailable) portUnavailable = true;
    if (device->EverHadStreamData()) hadData = true;
    if (device->EverWithoutActors()) withoutActors = true;
  }
  if (devices.empty()) {
    std::printf(
        "no device appeared: the plug-in makes its devices when stream frames arrive, so none did on UDP port "
        "14043, or the plug-in could not listen there\n");
  } else if (portUnavailable) {
    // Only in this branch can hadData be true: if the port is not the cause, NoStreamDataArrived
    // has already ruled out any data.
    std::printf(hadData ? "stream data stopped: UDP port 14043 could not be opened again\n"
                        : "no stream data arrived: UDP port 14043 could not be opened\n");
  } else if (withoutActors) {
    std::printf(
        "stream frames arrived without actors: no device got hands; in Rokoko Studio, add an actor and assign "
        "the gloves to it\n");
  } else {
    std::printf("no stream data arrived on UDP port 14043\n");
  }
  if (!quoted.empty()) {
    std::printf("the plug-in's last host log %s:\n", quoted.size() == 1 ? "line" : "lines");
    for (const std::string& line : quoted) std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
  return true;
}

// The library goes last because destroying the devices and the factories still runs code inside
// it. The echo is removed before the manager goes, so no late log line reaches this object. The
// steps tolerate members that were never set, as after an early return from Run, and a second call
// from the destructor.
void HostSimulator::Shutdown() {
  web.reset();
  devices.clear();
  if (manager != nullptr) manager->SetLogEcho(nullptr, nullptr);
  manager.reset();
  library.Free();
}

}  // namespace handcast::desk
