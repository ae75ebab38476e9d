// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.

#include "plugin/example_glove_device.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "hub/host_log_line.h"
#include "hub/host_sdk.h"

namespace VaviVaduzPluginDevices::ExampleDevice {

namespace platform = handcast::platform;

namespace {
// Shared by every device in the process; EndCollectionThread loads it anew for each wait, so a
// replacement takes effect at the next one.
std::atomic<ExampleGloveDevice::ThreadWait> threadWait{&platform::WaitForThread};
}  // namespace

void ExampleGloveDevice::SetThreadWaitForTesting(ThreadWait wait) {
  threadWait.store(wait != nullptr ? wait : &platform::WaitForThread);
}

// info is a member of the base class, whose constructor takes no arguments, so it is filled in the
// body.
ExampleGloveDevice::ExampleGloveDevice(GloveDeviceInfo deviceInfo) { info = std::move(deviceInfo); }

ExampleGloveDevice::~ExampleGloveDevice() {
  // The loop works on this object, so it must be gone before the object is.
  // It ends within one iteration once collecting is clear.
  for (int attempt = 0; attempt < kDestroyStopAttempts; ++attempt) {
    // True at once when no thread is left; otherwise five waits of 1000 ms hold the host thread
    // for about 5 s at most.
    if (EndCollectionThread(kStopWaitMs)) return;
  }
  handcast::WriteHostLogLine(DeviceManager(), "[Handcast] The collection thread of device " +
                                                  std::to_string(info.deviceId) + " (" + info.actorName +
                                                  ") did not stop while the device was removed; it is left to end "
                                                  "by itself");
  platform::CloseThread(collectionThread);
  collectionThread = nullptr;
}

bool ExampleGloveDevice::Configure() {
  if (!Deconfigure()) return false;
  if (!cPluginDevice<float>::Configure()) return false;
  if (AnalogSystem::IDeviceManager* manager = DeviceManager()) {
    manager->PostDeviceMessage(this, "", 5);
  }
  return true;
}

bool ExampleGloveDevice::Deconfigure() { return cPluginDevice<float>::Deconfigure(); }

bool ExampleGloveDevice::StartCapture() {
  // A second loop on the same device would write the same frames twice.
  if (!EndCollectionThread(kStopWaitMs)) return false;
  const bool hostStarted = cPluginDevice<float>::StartCapture();
  // Both steps must precede StartThread. The last stop left a notification behind that would cut
  // the new loop's first pause short, and a loop that found collecting still clear would end at
  // once.
  wake.Rearm();
  collecting = true;
  collectionThread = platform::StartThread(&ExampleGloveDevice::CollectionThreadEntry, this);
  if (collectionThread == nullptr) return false;
  return hostStarted;
}

bool ExampleGloveDevice::StopCapture() {
  cPluginDevice<float>::StopCapture();
  StopCollecting();
  // EndCollectionThread reports true when there is no thread, but a stop without one has to return
  // false, hence this separate check.
  if (collectionThread == nullptr) return false;
  return EndCollectionThread(kStopWaitMs);
}

void ExampleGloveDevice::OnPropertyChanged(const char* name) {
  cPluginDevice<float>::OnPropertyChanged(name);
  if (name == nullptr) return;
  if (std::strcmp(name, kRatePropName) == 0) {
    // Starts from the current rate, so a read that leaves the variable untouched keeps that rate.
    double rate = sampleRate;
    GetProperty(kRatePropName, rate);
    SetSampleRate(rate);
  } else if (std::strcmp(name, kDataStatePropName) == 0) {
    int state = 0;
    GetProperty(kDataStatePropName, state);
    // Resetting the remembered values along with the shown ones makes RefreshStatus write again
    // later: with a battery at 80, leaving the receiving state stores -1, and on return 80 differs
    // from -1 and is shown even though the level never changed.
    if (state != handcast::host_sdk::kDataStateReceiving) {
      lastBattery = -1;
      SetProperty(kBatteryPropName, -1);
      lastSignalStrength = -1;
      SetProperty(kSignalStrengthPropName, -1);
    }
  } else if (std::strcmp(name, kSmoothingPropName) == 0) {
    ReadSmoothing();
  } else if (std::strcmp(name, "Glove Solver") == 0) {
    int solver = 0;
    GetProperty("Glove Solver", solver);
    SetProperty(kUserDataPropName, solver);
  }
}

unsigned ExampleGloveDevice::CollectionThreadEntry(void* device) {
  // Nothing may escape a thread of the plug-in into the host.
  try {
    return static_cast<unsigned>(static_cast<GloveDeviceBase*>(device)->RunCollectionLoop());
  } catch (...) {
    return 1;
  }
}

// Shared by start, stop and destruction. The handle is closed and cleared only once the wait
// reports the thread ended; after a timeout or a failed wait it stays, so a later call can wait on
// the same thread again.
bool ExampleGloveDevice::EndCollectionThread(unsigned timeoutMs) {
  if (collectionThread == nullptr) return true;
  StopCollecting();
  if (threadWait.load()(collectionThread, timeoutMs) != platform::WaitResult::kEnded) {
    return false;
  }
  platform::CloseThread(collectionThread);
  collectionThread = nullptr;
  return true;
}

void ExampleGloveDevice::RefreshStatus() {
  int state = 0;
  GetProperty(kDataStatePropName, state);
  // Outside the receiving state nothing is written, so the -1 values set by OnPropertyChanged stay
  // visible.
  if (state != handcast::host_sdk::kDataStateReceiving) return;
  if (info.signalStrength != lastSignalStrength) {
    lastSignalStrength = info.signalStrength;
    SetProperty(kSignalStrengthPropName, static_cast<int>(info.signalStrength));
  }
  if (info.batteryLevel != lastBattery) {
    lastBattery = info.batteryLevel;
    SetProperty(kBatteryPropName, static_cast<int>(info.batteryLevel));
  }
}

}  // namespace VaviVaduzPluginDevices::ExampleDevice
