// The hub driven the way the plug-in drives it: through a host device manager
// that records log lines, factories and settings, and through real datagrams
// on loopback. Pipeline-only cases call ProcessDatagram directly on the test
// thread while nothing is sent, which keeps them free of timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "every_line_clock.h"
#include "host_log.h"
#include "hub_seams.h"
#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "host/device.h"
#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "hub/glove_hub.h"
#include "platform/library.h"
#include "platform/udp_sender.h"
#include "platform/winsock.h"
#include "plugin/glove_device_factory.h"
#include "pose/finger_rotation.h"
#include "stream/lz4_decompressor.h"
#include "tool_files.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using AnalogSystem::SimpleDeviceManager;
using handcast::testing::HostLog;
using handcast::testing::HubSeams;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An actor with both hand joints (at the identity) and no finger joints.
std::string ActorJson(const std::string& name) {
  const std::string body = "\"body\":{\"leftHand\":{},\"rightHand\":{}}";
  return name.empty() ? "{" + body + "}" : "{\"name\":\"" + name + "\"," + body + "}";
}

// Each frame a sixtieth of a second after the one made before it, as a
// stream's frames are: a frame with the last one's timestamp and bytes is a
// repeat, which the hub drops.
int framesMade = 0;

std::string StampText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", seconds);
  return text;
}

std::string FrameJsonAt(const std::vector<std::string>& names, double stamp) {
  std::string actors;
  for (const std::string& name : names) {
    if (!actors.empty()) actors += ",";
    actors += ActorJson(name);
  }
  return "{\"scene\":{\"timestamp\":" + StampText(stamp) + ",\"actors\":[" + actors + "]}}";
}

// An actor whose index fingers' proximal joints are turned by `angle`
// radians about x, relative to hands at the identity.
std::string PosedActorJson(const std::string& name, double angle) {
  char rotation[96];
  std::snprintf(rotation, sizeof(rotation), "{\"rotation\":{\"x\":%.9f,\"y\":0,\"z\":0,\"w\":%.9f}}",
                std::sin(angle / 2), std::cos(angle / 2));
  return "{\"name\":\"" + name + "\",\"body\":{\"leftHand\":{},\"rightHand\":{},\"leftIndexProximal\":" + rotation +
         ",\"rightIndexProximal\":" + rotation + "}}";
}

// The largest joint turn of a stored hand: the pose of PosedActorJson that
// reached it (the conversion moves axes, never angles).
double LargestJointAngle(const HandData& hand) {
  double largest = 0;
  for (const FingerJointRotation& joint : hand.joints) {
    const double sine = std::sqrt(joint.x * joint.x + joint.y * joint.y + joint.z * joint.z);
    largest = std::max(largest, 2 * std::asin(std::min(1.0, sine)));
  }
  return largest;
}

std::string FrameJson(const std::vector<std::string>& names) { return FrameJsonAt(names, 1.5 + ++framesMade / 60.0); }

// The clock of the pipeline's sender and timeline rules, moved by the cases.
std::atomic<std::int64_t> pipelineNow{1'000'000'000'000};
std::chrono::nanoseconds PipelineNow() { return std::chrono::nanoseconds(pipelineNow.load()); }
void AdvancePipelineClock(std::chrono::nanoseconds by) { pipelineNow.fetch_add(by.count()); }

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
  // is asked, so 127.0.0.2 may come out as 127.0.0.1).
  std::string ActualSource() {
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    Send({'p'}, ntohs(local.sin_port));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(probe, &set);
    timeval timeout{5, 0};
    std::string source;
    if (select(static_cast<int>(probe) + 1, &set, nullptr, nullptr, &timeout) > 0) {
      char byte;
      sockaddr_in from;
      handcast::platform::ReceiveDatagram(probe, &byte, 1, &from);
      source = handcast::platform::IPv4ToText(from.sin_addr.s_addr);
    }
    closesocket(probe);
    return source;
  }

 private:
  handcast::platform::UdpSender sender_;
};

// The repeat clock held at one reading of the every-line clock while it
// lives: lines written before are due again, and repeats within are held
// back. The every-line clock, put back afterwards, moves on by more than a
// window at its next reading.
std::atomic<std::int64_t> frozenNow{0};
std::chrono::nanoseconds FrozenNow() { return std::chrono::nanoseconds(frozenNow.load()); }

class FrozenRepeatClock {
 public:
  FrozenRepeatClock() {
    frozenNow.store(handcast_test::EveryLineClockNow().count());
    handcast::SetRepeatClockForTesting(&FrozenNow);
  }
  ~FrozenRepeatClock() { handcast_test::WriteEveryRepeatedLine(); }
  FrozenRepeatClock(const FrozenRepeatClock&) = delete;
  FrozenRepeatClock& operator=(const FrozenRepeatClock&) = delete;
};

class GloveHubTest : public ::testing::Test {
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
  SimpleDeviceManager manager_;
  std::unique_ptr<GloveHub> hub_;
  int logMark_ = 0;
};

TEST_F(GloveHubTest, ConstructionRegistersInstanceAndConnectsOnFirstAttempt) {
  hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  EXPECT_EQ(GloveHub::instance.load(), hub_.get());
  EXPECT_TRUE(hub_->deviceIds.empty());
  ASSERT_TRUE(WaitForLog("[Handcast] Successfully connected to Rokoko Studio"));
  hub_->JoinConnectionThread();
  EXPECT_EQ(hub_->connectionAttempts, 1u);
  EXPECT_TRUE(hub_->connected.load());
  EXPECT_EQ(ObserveRegisteredStream(1).port, StreamPort::kOpen);
  EXPECT_EQ(Logs(), (std::vector<std::string>{"Successfully connected to Rokoko Studio via UDP on port 14043",
                                              "[Handcast] Successfully connected to Rokoko Studio"}));
}

TEST_F(GloveHubTest, FailedConstructionRegistersAndPinsNothing) {
  const int pins = GloveHub::ModulePinsForTesting();
  GloveHub::FailNextThreadStartForTesting();
  try {
    GloveHub hub(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    ADD_FAILURE() << "construction did not fail";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  EXPECT_EQ(GloveHub::instance.load(), nullptr);
  EXPECT_FALSE(RegisteredHubConnected());
  HandData entry;
  EXPECT_FALSE(CopyRegisteredHandData(1, entry));
  EXPECT_EQ(GloveHub::ModulePinsForTesting(), pins);
  EXPECT_EQ(manager_.LogLineCount(), 0);
  // The next construction is whole again, and only it is registered.
  StartHub();
  EXPECT_EQ(GloveHub::instance.load(), hub_.get());
  EXPECT_TRUE(RegisteredHubConnected());
  EXPECT_EQ(GloveHub::ModulePinsForTesting(), pins + 1);
}

TEST_F(GloveHubTest, HubWhoseHostCallsStoppedStreamsButNeverCallsTheHost) {
  StartQuietHub();
  hub_->StopHostCalls();
  Process(FrameJson({"Ann"}));
  Process("short");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  HandData entry;
  EXPECT_TRUE(Entry(1, entry));  // the stream still reaches the table
  hub_.reset();                  // teardown's Disconnect line included
  EXPECT_TRUE(NewLogs().empty());
}

TEST_F(GloveHubTest, AbandonedHubIsUnreachableAndMakesNoHostCall) {
  StartQuietHub();
  hub_->AbandonThreads();
  EXPECT_EQ(GloveHub::instance.load(), nullptr);
  EXPECT_FALSE(RegisteredHubConnected());
  // What a receive thread already inside the pipeline would still do.
  Process(FrameJson({"Ann", "Bob"}));
  Process("short");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_TRUE(NewLogs().empty());
  // Outside the loader the abandoned hub may still be destroyed; silently.
  hub_.reset();
  EXPECT_TRUE(NewLogs().empty());
}

TEST_F(GloveHubTest, TeardownWritesDisconnectAndUnregisters) {
  StartQuietHub();
  hub_.reset();
  EXPECT_EQ(GloveHub::instance.load(), nullptr);
  EXPECT_EQ(NewLogs(), std::vector<std::string>{"Disconnected from Rokoko Studio"});
}

struct GiveUpCase {
  const char* name;
  bool settingExists;
  std::string setting;
  std::string expectedGiveUp;  // empty: no give-up line
};

TEST_F(GloveHubTest, TakenPortGivesTenFailedAttemptsAndTheGiveUpLine) {
  const std::string longAddress(400, 'a');
  const std::vector<GiveUpCase> cases = {
      {"named", true, "studio-pc", "[Handcast] Failed to connect to Rokoko Studio on studio-pc"},
      {"empty", true, "", "[Handcast] Failed to connect to Rokoko Studio on localhost"},
      {"absent", false, "", ""},
      {"cut to its buffer", true, longAddress,
       ("[Handcast] Failed to connect to Rokoko Studio on " + longAddress).substr(0, 259)},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Hold a port, then make the hub bind that one.
    RokokoUDPReceiver holder;
    RokokoUDPReceiver::SetPortForTesting(0);
    ASSERT_TRUE(holder.Initialize());
    RokokoUDPReceiver::SetPortForTesting(holder.BoundPort());

    SimpleDeviceManager manager;
    if (c.settingExists) manager.WriteStringSetting(GloveHub::kServerAddressSetting, c.setting.c_str());
    auto hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    hub->JoinConnectionThread();
    EXPECT_EQ(hub->connectionAttempts, 10u);
    EXPECT_FALSE(hub->connected.load());
    EXPECT_FALSE(hub->keepConnecting.load());
    // Every device would say so in its stream status.
    EXPECT_EQ(ObserveRegisteredStream(1).port, StreamPort::kUnavailable);

    std::vector<std::string> lines;
    char text[1024];
    for (int i = 0; i < manager.LogLineCount(); ++i) {
      manager.CopyLogLine(i, text, sizeof(text), nullptr);
      lines.push_back(text);
    }
    const std::string bindReason = "Failed to initialize Rokoko UDP receiver: Failed to bind to port " +
                                   std::to_string(holder.BoundPort()) + ". Port may be in use.";
    ASSERT_GE(lines.size(), 20u);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(lines[2 * i], bindReason);
      EXPECT_EQ(lines[2 * i + 1], "[Handcast] Failed to connect to Rokoko Studio");
    }
    std::size_t next = 20;
    if (!c.expectedGiveUp.empty()) {
      ASSERT_GT(lines.size(), next);
      EXPECT_EQ(lines[next++], c.expectedGiveUp);
    }
    ASSERT_EQ(lines.size(), next + 1);
    EXPECT_EQ(lines[next].rfind("[Handcast] Another program holds UDP port 14043", 0), 0u) << lines[next];
    hub.reset();
  }
}

TEST_F(GloveHubTest, PlainLz4AndPrefixedDatagramsOnLoopbackFillTheTable) {
  StartQuietHub();
  handcast::scene::SceneOptions options;
  options.actorCount = 1;
  options.names = {"Ann"};
  UdpSender sender;
  LetSenderGo();
  int round = CountLogs("[Handcast] Invalid JSON data (too short)");
  // Each form carries a frame of its own: the same frame twice is a repeat.
  const std::vector<const char*> forms = {"plain", "lz4", "lz4 behind a 7-byte prefix"};
  for (std::size_t form = 0; form < forms.size(); ++form) {
    SCOPED_TRACE(forms[form]);
    const handcast::scene::SceneFrame scene = handcast::scene::MakeScene(options, 12 + static_cast<int>(form), 0.2);
    std::vector<uint8_t> bytes;
    if (form == 2) bytes = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint8_t> payload = form == 0 ? Bytes(scene.json) : handcast::scene::CompressLz4Frame(scene.json);
    bytes.insert(bytes.end(), payload.begin(), payload.end());

    // What the table must hold: the conversion of the decoded actor.
    RokokoFrame decoded;
    ASSERT_TRUE(DecodeFrame(scene.json, decoded));
    std::vector<FingerJointRotation> expected(kFingerJointCount);
    CopyRawFingerRotations(decoded.actors[0], kHandSideRight, expected);
    for (int k = 0; k < kFingerJointCount; ++k) expected[static_cast<std::size_t>(k)].index = k;
    ConvertHandToLocalRotations(expected, decoded.actors[0], kHandSideRight, LogSink());
    {
      std::lock_guard<std::recursive_mutex> lock(*hub_->handDataMutex);
      hub_->handData.clear();
    }
    sender.Send(bytes, hub_->ReceiverPortForTesting());
    // Datagrams are handled in order on one thread: once the short marker
    // behind it is logged, the frame has been stored.
    sender.Send(Bytes("marker"), hub_->ReceiverPortForTesting());
    ++round;
    ASSERT_TRUE(WaitForLog("[Handcast] Invalid JSON data (too short)", round)) << AllLogs();
    HandData entry;
    ASSERT_TRUE(Entry(2, entry));
    ASSERT_EQ(entry.joints.size(), 15u);
    for (int k = 0; k < kFingerJointCount; ++k) {
      const FingerJointRotation& got = entry.joints[static_cast<std::size_t>(k)];
      const FingerJointRotation& want = expected[static_cast<std::size_t>(k)];
      EXPECT_EQ(got.index, k);
      EXPECT_FLOAT_EQ(got.x, want.x);
      EXPECT_FLOAT_EQ(got.y, want.y);
      EXPECT_FLOAT_EQ(got.z, want.z);
      EXPECT_FLOAT_EQ(got.w, want.w);
    }
  }
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
}

TEST_F(GloveHubTest, Lz4FrameOfTheLz4ToolIsDecoded) {
  StartQuietHub();
  const std::vector<uint8_t> bytes = handcast::testing::ReadBytes(
      handcast::platform::JoinPath(handcast::platform::ModuleFolder(&GloveHub::instance),
                                   handcast::platform::NativePath(L"lz4_data/payload-content-size.lz4")));
  ASSERT_FALSE(bytes.empty()) << "lz4_data/payload-content-size.lz4 cannot be read";
  hub_->ProcessDatagram(bytes, "127.0.0.1");
  EXPECT_EQ(hub_->deviceIds.size(), 4u) << AllLogs();
  HandData entry;
  EXPECT_TRUE(Entry(4, entry));
}

std::atomic<std::int64_t> manualNow{0};
std::chrono::nanoseconds ManualNow() { return std::chrono::nanoseconds(manualNow.load()); }
void AdvanceManualClock(std::chrono::milliseconds step) {
  manualNow.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count());
}

TEST_F(GloveHubTest, RepeatedLinesAreWrittenOnceThenEveryFiveSecondsWithTheirCount) {
  StartQuietHub();
  // Well past every line written so far.
  manualNow.store((handcast_test::EveryLineClockNow() + std::chrono::hours(1)).count());
  handcast::SetRepeatClockForTesting(&ManualNow);
  struct EveryLineAgain {
    ~EveryLineAgain() { handcast_test::WriteEveryRepeatedLine(); }
  } restore;
  // Different bytes, one cause; two causes apart; a frame without actors.
  for (int i = 0; i < 3; ++i) {
    Process("short");
    Process("binary" + std::string(10, static_cast<char>('a' + i)));
    Process("{\"scene\":{\"actors\":[]}}");
    AdvanceManualClock(std::chrono::seconds(1));
  }
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Invalid JSON data (too short)",
                           "[Handcast] Invalid JSON data (does not start with '{')",
                           "[Handcast] Binary data detected: 62 69 6E 61 72 79 61 61 61 61 61 61 61 61 61 61 ",
                           "[Handcast] Created new device: DefaultActor_LeftHand",
                           "[Handcast] Created new device: DefaultActor_RightHand",
                           "[Handcast] Detected 2 devices (Left & Right Hand)",
                           "[Handcast] No actors found in frame",
                       }));
  MarkLogs();
  AdvanceManualClock(std::chrono::seconds(2));  // 5 s after the first lines
  Process("short");
  Process("binary" + std::string(10, 'z'));
  Process("short");
  const std::string held = " (and 2 more like this in the last 5 s)";
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Invalid JSON data (too short)" + held,
                           "[Handcast] Invalid JSON data (does not start with '{')" + held,
                           "[Handcast] Binary data detected: 62 69 6E 61 72 79 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A " + held,
                       }));
}

TEST_F(GloveHubTest, PayloadChecksLogTheirLines) {
  StartQuietHub();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"8 bytes", "abcdefgh", {"[Handcast] Invalid JSON data (too short)"}},
      {"9 characters", "{\"a\":12}x", {"[Handcast] Invalid JSON data (too short)"}},
      {"10 characters go to the decoder, whose refusal is logged",
       "{\"a\":123}x",
       {"[Handcast] JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 10: syntax "
        "error while parsing value - invalid literal; last read: '123}x'; expected end of input"}},
      {"15 bytes dumped whole",
       "ABCDEFGHIJKLMNO",
       {"[Handcast] Invalid JSON data (does not start with '{')",
        "[Handcast] Binary data detected: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "}},
      {"100 bytes dumped as 20",
       std::string(100, '\x01'),
       {"[Handcast] Invalid JSON data (does not start with '{')",
        "[Handcast] Binary data detected: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkLogs();
    Process(c.bytes);
    EXPECT_EQ(NewLogs(), c.lines);
  }
}

TEST_F(GloveHubTest, DumpShowsDecompressedBytes) {
  StartQuietHub();
  MarkLogs();
  hub_->ProcessDatagram(handcast::scene::CompressLz4Frame("not json at all, but compressed"), "127.0.0.1");
  EXPECT_EQ(NewLogs(),
            (std::vector<std::string>{
                "[Handcast] Invalid JSON data (does not start with '{')",
                "[Handcast] Binary data detected: 6E 6F 74 20 6A 73 6F 6E 20 61 74 20 61 6C 6C 2C 20 62 75 74 "}));
}

// A compressed payload longer than a document may be is refused with the
// decoder's "too long" line, with and without its size in the frame header,
// behind the 7-byte prefix too, and above the decompressor's own 10 MiB: never
// with a line that calls it invalid JSON. One just within the limit is read.
TEST_F(GloveHubTest, CompressedPayloadLongerThanADocumentIsRefusedAsTooLong) {
  StartQuietHub();
  const std::string tooLong = "Frame refused: the document is longer than 1048576 bytes";
  const auto spaces = [](std::size_t size) {
    const std::string head = "{\"scene\":{\"actors\":[{\"name\":\"Ann\"}]";
    return head + std::string(size - head.size() - 2, ' ') + "}}";
  };
  const auto prefixed = [](std::vector<uint8_t> frame) {
    frame.insert(frame.begin(), 7, 0);
    return frame;
  };
  using handcast::scene::CompressLz4Frame;
  using handcast::scene::CompressLz4FrameWithoutSize;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"declared, one byte over", CompressLz4Frame(spaces(kMaxDocumentBytes + 1)), true},
      {"undeclared, one byte over", CompressLz4FrameWithoutSize(spaces(kMaxDocumentBytes + 1)), true},
      {"declared, behind the prefix", prefixed(CompressLz4Frame(spaces(kMaxDocumentBytes + 1))), true},
      {"declared, above 10 MiB", CompressLz4Frame(spaces(11 << 20)), true},
      {"undeclared, above 10 MiB", CompressLz4FrameWithoutSize(spaces(11 << 20)), true},
      {"declared, at the limit", CompressLz4Frame(spaces(kMaxDocumentBytes)), false},
      {"undeclared, at the limit", CompressLz4FrameWithoutSize(spaces(kMaxDocumentBytes)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkLogs();
    testing::internal::CaptureStderr();
    hub_->ProcessDatagram(c.bytes, "127.0.0.1");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, c.refused ? tooLong + "\n" : "");
    const std::vector<std::string> lines = NewLogs();
    for (const std::string& line : lines) EXPECT_EQ(line.find("Invalid JSON data"), std::string::npos) << line;
    // Ann's hands come with the first document read; the refused ones come
    // first and reach no decoder.
    EXPECT_EQ(manager_.FactoryCount(), c.refused ? 0 : 2);
  }
}

TEST_F(GloveHubTest, FrameWithoutActorsCreatesTheDefaultDevicesOnce) {
  StartQuietHub();
  Process("{\"scene\":{\"timestamp\":1}}");
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{"[Handcast] Created new device: DefaultActor_LeftHand",
                                                 "[Handcast] Created new device: DefaultActor_RightHand",
                                                 "[Handcast] Detected 2 devices (Left & Right Hand)",
                                                 "[Handcast] No actors found in frame"}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{1, 2}));
  MarkLogs();
  Process("{\"scene\":{\"timestamp\":2}}");
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{"[Handcast] Detected 2 devices (Left & Right Hand)",
                                                 "[Handcast] No actors found in frame"}));
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"DefaultActor_LeftHand", "DefaultActor_RightHand"}));
}

TEST_F(GloveHubTest, ActorsGetDevicesInFrameOrderOnce) {
  StartQuietHub();
  Process(FrameJson({"Ann", ""}));
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Created new device: Ann_LeftHand",
                           "[Handcast] Created new left hand device for Ann (ID: 1)",
                           "[Handcast] Created new device: Ann_RightHand",
                           "[Handcast] Created new right hand device for Ann (ID: 2)",
                           "[Handcast] Created new device: Actor2_LeftHand",
                           "[Handcast] Created new left hand device for Actor2 (ID: 3)",
                           "[Handcast] Created new device: Actor2_RightHand",
                           "[Handcast] Created new right hand device for Actor2 (ID: 4)",
                       }));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{1, 2, 3, 4}));

  MarkLogs();
  Process(FrameJson({"Ann", ""}));
  EXPECT_EQ(NewLogs(), std::vector<std::string>{});
  EXPECT_EQ(manager_.FactoryCount(), 4);
}

// An actor keeps its ids by name: when Studio drops an actor or reorders its
// list, a device never receives another person's hands.
TEST_F(GloveHubTest, ActorsKeepTheirDeviceIdsWhateverTheirPlaceInTheFrame) {
  StartQuietHub();
  auto frame = [](const std::vector<std::pair<std::string, double>>& actors) {
    std::string list;
    for (const auto& [name, angle] : actors) {
      if (!list.empty()) list += ",";
      list += PosedActorJson(name, angle);
    }
    return "{\"scene\":{\"timestamp\":" + StampText(1.5 + ++framesMade / 60.0) + ",\"actors\":[" + list + "]}}";
  };
  auto angleOf = [this](std::uint64_t id) {
    HandData entry;
    if (!Entry(id, entry)) return -1.0;
    return LargestJointAngle(entry);
  };
  Process(frame({{"A", 0.2}, {"B", 0.6}}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  Process(frame({{"B", 0.7}}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_NEAR(angleOf(3), 0.7, 1e-4);
  EXPECT_NEAR(angleOf(4), 0.7, 1e-4);
  EXPECT_NEAR(angleOf(1), 0.2, 1e-4);  // A's devices keep A's last hands
  Process(frame({{"B", 0.8}, {"A", 0.3}}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{3, 4, 1, 2}));
  for (std::uint64_t id : {1, 2}) EXPECT_NEAR(angleOf(id), 0.3, 1e-4) << id;
  for (std::uint64_t id : {3, 4}) EXPECT_NEAR(angleOf(id), 0.8, 1e-4) << id;
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"A_LeftHand", "A_RightHand", "B_LeftHand", "B_RightHand"}));
  // A newcomer takes the next free pair, wherever it stands.
  MarkLogs();
  Process(frame({{"C", 0.4}, {"B", 0.8}}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{5, 6, 3, 4}));
  EXPECT_NEAR(angleOf(5), 0.4, 1e-4);
  EXPECT_EQ(CountLogs("[Handcast] Created new left hand device for C (ID: 5)"), 1) << AllLogs();
}

TEST_F(GloveHubTest, OverlongActorNamesAreCutTo255BytesBetweenCharacters) {
  StartQuietHub();
  // 60,000 characters; and one whose 255th byte falls inside a 2-byte
  // character (254 'a' then é at bytes 255 and 256).
  const std::string huge(60000, 'x');
  const std::string across = std::string(254, 'a') + "\xC3\xA9" + "tail";
  Process(FrameJson({huge, across}));
  const std::string cutHuge(255, 'x');
  const std::string cutAcross(254, 'a');
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{cutHuge + "_LeftHand", cutHuge + "_RightHand",
                                                      cutAcross + "_LeftHand", cutAcross + "_RightHand"}));
  EXPECT_EQ(CountLogs("[Handcast] Created new left hand device for " + cutHuge + " (ID: 1)"), 1);
  EXPECT_EQ(CountLogs("[Handcast] Created new right hand device for " + cutAcross + " (ID: 4)"), 1);
}

// Two actors that show one name would give the host two devices of one
// name, and the host tells devices apart by name. Each case is the first
// frame of a fresh hub.
TEST_F(GloveHubTest, ActorsThatShowOneNameGetNumberedApart) {
  const std::string longName(300, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"twice, and an empty name beside its default",
       {"Dup", "Dup", "", "Actor3"},
       {"Dup", "Dup_2", "Actor3", "Actor3_2"}},
      {"a numbered name given by the stream keeps it", {"Ann", "Ann", "Ann_2"}, {"Ann", "Ann_3", "Ann_2"}},
      {"three times", {"Bo", "Bo", "Bo"}, {"Bo", "Bo_2", "Bo_3"}},
      {"names that differ only past the cut",
       {longName, longName + "y"},
       {std::string(255, 'x'), std::string(253, 'x') + "_2"}},
      {"names apart stay as given", {"Ann", "ann", "Ann_2"}, {"Ann", "ann", "Ann_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub_.reset();
    StartQuietHub();
    const int factoriesBefore = manager_.FactoryCount();
    Process(FrameJson(c.given));
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedLogs;
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      const std::string& shown = c.shown[i];
      expectedNames.push_back(shown + "_LeftHand");
      expectedNames.push_back(shown + "_RightHand");
      for (const char* side : {"left", "right"}) {
        expectedLogs.push_back("[Handcast] Created new device: " + shown + "_" + (side[0] == 'l' ? "Left" : "Right") +
                               "Hand");
        expectedLogs.push_back(std::string("[Handcast] Created new ") + side + " hand device for " + shown +
                               " (ID: " + std::to_string(2 * i + (side[0] == 'l' ? 1 : 2)) + ")");
      }
    }
    std::vector<std::string> names = FactoryNames();
    names.erase(names.begin(), names.begin() + factoriesBefore);
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(NewLogs(), expectedLogs);
  }
}

// Names reach the hub as the JSON escapes them, through the synthetic
// scene's real-shaped frames. A line feed in a name must not start a log
// line of its own, and a NUL must not cut a name: the host reads both as C
// strings.
TEST_F(GloveHubTest, ControlCharactersInNamesAreEscapedAndKeepActorsApart) {
  StartQuietHub();
  struct Case {
    const char* what;
    std::string given;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"line feed", "line\nbreak", "line\\u000abreak"},
      {"forged log line", "x\r\n[Handcast] Created new device: forged",
       "x\\u000d\\u000a[Handcast] Created new device: forged"},
      {"NUL", std::string("nul\0after", 9), "nul\\u0000after"},
      {"the name the NUL would cut to", "nul", "nul"},
      {"tab and DEL", "tab\tdel\x7F", "tab\\u0009del\\u007f"},
      // Shown as "evilexe.png" in a pane that honours the override.
      {"right-to-left override", "evil\xE2\x80\xAEgnp.exe", "evil\\u202egnp.exe"},
      {"zero-width space", "An\xE2\x80\x8Bn", "An\\u200bn"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "a\\u2028b"},
      {"spaces", "Ann Lee", "Ann Lee"},
      {"accent", "Zo\xC3\xAB", "Zo\xC3\xAB"},
      {"another script", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xB1\xB1\xE7\x94\xB0"},
      // A name that holds the escape's text reads like the name with the
      // control character, so it is numbered apart from it.
      {"escape text typed", "line\\u000abreak", "line\\u000abreak_2"},
  };
  handcast::scene::SceneOptions options;
  options.actorCount = static_cast<int>(cases.size());
  for (const Case& c : cases) options.names.push_back(c.given);
  Process(handcast::scene::MakeSceneFrame(options, 0, 0.0));

  std::vector<std::string> expectedNames;
  std::vector<std::string> expectedLogs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& shown = cases[i].shown;
    expectedNames.push_back(shown + "_LeftHand");
    expectedNames.push_back(shown + "_RightHand");
    expectedLogs.push_back("[Handcast] Created new device: " + shown + "_LeftHand");
    expectedLogs.push_back("[Handcast] Created new left hand device for " + shown +
                           " (ID: " + std::to_string(2 * i + 1) + ")");
    expectedLogs.push_back("[Handcast] Created new device: " + shown + "_RightHand");
    expectedLogs.push_back("[Handcast] Created new right hand device for " + shown +
                           " (ID: " + std::to_string(2 * i + 2) + ")");
  }
  EXPECT_EQ(FactoryNames(), expectedNames);
  EXPECT_EQ(NewLogs(), expectedLogs);
  for (int i = 0; i < manager_.FactoryCount(); ++i) {
    SCOPED_TRACE(cases[static_cast<std::size_t>(i / 2)].what);
    EXPECT_EQ(std::string(manager_.Factory(i)->DeviceName()).find_first_of(std::string("\0\n\r\t\x7F", 5)),
              std::string::npos);
  }
}

// Any text a line quotes is escaped on its way to the host, not only names:
// here a sender text (the receiver's own in real use).
TEST_F(GloveHubTest, HostLogLinesNeverCarryARawControlCharacter) {
  StartQuietHub();
  LetSenderGo();
  Process(FrameJson({}), std::string("10.0.0.9\r\n[Handcast] forged\0tail", 32));
  const std::vector<std::string> lines = NewLogs();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[0],
      "[Handcast] Now receiving the live stream from 10.0.0.9\\u000d\\u000a[Handcast] forged\\u0000tail; 127.0.0.1 "
      "has sent nothing for 1.0 s");
}

// The decoder's line quotes the input it last read, apostrophes and all;
// that quote is the sender's and must not make each document a cause of its
// own. The repeat clock stands still for the burst, at a time past every
// earlier line's window.
TEST_F(GloveHubTest, DocumentsDifferingOnlyInTheQuotedInputWriteOneDecoderLine) {
  StartQuietHub();
  std::vector<std::string> documents;
  for (int i = 0; i < 500; ++i) {
    const std::string variant = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26)};
    handcast::scene::SceneOptions options;
    options.names = {"O'Brien take " + variant};
    std::string json = handcast::scene::MakeSceneFrame(options, i, i / 60.0);
    // A raw control character ends the name: the library stops there and
    // quotes the name as read so far.
    const std::string quoted = "\"" + options.names[0] + "\"";
    const std::string::size_type at = json.find(quoted);
    ASSERT_NE(at, std::string::npos);
    json.insert(at + quoted.size() - 1, 1, '\x01');
    documents.push_back(json);
  }
  FrozenRepeatClock frozen;
  ::testing::internal::CaptureStderr();
  for (const std::string& document : documents) Process(document);
  // Another kind of fault still has a line of its own.
  Process("{\"scene\":{\"timestamp\":true}}");
  const std::string written = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, next; (next = written.find('\n', at)) != std::string::npos; at = next + 1) {
    lines.push_back(written.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 2u) << written.substr(0, 2000);
  EXPECT_EQ(lines[0].rfind("JSON parsing error: [json.exception.parse_error.101]", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("O'Brien take aa"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("type_error"), std::string::npos) << lines[1];
  // The host log gets the same two lines, limited by its own limiter.
  const std::vector<std::string> logged = NewLogs();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "[Handcast] " + lines[0]);
  EXPECT_EQ(logged[1], "[Handcast] " + lines[1]);
}

TEST_F(GloveHubTest, ActorThatLeavesAndReturnsAddsNoDevice) {
  StartQuietHub();
  Process(FrameJson({"Ann", "Ben", "Cy"}));
  ASSERT_EQ(manager_.FactoryCount(), 6);
  Process(FrameJson({"Ann", "Ben"}));
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  Process(FrameJson({"Ann", "Ben", "Cy"}));
  Process(FrameJson({}));  // a frame without actors after actors: ids 1 and 2 stay known
  Process(FrameJson({"Ann", "Ben", "Cy"}));
  EXPECT_EQ(manager_.FactoryCount(), 6) << AllLogs();
  EXPECT_EQ(hub_->deviceIds, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(GloveHubTest, EveryActorsHandsAreStoredEvenWithoutDevices) {
  StartQuietHub();
  Process("{\"scene\":{\"actors\":[{\"name\":\"A\"},{\"name\":\"B\"},{\"name\":\"C\"},{\"name\":\"D\"}]}}");
  for (std::uint64_t id = 1; id <= 8; ++id) {
    SCOPED_TRACE(id);
    HandData entry;
    ASSERT_TRUE(Entry(id, entry));
    EXPECT_EQ(entry.deviceId, id);
    ASSERT_EQ(entry.joints.size(), 15u);
    // No finger joints and no hand joint: the identity everywhere.
    for (const FingerJointRotation& r : entry.joints) {
      EXPECT_EQ(r.w, 1.0f);
      EXPECT_EQ(r.x, 0.0f);
    }
  }
  // Each hand without a reference joint says so once per finger.
  EXPECT_EQ(CountLogs("[Handcast] Left reference joint not available, using identity rotation"), 4 * 5);
  Process("{\"scene\":{}}");
  HandData entry;
  EXPECT_FALSE(Entry(1, entry));  // detection started over: the table is empty
}

TEST_F(GloveHubTest, StreamTimesFollowTheStoredHandsAndOutliveAStartOver) {
  StartQuietHub();
  EXPECT_TRUE(ObserveRegisteredStream(1).hub);
  EXPECT_FALSE(ObserveRegisteredStream(1).seen);
  const std::chrono::nanoseconds before = StreamClock();
  Process(FrameJson({"Ann", "Ben"}));
  const std::chrono::nanoseconds after = StreamClock();
  for (std::uint64_t id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    const StreamObservation seen = ObserveRegisteredStream(id);
    ASSERT_TRUE(seen.seen);
    EXPECT_GE(seen.lastData, before);
    EXPECT_LE(seen.lastData, after);
  }
  EXPECT_FALSE(ObserveRegisteredStream(5).seen);
  // Detection starting over empties the hand table, but the devices of the
  // hands that left can still tell how long ago their data came.
  const std::chrono::nanoseconds ann = ObserveRegisteredStream(1).lastData;
  Process("{\"scene\":{}}");
  HandData entry;
  ASSERT_FALSE(Entry(1, entry));
  EXPECT_TRUE(ObserveRegisteredStream(1).seen);
  EXPECT_EQ(ObserveRegisteredStream(1).lastData, ann);
  hub_.reset();
  EXPECT_FALSE(ObserveRegisteredStream(1).hub);
}

// The pipeline keeps one frame and one hand's rotation list from datagram to
// datagram: nothing of a datagram may reach the table through them later,
// neither a joint the next one lacks, nor an actor it no longer names, nor
// what a datagram that failed half way had decoded.
TEST_F(GloveHubTest, KeptFrameCarriesNothingIntoTheNextDatagram) {
  StartQuietHub();
  handcast::scene::SceneOptions options;
  options.actorCount = 2;
  // Actors keep their devices by name: Ann's are 1 and 2 in every frame.
  options.names = {"Ann", "Ben"};
  Process(handcast::scene::MakeSceneFrame(options, 30, 0.5));
  HandData bent;
  ASSERT_TRUE(Entry(1, bent));
  ASSERT_EQ(bent.joints.size(), 15u);
  ASSERT_NE(bent.joints[4].w, 1.0f) << "the scene's fingers must be bent for this case to tell anything";
  const std::chrono::nanoseconds secondActorLeft = ObserveRegisteredStream(3).lastData;
  const std::chrono::nanoseconds secondActorRight = ObserveRegisteredStream(4).lastData;

  // Two actors, the second with a joint whose rotation is not an object:
  // refused after the first actor was decoded.
  const std::string failing =
      "{\"scene\":{\"actors\":[" + ActorJson("Ann") + ",{\"name\":\"Ben\",\"body\":{\"leftHand\":{\"rotation\":3}}}]}}";
  Process(failing);
  Process(FrameJson({"Ann"}));
  for (std::uint64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    HandData entry;
    ASSERT_TRUE(Entry(id, entry));
    ASSERT_EQ(entry.joints.size(), 15u);
    // No finger joints now: the identity everywhere, as a fresh hub gives.
    for (const FingerJointRotation& r : entry.joints) {
      EXPECT_EQ(r.w, 1.0f);
      EXPECT_EQ(r.x, 0.0f);
      EXPECT_EQ(r.y, 0.0f);
      EXPECT_EQ(r.z, 0.0f);
    }
  }
  // The second actor was in neither later frame that decoded.
  EXPECT_EQ(ObserveRegisteredStream(3).lastData, secondActorLeft);
  EXPECT_EQ(ObserveRegisteredStream(4).lastData, secondActorRight);
}

TEST_F(GloveHubTest, FramesWithoutActorsAreToldToTheDevicesApartFromHandData) {
  StartQuietHub();
  EXPECT_FALSE(ObserveRegisteredStream(1).framesWithoutActors);
  Process(FrameJson({"Ann"}));
  // Frames with actors say nothing of frames without them.
  EXPECT_FALSE(ObserveRegisteredStream(1).framesWithoutActors);
  const std::chrono::nanoseconds before = StreamClock();
  Process("{\"scene\":{\"actors\":[]}}");
  const std::chrono::nanoseconds after = StreamClock();
  // Every id sees it, the default devices' and any other; the hand data's
  // time stays the last actor's.
  for (std::uint64_t id : {1, 2, 7}) {
    SCOPED_TRACE(id);
    const StreamObservation seen = ObserveRegisteredStream(id);
    ASSERT_TRUE(seen.framesWithoutActors);
    EXPECT_GE(seen.lastFrameWithoutActors, before);
    EXPECT_LE(seen.lastFrameWithoutActors, after);
  }
  EXPECT_LT(ObserveRegisteredStream(1).lastData, before);
}

// Motive shows its log, not standard error: the decoder's refusal of a
// document reaches the host log too, so that a stream that gives no device
// says why.
TEST_F(GloveHubTest, DecodeFailureIsDroppedAndItsLineReachesTheHostLog) {
  StartQuietHub();
  ::testing::internal::CaptureStderr();
  Process("{\"scene\":{\"timestamp\":true}}");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{"[Handcast] JSON parsing error: [json.exception.type_error.302] type "
                                                 "must be number, but is boolean"}));
  EXPECT_EQ(written, "JSON parsing error: [json.exception.type_error.302] type must be number, but is boolean\n");
  EXPECT_EQ(manager_.FactoryCount(), 0);
}

TEST_F(GloveHubTest, SenderFilterAcceptsOnlyTheConfiguredAddress) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "localhost");
  StartQuietHub();
  MarkLogs();
  Process(FrameJson({"Eve"}), "127.0.0.2");
  Process(FrameJson({"Eve"}), "127.0.0.2");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Ignoring datagrams from 127.0.0.2: \"Glove Server Address\" names 127.0.0.1; "
                           "set it to 127.0.0.2, or leave it empty to accept any sender"}));
  Process(FrameJson({"Ann"}), "127.0.0.1");
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(CountLogs("[Handcast] Receiving the live stream from 127.0.0.1"), 1);
}

TEST_F(GloveHubTest, SenderFilterWithRealDatagramsFromTwoLoopbackAddresses) {
  UdpSender other("127.0.0.2");
  if (other.ActualSource() != "127.0.0.2") GTEST_SKIP() << "this system sends from 127.0.0.1 whatever is bound";
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  UdpSender studio("127.0.0.1");
  LetSenderGo();
  other.Send(Bytes(FrameJson({"Eve"})), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(WaitForLog("[Handcast] Ignoring datagrams from 127.0.0.2"));
  studio.Send(Bytes(FrameJson({"Ann"})), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(WaitForLog("[Handcast] Created new right hand device for Ann (ID: 2)"));
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
}

TEST_F(GloveHubTest, UnresolvableServerNameAcceptsNoSender) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "no-such-host.invalid");
  StartHub();
  EXPECT_EQ(CountLogs("[Handcast] \"Glove Server Address\" is \"no-such-host.invalid\""), 1) << AllLogs();
  MarkLogs();
  Process(FrameJson({"Ann"}), "127.0.0.1");
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(NewLogs().size(), 1u);
}

TEST_F(GloveHubTest, IgnoredSendersAreNamedOnceAndBounded) {
  StartQuietHub();
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 40; ++i) Process("short", "10.0.0." + std::to_string(i));
  }
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 10.0.0."), 16);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 10.0.0.1 while receiving the live stream from 127.0.0.1; "
                      "set \"Glove Server Address\" to choose"),
            1);
  EXPECT_EQ(CountLogs("[Handcast] More than 16 computers have sent to UDP port 14043"), 1);
  EXPECT_EQ(hub_->StreamCounts().ignored.load(), 120u);
  EXPECT_EQ(CountLogs("[Handcast] Invalid JSON data (too short)"), 2);  // only StartQuietHub's own
}

// Each datagram is a whole scene: of a sender that got ahead of the pipeline
// only the newest counts, unless it does not decode.
TEST_F(GloveHubTest, BatchDecodesTheNewestDatagramOfEachSenderAndFallsBackPastFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> batch;
    std::vector<std::string> devices;
    std::uint64_t superseded;
    int failureLines;  // "Invalid JSON data (too short)"
  };
  const std::string ann = FrameJson({"Ann"});
  const std::string ben = FrameJson({"Ben"});
  const std::string cy = FrameJson({"Cy"});
  const std::string bad = "{bad}";
  const std::vector<Case> cases = {
      {"one datagram", {{ann, "127.0.0.1"}}, {"Ann"}, 0, 0},
      {"one sender: the newest only", {{ann, "127.0.0.1"}, {ben, "127.0.0.1"}, {cy, "127.0.0.1"}}, {"Cy"}, 2, 0},
      // The other sender is not even decoded while 127.0.0.1 is followed.
      {"a second sender is ignored", {{ann, "127.0.0.1"}, {bad, "127.0.0.2"}, {cy, "127.0.0.1"}}, {"Cy"}, 1, 0},
      {"newest fails: the next newest", {{ann, "127.0.0.1"}, {ben, "127.0.0.1"}, {bad, "127.0.0.1"}}, {"Ben"}, 1, 1},
      {"two newest fail", {{ann, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}}, {"Ann"}, 0, 2},
      {"none decodes", {{bad, "127.0.0.1"}, {bad, "127.0.0.1"}}, {}, 0, 2},
      {"at most four decodes",
       {{ann, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}, {bad, "127.0.0.1"}},
       {},
       1,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.reset();
    StartQuietHub();
    const int factoriesBefore = manager_.FactoryCount();
    ProcessBatch(c.batch);
    std::vector<std::string> expected;
    for (const std::string& actor : c.devices) {
      expected.push_back(actor + "_LeftHand");
      expected.push_back(actor + "_RightHand");
    }
    std::vector<std::string> names = FactoryNames();
    names.erase(names.begin(), names.begin() + factoriesBefore);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(hub_->SupersededDatagramsForTesting(), c.superseded);
    int failures = 0;
    for (const std::string& line : NewLogs()) failures += line == "[Handcast] Invalid JSON data (too short)";
    EXPECT_EQ(failures, c.failureLines) << AllLogs();
  }
}

// What the log tells of a batch follows the order the datagrams arrived in,
// even though the newest was tried first: a line about a later datagram never
// comes before the effects of an earlier one.
TEST_F(GloveHubTest, BatchLogLinesFollowTheArrivalOrder) {
  StartQuietHub();
  ProcessBatch({{FrameJson({"Ann"}), "127.0.0.1"}, {"marker", "127.0.0.1"}});
  EXPECT_EQ(NewLogs(), (std::vector<std::string>{
                           "[Handcast] Created new device: Ann_LeftHand",
                           "[Handcast] Created new left hand device for Ann (ID: 1)",
                           "[Handcast] Created new device: Ann_RightHand",
                           "[Handcast] Created new right hand device for Ann (ID: 2)",
                           "[Handcast] Invalid JSON data (too short)",
                       }));
}

// Superseded datagrams still tell who sends: a filtered sender is named once,
// and its datagrams never hide the accepted sender's.
TEST_F(GloveHubTest, BatchNamesEverySenderOnceAndFiltersThemAsSingleDatagrams) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  MarkLogs();
  ProcessBatch({{FrameJson({"Eve"}), "127.0.0.2"},
                {FrameJson({"Ann"}), "127.0.0.1"},
                {FrameJson({"Eve"}), "127.0.0.2"},
                {FrameJson({"Ivy"}), "127.0.0.2"}});
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.2"), 1) << AllLogs();
}

// While the followed sender is heard, every other one is ignored before it is
// decoded; after a second of silence the next one heard is followed. A new
// port of the same address is another sender (Studio restarted).
TEST_F(GloveHubTest, OneSenderIsFollowedUntilItHasBeenSilentForASecond) {
  using std::chrono::milliseconds;
  StartQuietHub();
  Process(FrameJson({"Ann"}));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  AdvancePipelineClock(milliseconds(999));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  EXPECT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"}));
  EXPECT_EQ(hub_->StreamCounts().ignored.load(), 2u);

  AdvancePipelineClock(milliseconds(1));
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  EXPECT_EQ(FactoryNames(),
            (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand", "Eve_LeftHand", "Eve_RightHand"}));
  Process(FrameJson({"Ivy"}), "127.0.0.2", 5001);
  AdvancePipelineClock(milliseconds(1500));
  Process(FrameJson({"Ivy"}), "127.0.0.2", 5001);
  EXPECT_EQ(manager_.FactoryCount(), 6);
  std::vector<std::string> senderLines;
  for (const std::string& line : NewLogs()) {
    if (line.find("the live stream from") != std::string::npos) senderLines.push_back(line);
  }
  EXPECT_EQ(senderLines,
            (std::vector<std::string>{
                "[Handcast] Ignoring datagrams from 127.0.0.2:5000 while receiving the live stream from 127.0.0.1; set "
                "\"Glove Server Address\" to choose",
                "[Handcast] Now receiving the live stream from 127.0.0.2:5000; 127.0.0.1 has sent nothing for 1.0 s",
                "[Handcast] Ignoring datagrams from 127.0.0.2:5001 while receiving the live stream from "
                "127.0.0.2:5000; set \"Glove Server Address\" to choose",
                "[Handcast] Now receiving the live stream from 127.0.0.2:5001; 127.0.0.2:5000 has sent nothing for "
                "1.5 s",
            }));
}

// "Glove Server Address" filters by address first; among the senders it lets
// through, one is followed.
TEST_F(GloveHubTest, ServerAddressFiltersFirstThenOneOfItsSendersIsFollowed) {
  manager_.WriteStringSetting(GloveHub::kServerAddressSetting, "127.0.0.1");
  StartQuietHub();
  Process(FrameJson({"Eve"}), "127.0.0.2", 5000);
  Process(FrameJson({"Ivy"}), "127.0.0.1", 6000);
  EXPECT_EQ(manager_.FactoryCount(), 0);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.2: \"Glove Server Address\" names 127.0.0.1"), 1);
  EXPECT_EQ(CountLogs("[Handcast] Ignoring datagrams from 127.0.0.1:6000 while receiving the live stream from "
                      "127.0.0.1;"),
            1);
}

// The followed sender's frames never take a hand back along its timeline,
// and never hold it for longer than a quarter of a second.
TEST_F(GloveHubTest, FramesNeverGoBackAlongTheTimeline) {
  struct Step {
    double stamp;
    double angle;   // of the frame's hands; -1: the previous step's bytes again
    int advanceMs;  // the clock moves on this much before the frame
    bool applied;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t reordered, repeated, newTimelines;
  };
  const double big = 131072.0;  // 2^17 s: a float's step there is 1/64 s
  const std::vector<Case> cases = {
      {"in order", {{1.0, 0.1, 0, true}, {1.0167, 0.2, 16, true}, {1.0333, 0.3, 17, true}}, 0, 0, 0},
      {"late datagram dropped", {{2.0, 0.1, 0, true}, {1.9833, 0.2, 16, false}, {2.0167, 0.3, 17, true}}, 1, 0, 0},
      {"single-precision stamps at 2^17 s",
       {{big, 0.1, 0, true}, {big - 1.0 / 64, 0.2, 16, true}, {big - 3.0 / 64, 0.3, 16, false}},
       1,
       0,
       0},
      {"equal stamp: the same bytes are a repeat, others are applied",
       {{3.0, 0.1, 0, true}, {3.0, -1, 16, false}, {3.0, 0.2, 16, true}, {3.0, 0.3, 16, true}},
       0,
       1,
       0},
      {"a quarter second of late frames starts a new timeline",
       {{10.0, 0.1, 0, true},
        {5.0, 0.2, 16, false},
        {5.0167, 0.3, 100, false},
        {5.0333, 0.4, 150, true},
        {5.05, 0.5, 16, true},
        {4.0, 0.6, 16, false}},
       3,
       0,
       1},
      {"a zero stamp is applied and leaves the timeline",
       {{4.0, 0.1, 0, true}, {0, 0.2, 16, true}, {3.9, 0.3, 16, false}, {4.0167, 0.4, 16, true}},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.reset();
    StartQuietHub();
    std::string text;
    double shown = -1;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const Step& step = c.steps[k];
      SCOPED_TRACE(k);
      AdvancePipelineClock(std::chrono::milliseconds(step.advanceMs));
      if (step.angle >= 0) {
        text = "{\"scene\":{\"timestamp\":" + StampText(step.stamp) + ",\"actors\":[" +
               PosedActorJson("Ann", step.angle) + "]}}";
      }
      Process(text);
      if (step.applied && step.angle >= 0) shown = step.angle;
      EXPECT_NEAR(AngleOf(1), shown, 1e-4);
    }
    EXPECT_EQ(hub_->StreamCounts().reordered.load(), c.reordered);
    EXPECT_EQ(hub_->StreamCounts().repeated.load(), c.repeated);
    EXPECT_EQ(hub_->StreamCounts().newTimelines.load(), c.newTimelines);
  }
  EXPECT_EQ(CountLogs("[Handcast] The live stream's timestamps went back from 10.000 s to 5.033 s"), 1) << AllLogs();
}

// Of a batch, the newest-arrived datagram that the timeline accepts is the
// one applied: a late one that arrived last does not hide the frame before it.
TEST_F(GloveHubTest, BatchTriesNewestArrivedFirstUntilOneIsApplied) {
  StartQuietHub();
  auto posed = [](double stamp, double angle) {
    return "{\"scene\":{\"timestamp\":" + StampText(stamp) + ",\"actors\":[" + PosedActorJson("Ann", angle) + "]}}";
  };
  Process(posed(2.0, 0.1));
  ProcessBatch({{posed(2.0167, 0.2), "127.0.0.1"}, {posed(2.0333, 0.3), "127.0.0.1"}, {posed(1.9, 0.4), "127.0.0.1"}});
  EXPECT_NEAR(AngleOf(1), 0.3, 1e-4);
  EXPECT_EQ(hub_->StreamCounts().reordered.load(), 1u);
  EXPECT_EQ(hub_->SupersededDatagramsForTesting(), 1u);
}

// A gap in the followed stream longer than half a second is told when it
// ends, with the time since the plug-in loaded; shorter ones are not.
TEST_F(GloveHubTest, GapsLongerThanHalfASecondAreLoggedWhenTheyEnd) {
  using std::chrono::milliseconds;
  StartQuietHub();
  Process(FrameJson({"Ann"}));
  MarkLogs();
  AdvancePipelineClock(milliseconds(400));
  Process(FrameJson({"Ann"}));
  AdvancePipelineClock(milliseconds(7000));
  Process(FrameJson({"Ann"}));
  std::vector<std::string> gaps;
  for (const std::string& line : NewLogs()) {
    if (line.rfind("[Handcast] No live-stream data for ", 0) == 0) gaps.push_back(line);
  }
  ASSERT_EQ(gaps.size(), 1u) << AllLogs();
  EXPECT_EQ(gaps[0].rfind("[Handcast] No live-stream data for 7.0 s, until ", 0), 0u) << gaps[0];
  EXPECT_NE(gaps[0].find(" s after loading"), std::string::npos) << gaps[0];
}

TEST_F(GloveHubTest, CompressedStreamWithoutLibraryIsExplainedOnce) {
  LZ4Decompressor::SetCandidatesForTesting({L"no-such-lz4-library"});
  StartQuietHub();
  std::vector<uint8_t> frame = handcast::scene::CompressLz4Frame(FrameJson({"Ann"}));
  std::vector<uint8_t> prefixed(7 + frame.size(), 0);
  std::copy(frame.begin(), frame.end(), prefixed.begin() + 7);
  for (int i = 0; i < 5; ++i) {
    hub_->ProcessDatagram(frame, "127.0.0.1");
    hub_->ProcessDatagram(prefixed, "127.0.0.1");
  }
  EXPECT_EQ(CountLogs("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found (looked for: "
                      "no-such-lz4-library), one that offers Unity_LZ4_uncompressSize and Unity_LZ4_decompress. "
                      "Put lz4.dll beside the Handcast plug-in, or set Rokoko Studio's custom stream to plain JSON."),
            1)
      << AllLogs();
  // The binary-data lines of the pipeline itself stay as they are.
  EXPECT_EQ(CountLogs("[Handcast] Binary data detected: "), 10);
}

TEST_F(GloveHubTest, JsonV4LayoutIsNamedOnceAndItsNewtonsGetDevices) {
  StartQuietHub();
  Process("{\"scene\":{\"timestamp\":1,\"actors\":[{\"name\":\"Ann\"}],\"newtons\":[]}}");
  EXPECT_EQ(CountLogs("[Handcast] Reading Rokoko Studio's JSON v4 layout"), 0);
  for (int i = 0; i < 3; ++i) {
    Process(
        "{\"version\":\"3,0\",\"scene\":{\"timestamp\":1,\"actors\":[],"
        "\"newtons\":[{\"name\":\"Ann\",\"joints\":[]},{\"name\":\"Bea\",\"joints\":[]}],\"props\":[],\"characters\":[]"
        "}}");
  }
  EXPECT_EQ(CountLogs("[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")"), 1) << AllLogs();
  EXPECT_EQ(CountLogs("[Handcast] Created new left hand device for Bea (ID: 3)"), 1) << AllLogs();
  EXPECT_EQ(CountLogs("Set Rokoko Studio's custom stream to JSON v3"), 0);
}

TEST_F(GloveHubTest, SilenceAfterConnectingIsExplainedThenTheFirstSenderNamed) {
  GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds(50));
  hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  ASSERT_TRUE(WaitForLog("[Handcast] Nothing has arrived on UDP port 14043 yet."));
  UdpSender sender;
  for (int i = 0; i < 3; ++i) sender.Send(Bytes(FrameJson({"Ann"})), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(WaitForLog("[Handcast] Datagrams are now arriving on UDP port 14043, from 127.0.0.1"));
  ASSERT_TRUE(WaitForLog("[Handcast] Created new right hand device for Ann (ID: 2)"));
  hub_.reset();
  EXPECT_EQ(CountLogs("[Handcast] Datagrams are now arriving"), 1);
  EXPECT_EQ(CountLogs("[Handcast] Nothing has arrived"), 1);
  // What to check, the Windows firewall among it.
  EXPECT_EQ(CountLogs("[Handcast] Nothing has arrived on UDP port 14043 yet. In Rokoko Studio, check that the "
                      "custom live stream is on and targets this computer's address and port 14043; check that "
                      "this computer's firewall lets UDP port 14043 in (Windows Defender Firewall: allow this "
                      "program for the profile, Private or Public, of the network the stream comes from)."),
            1);
}

// A host whose setting read points the caller at text of its own.
class RedirectingManager : public SimpleDeviceManager {
 public:
  bool ReadStringSetting(const char*, char** value) const override {
    *value = const_cast<char*>("studio.local");
    return true;
  }
};

TEST(GloveHubSettings, HostTextBehindAnotherPointerIsReadAndOurBufferReleased) {
  HubSeams seams;
  RedirectingManager manager;
  {
    GloveHub hub(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    hub.JoinConnectionThread();
    EXPECT_EQ(hub.serverAddress, "studio.local");
  }
}

// A host that throws out of AddFactory, or out of LogMessage for the lines
// that begin with `line`: a standard exception or another kind.
class ThrowingManager : public SimpleDeviceManager {
 public:
  ThrowingManager(bool fromAddFactory, bool standard, std::string line = "")
      : fromAddFactory_(fromAddFactory), standard_(standard), line_(std::move(line)) {}
  void AddFactory(AnalogSystem::IDeviceFactory* factory) override {
    if (fromAddFactory_) Throw();
    SimpleDeviceManager::AddFactory(factory);
  }
  void LogMessage(const char* message, int level) override {
    if (!fromAddFactory_ && std::string(message).rfind(line_, 0) == 0) Throw();
    SimpleDeviceManager::LogMessage(message, level);
  }

 private:
  void Throw() const {
    if (standard_) throw std::runtime_error("the host says no");
    throw 7;
  }
  bool fromAddFactory_;
  bool standard_;
  std::string line_;
};

// Detection and the per-frame update each catch what the host throws at
// them and say so with their own line; the pipeline goes on with the next
// datagram.
TEST(GloveHubHostExceptions, DetectionAndTheUpdateLogWhatTheyCaught) {
  HubSeams seams;
  struct Case {
    const char* name;
    bool fromAddFactory;
    bool standard;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"AddFactory, standard", true, true, "[Handcast] Exception in actor detection: the host says no"},
      {"AddFactory, other", true, false, "[Handcast] Unknown exception in actor detection"},
      {"log line of the update, standard", false, true,
       "[Handcast] Exception in multi-device processing: the host says no"},
      {"log line of the update, other", false, false, "[Handcast] Unknown exception in multi-device processing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingManager manager(c.fromAddFactory, c.standard, "[Handcast] No actors found in frame");
    GloveHub hub(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    hub.JoinConnectionThread();
    hub.ProcessDatagram(Bytes(c.fromAddFactory ? FrameJson({"Ann"}) : FrameJson({})), "127.0.0.1");
    EXPECT_EQ(HostLog(manager).Count(c.expected), 1) << HostLog(manager).Text();
    // The next datagram is taken as usual.
    hub.ProcessDatagram(Bytes("short"), "127.0.0.1");
    EXPECT_EQ(HostLog(manager).Count("[Handcast] Invalid JSON data (too short)"), 1);
  }
}

TEST(GloveHubWithoutHost, RunsSilentlyWithoutManager) {
  HubSeams seams;
  {
    GloveHub hub(nullptr, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    hub.JoinConnectionThread();
    hub.ProcessDatagram(Bytes(FrameJson({"Ann"})), "127.0.0.1");
    hub.ProcessDatagram(Bytes("garbage!"), "127.0.0.1");
    EXPECT_EQ(hub.deviceIds.size(), 2u);
  }
}

}  // namespace
