// The fixture of the hub's suites (glove_hub_test, datagram_pipeline_test):
// a hub driven the way the plug-in drives it, through a host device manager
// that records log lines, factories and settings, and through real datagrams
// on loopback; and the frames the cases send. Cases that only feed the
// pipeline call ProcessDatagram(s) on the test thread while nothing is sent,
// which keeps them free of timing; the pipeline's clock is the cases' own
// (AdvancePipelineClock). Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "host_log.h"
#include "hub/glove_hub.h"
#include "hub_seams.h"
#include "loopback_receiver.h"
#include "platform/udp_sender.h"
#include "platform/winsock.h"
#include "plugin/glove_device_factory.h"
#include "pose/finger_rotation.h"
#include "stream/datagram_batch.h"

namespace handcast::testing {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An actor with both hand joints (at the identity) and no finger joints.
inline std::string ActorJson(const std::string& name) {
  const std::string body = "\"body\":{\"leftHand\":{},\"rightHand\":{}}";
  return name.empty() ? "{" + body + "}" : "{\"name\":\"" + name + "\"," + body + "}";
}

// Each frame a sixtieth of a second after the one made before it, as a
// stream's frames are: a frame with the last one's timestamp and bytes is a
// repeat, which the hub drops.
inline int framesMade = 0;

inline std::string StampText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", seconds);
  return text;
}

inline std::string FrameJsonAt(const std::vector<std::string>& names, double stamp) {
  std::string actors;
  for (const std::string& name : names) {
    if (!actors.empty()) actors += ",";
    actors += ActorJson(name);
  }
  return "{\"scene\":{\"timestamp\":" + StampText(stamp) + ",\"actors\":[" + actors + "]}}";
}

// An actor whose index fingers' proximal joints are turned by `angle`
// radians about x, relative to hands at the identity.
inline std::string PosedActorJson(const std::string& name, double angle) {
  char rotation[96];
  std::snprintf(rotation, sizeof(rotation), "{\"rotation\":{\"x\":%.9f,\"y\":0,\"z\":0,\"w\":%.9f}}",
                std::sin(angle / 2), std::cos(angle / 2));
  return "{\"name\":\"" + name + "\",\"body\":{\"leftHand\":{},\"rightHand\":{},\"leftIndexProximal\":" + rotation +
         ",\"rightIndexProximal\":" + rotation + "}}";
}

// The largest joint turn of a stored hand: the pose of PosedActorJson that
// reached it (the conversion moves axes, never angles).
inline double LargestJointAngle(const HandData& hand) {
  double largest = 0;
  for (const FingerJointRotation& joint : hand.joints) {
    const double sine = std::sqrt(joint.x * joint.x + joint.y * joint.y + joint.z * joint.z);
    largest = std::max(largest, 2 * std::asin(std::min(1.0, sine)));
  }
  return largest;
}

inline std::string FrameJson(const std::vector<std::string>& names) {
  return FrameJsonAt(names, 1.5 + ++framesMade / 60.0);
}

// The clock of the pipeline's sender and timeline rules, moved by the cases.
inline std::atomic<std::int64_t> pipelineNow{1'000'000'000'000};
inline std::chrono::nanoseconds PipelineNow() { return std::chrono::nanoseconds(pipelineNow.load()); }
inline void AdvancePipelineClock(std::chrono::nanoseconds by) { pipelineNow.fetch_add(by.count()); }

class UdpSender {
 public:
  explicit UdpSender(const char* from = "127.0.0.1") {
    handcast::platform::UdpSender::Options options;
    options.from = from;
    sender_.Open(handcast::platform::LoopbackIPv4(), 0, options);
  }
  void Send(const std::vector<uint8_t>& bytes, int port) {
    sender_.SendTo(handcast::platform::LoopbackIPv4(), port, bytes);
  }
  // The address the system actually sends from (Wine binds 0.0.0.0 whatever
  // is asked, so 127.0.0.2 may come out as 127.0.0.1); empty when the probe
  // got nothing.
  std::string ActualSource() {
    LoopbackReceiver probe;
    Send({'p'}, probe.Port());
    std::string bytes;
    std::string source;
    probe.Receive(bytes, &source);
    return source;
  }

 private:
  handcast::platform::UdpSender sender_;
};

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override { DatagramPipeline::SetClockForTesting(&PipelineNow); }
  void TearDown() override {
    hub_.reset();
    DatagramPipeline::SetClockForTesting(nullptr);
  }

  // The followed sender is let go: the next one heard is followed.
  void LetSenderGo() { AdvancePipelineClock(DatagramPipeline::kSenderSilence + std::chrono::milliseconds(1)); }

  // Also after an earlier hub of the same case: the waits count lines from
  // what the log held before.
  void StartHub() {
    const int connectedBefore = CountLogs("[Handcast] Successfully connected to Rokoko Studio");
    hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    ASSERT_TRUE(WaitForLog("[Handcast] Successfully connected to Rokoko Studio", connectedBefore + 1)) << AllLogs();
    hub_->JoinConnectionThread();
  }

  // The hub with its receiver up but the pipeline driven by the test.
  void StartQuietHub() {
    StartHub();
    // The first datagram from a sender names it once; get that said. It goes
    // through the receive thread, whose log line then orders everything it
    // did before whatever the test thread does next.
    const int shortBefore = CountLogs("[Handcast] Invalid JSON data (too short)");
    UdpSender sender;
    sender.Send(Bytes("{}"), hub_->ReceiverPortForTesting());
    ASSERT_TRUE(WaitForLog("[Handcast] Invalid JSON data (too short)", shortBefore + 1));
    // The cases' own sender, 127.0.0.1 without a port, is followed from now on.
    LetSenderGo();
    Process("{}");
    logMark_ = manager_.LogLineCount();
  }

  std::vector<std::string> Logs(int from = 0) const { return HostLog(manager_).Lines(from); }
  std::vector<std::string> NewLogs() const { return Logs(logMark_); }
  void MarkLogs() { logMark_ = manager_.LogLineCount(); }
  std::string AllLogs() const { return HostLog(manager_).Text(); }
  int CountLogs(const std::string& prefix) const { return HostLog(manager_).Count(prefix); }
  bool WaitForLog(const std::string& prefix, int times = 1) { return HostLog(manager_).WaitFor(prefix, times); }

  void Process(const std::string& text, const std::string& sender = "127.0.0.1", std::uint16_t port = 0) {
    hub_->ProcessDatagram(Bytes(text), sender, port);
  }

  // The largest joint angle stored for `id` (-1 without an entry).
  double AngleOf(std::uint64_t id) {
    HandData entry;
    if (!Entry(id, entry)) return -1.0;
    return LargestJointAngle(entry);
  }

  // The datagrams as one batch of the receive thread: (text, sender) in
  // arrival order.
  void ProcessBatch(const std::vector<std::pair<std::string, std::string>>& datagrams) {
    DatagramBatch batch(65000);
    for (const auto& [text, sender] : datagrams) {
      std::memcpy(batch.Slot(), text.data(), text.size());
      std::uint32_t address = 0;
      inet_pton(AF_INET, sender.c_str(), &address);
      batch.Commit(text.size(), address, sender);
    }
    hub_->ProcessDatagrams(batch);
  }

  std::vector<std::string> FactoryNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < manager_.FactoryCount(); ++i) names.push_back(manager_.Factory(i)->DeviceName());
    return names;
  }

  bool Entry(std::uint64_t id, HandData& out) {
    std::lock_guard<std::recursive_mutex> lock(*hub_->handDataMutex);
    auto it = hub_->handData.find(id);
    if (it == hub_->handData.end()) return false;
    out = it->second;
    return true;
  }

  // Cases that watch the silence notice turn it on for themselves, and cases
  // that try other lz4 candidates set their own.
  HubSeams seams_;
  AnalogSystem::SimpleDeviceManager manager_;
  std::unique_ptr<GloveHub> hub_;
  int logMark_ = 0;
};

}  // namespace handcast::testing
