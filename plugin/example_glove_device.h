// ExampleGloveDevice: the glove device the plug-in gives the host for one
// hand of one actor of the live stream.
//
// Life: made by its factory (with identity properties and channels) ->
// configured -> capturing (StartCapture to StopCapture, collection thread
// running) -> stopped, any number of times -> destroyed by the host. While it
// captures, its collection loop (collection_loop.h) streams the hand's
// rotations from the hub's table into host frames at the sample rate.
//
// Thread contract: Configure, Deconfigure, StartCapture, StopCapture,
// OnPropertyChanged and destruction run on the host's threads, one at a time;
// RunCollectionLoop runs on the device's collection thread. `collectionThread`
// belongs to the host's threads.
#pragma once

#include <chrono>
#include <string>

#include "hub/glove_device_info.h"
#include "platform/thread.h"
#include "plugin/glove_device_base.h"
#include "plugin/stream_status.h"

namespace VaviVaduzPluginDevices::ExampleDevice {

class ExampleGloveDevice : public GloveDeviceBase {
 public:
  // How often destruction waits kStopWaitMs for the collection thread.
  static constexpr int kDestroyStopAttempts = 5;
  static constexpr unsigned kStopWaitMs = 1000;

  explicit ExampleGloveDevice(GloveDeviceInfo deviceInfo);
  // Stops a collection thread that still runs before the device goes. A
  // thread that has not ended after kDestroyStopAttempts waits (or whose
  // waits fail) is written to the host log once and left to end by itself:
  // a host thread must not hang or spin here.
  ~ExampleGloveDevice() override;

  // For tests: the wait used on the collection thread (WaitForThread unless
  // changed; null restores it). Set while no device is being stopped.
  using ThreadWait = handcast::platform::WaitResult (*)(handcast::platform::ThreadHandle, unsigned timeoutMs);
  static void SetThreadWaitForTesting(ThreadWait wait);

  // Deconfigures, configures the host's part, and asks the host manager to
  // read the device again. False, without asking, when a step fails.
  bool Configure() override;
  bool Deconfigure() override;
  // Starts the collection thread (also when the host's part refused, whose
  // result is then returned). False when no thread could be started, or when
  // the thread of an earlier capture has still not ended.
  bool StartCapture() override;
  // Stops the collection thread, waiting for it at most 1000 ms. False when
  // there was no thread, or it has not ended yet (the handle is then kept).
  bool StopCapture() override;
  void OnPropertyChanged(const char* name) override;

  int RunCollectionLoop() override;

 private:
  static unsigned CollectionThreadEntry(void* device);

  // Ends the collection thread: clears `collecting` and waits at most
  // `timeoutMs`. True when no thread is left.
  bool EndCollectionThread(unsigned timeoutMs);

  // Writes "Signal Strength" and "Battery" when they changed (in data state 2).
  void RefreshStatus();

  // Writes "Stream Status" when its text differs from `written`; `rate`
  // follows the stream's arrivals from look to look (collection thread).
  void UpdateStreamStatus(std::chrono::nanoseconds now, StreamRate& rate, std::string& written);

  handcast::platform::ThreadHandle collectionThread = nullptr;
};

}  // namespace VaviVaduzPluginDevices::ExampleDevice
