// Feeds arbitrary datagrams to the whole datagram pipeline of one hub, the
// way its receive thread does: LZ4 recovery through our real lz4 library
// (loaded from beside this fuzzer, instrumented like everything else),
// payload checks, decoding, actor detection with its factory hand-over, the
// finger conversion and the hand data table. A fake host takes the factories:
// it makes one device of each (as the host would) and counts them.
//
// An input is one wake-up of the receive thread: the datagrams that waited on
// the socket together, separated by kBatchSeparator (one datagram when it
// holds none), the odd ones from a second sender.
//
// One hub lives for the whole run, so state carries over from input to input
// as it does in a capture session. Beyond the sanitizers' findings, the run
// stops on a broken promise: a device id handed over twice or outside what
// a frame can name, or a table entry that is not 15 valid rotations under
// its own id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fuzz/datagram_mix.h"
#include "host/device.h"
#include "host/device_manager.h"
#include "hub/glove_hub.h"
#include "platform/library.h"
#include "plugin/glove_device_factory.h"
#include "pose/finger_rotation.h"
#include "stream/lz4_decompressor.h"
#include "stream/rokoko_udp_receiver.h"

namespace {

using VaviVaduzPluginDevices::ExampleDevice::ExampleGloveDeviceFactory;

constexpr std::uint64_t kLargestDeviceId = 2 * kMaxActorsPerFrame;
constexpr char kBatchSeparator[] = "\n--next datagram--\n";
constexpr std::size_t kSeparatorLength = sizeof(kBatchSeparator) - 1;

void Require(bool condition, const char* what) {
  if (condition) return;
  // Standard output: the fuzz runs close standard error, which the code
  // under test fills with its own failure lines.
  std::printf("datagram_pipeline_fuzzer: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

// The host's side, as little of it as the pipeline reaches: log lines are
// dropped, settings are absent, factories are checked, used once and freed.
class CountingHost : public AnalogSystem::IDeviceManager {
 public:
  int InterfaceVersion() const override { return 1; }
  void AddFactory(AnalogSystem::IDeviceFactory* factory) override {
    Require(factory != nullptr, "a null factory was handed over");
    std::unique_ptr<AnalogSystem::IDeviceFactory> owned(factory);
    auto* glove = dynamic_cast<ExampleGloveDeviceFactory*>(factory);
    Require(glove != nullptr, "a factory of another kind was handed over");
    const std::uint64_t id = glove->Info().deviceId;
    Require(id >= 1 && id <= kLargestDeviceId, "a device id no frame can name was handed over");
    Require(ids.insert(id).second, "a device id was handed over twice");
    std::unique_ptr<AnalogSystem::IDevice> device(factory->CreateDevice());
    Require(device != nullptr, "the factory made no device");
  }
  int FactoryCount() const override { return static_cast<int>(ids.size()); }
  AnalogSystem::IDeviceFactory* Factory(int) const override { return nullptr; }
  void PostDeviceMessage(AnalogSystem::IDevice*, const char*, int) override {}
  void LogMessage(const char* message, int) override { Require(message != nullptr, "a null log line"); }
  double HostTimeMs() const override { return 0; }
  bool ReadIntSetting(const char*, int*) const override { return false; }
  bool WriteStringSetting(const char*, const char*) override { return false; }
  bool RemoveSetting(const char*) override { return false; }
  bool ReadStringSetting(const char*, char**) const override { return false; }

 private:
  std::set<std::uint64_t> ids;
};

CountingHost* host = nullptr;
GloveHub* hub = nullptr;

void CheckTable() {
  std::lock_guard<std::recursive_mutex> lock(*hub->handDataMutex);
  Require(hub->handData.size() <= kLargestDeviceId, "the table holds more entries than a frame can name");
  for (const auto& [id, entry] : hub->handData) {
    Require(entry.deviceId == id, "a table entry is filed under another id");
    Require(entry.joints.size() == static_cast<std::size_t>(kFingerJointCount), "a table entry without 15 joints");
    for (const FingerJointRotation& r : entry.joints) {
      Require(IsValidRotation(r.w, r.x, r.y, r.z), "an invalid rotation was stored");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The lz4 library beside the fuzzer, loaded now so that its coverage
  // counters are known from the first input on.
  static int marker;
  LZ4Decompressor::SetCandidatesForTesting({handcast::platform::JoinPath(
      handcast::platform::ModuleFolder(&marker), handcast::platform::SharedLibraryFileName(L"lz4"))});
  Require(LZ4Decompressor::EnsureLoaded(), "our lz4 library was not found beside the fuzzer");

  // A hub whose receiver listens on a port nobody sends to, and whose
  // connection thread ends right after connecting.
  RokokoUDPReceiver::SetPortForTesting(0);
  GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds(0));
  host = new CountingHost();
  hub = new GloveHub(host, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  hub->JoinConnectionThread();
  Require(hub->connected.load(), "the hub did not connect");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The receiver delivers neither empty datagrams nor longer ones.
  if (size == 0) return 0;
  static DatagramBatch batch(handcast::mix::kLargestDelivered);
  batch.Clear();
  std::size_t begin = 0;
  while (begin <= size && !batch.Full()) {
    std::size_t end = begin;
    while (end < size &&
           (size - end < kSeparatorLength || std::memcmp(data + end, kBatchSeparator, kSeparatorLength) != 0)) {
      ++end;
    }
    const std::size_t length = end - begin;
    // The receiver delivers neither empty datagrams nor longer ones.
    if (length > 0 && length <= handcast::mix::kLargestDelivered) {
      std::memcpy(batch.Slot(), data + begin, length);
      const bool second = batch.Count() % 2 == 1;
      batch.Commit(length, second ? 0x0200007Fu : 0x0100007Fu, second ? "127.0.0.2" : "127.0.0.1");
    }
    begin = end + kSeparatorLength;
  }
  if (batch.Empty()) return 0;
  hub->ProcessDatagrams(batch);
  CheckTable();
  Require(hub->deviceIds.size() <= kLargestDeviceId, "more device ids registered than a frame can name");
  return 0;
}
