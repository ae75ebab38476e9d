// Construction, teardown, host logging and the connection thread of the hub.
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include "hub/glove_hub.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "hub/host_log_line.h"
#include "hub/host_sdk.h"
#include "platform/library.h"
#include "platform/winsock.h"

std::atomic<GloveHub*> GloveHub::instance{nullptr};

namespace {

constexpr std::size_t kSettingBufferSize = 260;
constexpr std::size_t kMessageBufferSize = 260;

std::atomic<std::int64_t> silenceNoticeMs{GloveHub::kSilenceNotice.count()};
std::atomic<bool> failNextThreadStart{false};
std::atomic<int> modulePins{0};

// The window of the host log's repeat limiter from the environment, when it
// names a whole number of seconds (at most a day).
void ConfigureLogRepeats(handcast::RepeatLimiter& limiter) {
  const std::string text =
      handcast::platform::ToUtf8(handcast::platform::EnvironmentValue(GloveHub::kLogRepeatSecondsVariable));
  if (text.empty() || text.size() > 5) return;
  long seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > 24 * 3600) return;
  limiter.SetWindow(std::chrono::seconds(seconds));
}

}  // namespace

GloveHub::GloveHub(AnalogSystem::IDeviceManager* manager, DeviceFactoryMaker makeFactory) {
  ConfigureLogRepeats(logLimiter);
  deviceManager = manager;
  makeDeviceFactory = makeFactory;
  handDataMutex = std::make_unique<std::recursive_mutex>();
  if (failNextThreadStart.exchange(false)) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  // The connection thread reaches the hub through `this`; the data callback,
  // which reads the instance, is installed by that thread only later, and a
  // datagram that found no instance yet would merely be dropped.
  connectionThread = std::thread([this] { RunConnectionThread(); });
  // Nothing below can fail: a hub is registered only once it is whole.
  RegisterHandData(HandDataRegistration{&connected, handDataMutex.get(), &handData, &streamTimes, &streamPort,
                                        &lastFrameWithoutActors, &streamFigures});
  instance.store(this);
  // Devices the host keeps, and the hub's threads, run this library's code;
  // keep it mapped even if the host unloads it without asking us first.
  modulePins.fetch_add(1);
  handcast::platform::PinModule(reinterpret_cast<const void*>(&GloveHub::instance));
}

GloveHub::~GloveHub() {
  connected.store(false);
  keepConnecting.store(false);
  JoinConnectionThread();
  Disconnect();
  GloveHub* self = this;
  instance.compare_exchange_strong(self, nullptr);
  // Waits for collection loops inside the table; afterwards they find none.
  UnregisterHandData();
  deviceIds.clear();
  {
    std::lock_guard<std::recursive_mutex> lock(*handDataMutex);
    handData.clear();
    streamTimes.clear();
  }
  handDataMutex.reset();
}

void GloveHub::JoinConnectionThread() {
  if (!connectionThread.joinable()) return;
  if (connectionThread.get_id() == std::this_thread::get_id()) {
    // Joining itself would deadlock; the thread ends on its own with the
    // flags cleared.
    connectionThread.detach();
    return;
  }
  watchEnding.store(true);
  WakeConnectionThread();
  connectionThread.join();
}

void GloveHub::StopHostCalls() { hostCallsStopped.store(true); }

AnalogSystem::IDeviceManager* GloveHub::Host() const { return hostCallsStopped.load() ? nullptr : deviceManager; }

void GloveHub::FailNextThreadStartForTesting() { failNextThreadStart.store(true); }

int GloveHub::ModulePinsForTesting() { return modulePins.load(); }

void GloveHub::AbandonThreads() {
  StopHostCalls();
  connected.store(false);
  keepConnecting.store(false);
  GloveHub* self = this;
  instance.compare_exchange_strong(self, nullptr);
  // Waits only for a collection loop inside its one lookup, which takes no
  // lock of the loader's.
  UnregisterHandData();
  WakeConnectionThread();
  if (connectionThread.joinable()) connectionThread.detach();
  handcast::MutexLock lock(receiverMutex);
  if (receiver) receiver->RequestStop();
}

void GloveHub::Log(const std::string& line) const {
  AnalogSystem::IDeviceManager* host = Host();
  if (host == nullptr) return;
  if (pipeline.HoldLine(false, 0, line)) return;
  handcast::WriteHostLogLine(host, line);
}

void GloveHub::LogRepeating(std::uint64_t cause, const std::string& line) const {
  if (Host() == nullptr) return;
  if (pipeline.HoldLine(true, cause, line)) return;
  const handcast::RepeatLimiter::Verdict verdict = logLimiter.Admit(cause);
  if (!verdict.write) return;
  if (verdict.heldBack == 0) {
    Log(line);
  } else {
    Log(line + handcast::RepeatLimiter::Suffix(verdict));
  }
}

void GloveHub::LogRepeating(const std::string& line) const {
  LogRepeating(handcast::RepeatLimiter::MaskedKeyOf(line), line);
}

bool GloveHub::ReadServerAddressSetting(std::string& text) const {
  AnalogSystem::IDeviceManager* host = Host();
  if (host == nullptr) return false;
  std::unique_ptr<char[]> buffer(new char[kSettingBufferSize]());
  char* pointer = buffer.get();
  if (!host->ReadStringSetting(kServerAddressSetting, &pointer)) return false;
  // The host may point us at text of its own; ours is released either way, by
  // us, and never the host's. Text in our buffer is read no further than it.
  if (pointer == nullptr) {
    text.clear();
  } else if (pointer == buffer.get()) {
    text.assign(pointer, strnlen(pointer, kSettingBufferSize));
  } else {
    text.assign(pointer);
  }
  return true;
}

void GloveHub::RunConnectionThread() {
  while (!connected.load() && keepConnecting.load()) {
    if (connectionAttempts < maxConnectionAttempts) {
      if (serverAddress.empty()) {
        std::string text;
        if (ReadServerAddressSetting(text)) serverAddress = text;
      }
      connected.store(true);
      if (Connect()) {
        Log("[Handcast] Successfully connected to Rokoko Studio");
      } else {
        // Ten attempts in some ten milliseconds all fail the same way: the
        // first line of each kind says it.
        LogRepeating("[Handcast] Failed to connect to Rokoko Studio");
        connected.store(false);
      }
      ++connectionAttempts;
    } else {
      streamPort.store(static_cast<int>(StreamPort::kUnavailable));
      std::string text;
      if (ReadServerAddressSetting(text)) {
        char message[kMessageBufferSize];
        if (text.empty()) {
          std::snprintf(message, sizeof(message), "%s", "[Handcast] Failed to connect to Rokoko Studio on localhost");
        } else {
          // A very long address is cut to fit the line's buffer.
          std::snprintf(message, sizeof(message), "[Handcast] Failed to connect to Rokoko Studio on %s", text.c_str());
        }
        Log(message);
      }
      if (lastFailureWasBind) {
        Log("[Handcast] Another program holds UDP port 14043 (often a second copy of the host application, "
            "or another Rokoko integration). Close it.");
      }
      // The port may free at any time (the other program closes): the stream
      // is taken up then, without loading the plug-in again.
      if (ListenOnceThePortOpens()) {
        Log("Successfully connected to Rokoko Studio via UDP on port 14043");
        Log("[Handcast] Successfully connected to Rokoko Studio");
        connected.store(true);
      } else {
        keepConnecting.store(false);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (connected.load() && keepConnecting.load()) {
    WaitForFirstDatagram();
    WatchReceiver();
  }
}

void GloveHub::WakeConnectionThread() {
  handcast::MutexLock lock(wakeMutex);
  wake.notify_all();
}

void GloveHub::WaitForFirstDatagram() {
  if (silenceNoticeMs.load() <= 0) return;
  {
    handcast::MutexLock lock(wakeMutex);
    wake.wait_for(lock.ForWait(), std::chrono::milliseconds(silenceNoticeMs.load()), [this]() REQUIRES(wakeMutex) {
      return WatchEnding() || receiveLoopEnded || streamState.load() != kStreamWaiting;
    });
    if (receiveLoopEnded) return;
  }
  if (WatchEnding()) return;
  int expected = kStreamWaiting;
  if (!streamState.compare_exchange_strong(expected, kStreamSilenceNoted)) return;
  Log("[Handcast] Nothing has arrived on UDP port 14043 yet. In Rokoko Studio, check that the custom live stream "
      "is on and targets this computer's address and port 14043; check that this computer's firewall lets UDP "
      "port 14043 in (Windows Defender Firewall: allow this program for the profile, Private or Public, of the "
      "network the stream comes from).");
}

bool GloveHub::Connect() {
  try {
    // The old receiver goes only after the new one is stored, and before the
    // new one binds, so the port is free again.
    std::unique_ptr<RokokoUDPReceiver> fresh = std::make_unique<RokokoUDPReceiver>();
    std::unique_ptr<RokokoUDPReceiver> previous;
    {
      handcast::MutexLock lock(receiverMutex);
      previous = std::move(receiver);
      receiver = std::move(fresh);
    }
    previous.reset();

    lastFailureWasBind = false;
    if (!receiver->Initialize()) {
      std::string reason = receiver->GetLastErrorMessage();
      lastFailureWasBind = receiver->LastInitializeFailure() == RokokoUDPReceiver::InitializeFailure::kPortNotBound;
      if (!quietConnect) LogRepeating("Failed to initialize Rokoko UDP receiver: " + reason);
      return false;
    }
    pipeline.ConfigureSenderFilter(serverAddress);
    receiver->SetBatchCallback([](const DatagramBatch& batch) {
      GloveHub* hub = GloveHub::instance.load();
      if (hub == nullptr) return;
      hub->ProcessDatagrams(batch);
    });
    // The connection thread opens a new receiver when this one's loop fails.
    receiver->SetLoopEndCallback([](const std::string& reason) {
      GloveHub* hub = GloveHub::instance.load();
      if (hub == nullptr) return;
      hub->NoteReceiveLoopEnded(reason);
    });
    if (!receiver->StartListening()) {
      if (!quietConnect) LogRepeating("Failed to start Rokoko UDP listening: " + receiver->GetLastErrorMessage());
      return false;
    }
    // The library's unload may have asked this receiver to stop while it
    // started (AbandonThreads); starting set its flag again.
    if (!keepConnecting.load()) receiver->RequestStop();
    streamPort.store(static_cast<int>(StreamPort::kOpen));
    if (!quietConnect) Log("Successfully connected to Rokoko Studio via UDP on port 14043");
    return true;
  } catch (...) {
    if (!quietConnect) LogRepeating("Exception occurred while connecting to Rokoko");
    return false;
  }
}

void GloveHub::Disconnect() {
  if (receiver) {
    receiver->StopListening();
    receiver.reset();
  }
  Log("Disconnected from Rokoko Studio");
}

void GloveHub::NoteDatagramArrived(const std::string& sender) {
  int state = streamState.load();
  if (state == kStreamFlowing) return;
  while (state != kStreamFlowing && !streamState.compare_exchange_weak(state, kStreamFlowing)) {
  }
  if (state == kStreamWaiting) {
    WakeConnectionThread();
  } else if (state == kStreamSilenceNoted) {
    Log("[Handcast] Datagrams are now arriving on UDP port 14043, from " + sender);
  }
}

void GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds wait) { silenceNoticeMs.store(wait.count()); }

int GloveHub::ReceiverPortForTesting() const {
  handcast::MutexLock lock(receiverMutex);
  return receiver ? receiver->BoundPort() : -1;
}
