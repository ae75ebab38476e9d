// Construction, teardown, host logging and the connection thread of the hub.
#include "hub/glove_hub.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/device_manager.h"
#include "platform/library.h"
#include "platform/winsock.h"

std::atomic<GloveHub*> GloveHub::instance{nullptr};

namespace {

constexpr std::size_t kSettingBufferSize = 260;
constexpr std::size_t kMessageBufferSize = 260;

std::atomic<std::int64_t> silenceNoticeMs{GloveHub::kSilenceNotice.count()};
std::atomic<bool> failNextThreadStart{false};
std::atomic<int> modulePins{0};

}  // namespace

GloveHub::GloveHub(AnalogSystem::IDeviceManager* manager) {
  deviceManager = manager;
  handDataMutex = std::make_unique<std::recursive_mutex>();
  if (failNextThreadStart.exchange(false)) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  // The connection thread reaches the hub through `this`; the data callback,
  // which reads the instance, is installed by that thread only later, and a
  // datagram that found no instance yet would merely be dropped.
  connectionThread = std::thread([this] { RunConnectionThread(); });
  // Nothing below can fail: a hub is registered only once it is whole.
  RegisterHandData(HandDataRegistration{&connected, handDataMutex.get(), &handData});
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
  WakeConnectionThread();
  connectionThread.join();
}

void GloveHub::StopHostCalls() { hostCallsStopped.store(true); }

AnalogSystem::IDeviceManager* GloveHub::Host() const {
  return hostCallsStopped.load() ? nullptr : deviceManager;
}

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
  if (receiver) receiver->RequestStop();
}

void GloveHub::Log(const std::string& line) const {
  if (AnalogSystem::IDeviceManager* host = Host()) host->LogMessage(line.c_str(), 0);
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
        Log("[Handcast] Failed to connect to Rokoko Studio");
        connected.store(false);
      }
      ++connectionAttempts;
    } else {
      keepConnecting.store(false);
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
            "or another Rokoko integration). Close it, then load this plug-in again.");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (connected.load() && keepConnecting.load()) WaitForFirstDatagram();
}

void GloveHub::WakeConnectionThread() {
  std::lock_guard<std::mutex> lock(wakeMutex);
  wake.notify_all();
}

void GloveHub::WaitForFirstDatagram() {
  if (silenceNoticeMs.load() <= 0) return;
  {
    std::unique_lock<std::mutex> lock(wakeMutex);
    wake.wait_for(lock, std::chrono::milliseconds(silenceNoticeMs.load()),
                  [this] { return !keepConnecting.load() || streamState.load() != kStreamWaiting; });
  }
  if (!keepConnecting.load()) return;
  int expected = kStreamWaiting;
  if (!streamState.compare_exchange_strong(expected, kStreamSilenceNoted)) return;
  Log("[Handcast] Nothing has arrived on UDP port 14043 yet. In Rokoko Studio, check that the custom live stream "
      "is on and targets this computer's address and port 14043; check that this computer's firewall lets UDP "
      "port 14043 in.");
}

bool GloveHub::Connect() {
  try {
    // The old receiver goes only after the new one is stored, and before the
    // new one binds, so the port is free again.
    std::unique_ptr<RokokoUDPReceiver> previous = std::move(receiver);
    receiver = std::make_unique<RokokoUDPReceiver>();
    previous.reset();

    lastFailureWasBind = false;
    if (!receiver->Initialize()) {
      std::string reason = receiver->GetLastErrorMessage();
      lastFailureWasBind = reason.rfind("Failed to bind to port ", 0) == 0;
      Log("Failed to initialize Rokoko UDP receiver: " + reason);
      return false;
    }
    ConfigureSenderFilter(serverAddress);
    receiver->SetDataCallback([](const std::vector<uint8_t>& bytes, const std::string& sender) {
      GloveHub* hub = GloveHub::instance.load();
      if (hub == nullptr) return;
      hub->ProcessDatagram(bytes, sender);
    });
    // Nothing reconnects once the receive loop has failed; the user must hear
    // that the stream is over, not just see the fingers freeze.
    receiver->SetLoopEndCallback([](const std::string& reason) {
      GloveHub* hub = GloveHub::instance.load();
      if (hub == nullptr) return;
      hub->Log("[Handcast] Stopped receiving the live stream on UDP port 14043 (" + reason +
               "). No more data will arrive until this plug-in is loaded again.");
    });
    if (!receiver->StartListening()) {
      Log("Failed to start Rokoko UDP listening: " + receiver->GetLastErrorMessage());
      return false;
    }
    Log("Successfully connected to Rokoko Studio via UDP on port 14043");
    return true;
  } catch (...) {
    Log("Exception occurred while connecting to Rokoko");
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

void GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds wait) { silenceNoticeMs.store(wait.count()); }

int GloveHub::ReceiverPortForTesting() const { return receiver ? receiver->BoundPort() : -1; }

void GloveHub::ConfigureSenderFilter(const std::string& address) {
  filterSenders = false;
  senderNameUnresolved = false;
  allowedSenders.clear();
  if (address.empty()) return;
  filterSenders = true;
  for (std::uint32_t resolved : handcast::platform::ResolveIPv4(address)) {
    allowedSenders.push_back(handcast::platform::IPv4ToText(resolved));
  }
  if (allowedSenders.empty()) {
    senderNameUnresolved = true;
    Log("[Handcast] \"Glove Server Address\" is \"" + address +
        "\", which does not name an IPv4 address this computer can resolve. No live-stream datagram is accepted "
        "until the setting names the Rokoko Studio computer (or is left empty to accept any sender) and this "
        "plug-in is loaded again.");
  }
}
