// The built plug-in library under a flood of datagrams on its port, loaded
// and driven the way the host (and the host simulator, handcast-host) does:
// every device it hands over is created and captures throughout.
//
// For a bounded time, as fast as one sender on loopback goes, a shuffled mix
// of fuzz/datagram_mix.h: valid frames of 1 to 10 actors (plain, LZ4, LZ4
// behind a prefix), truncated and corrupt JSON, random bytes, oversized and
// empty datagrams, LZ4 frames that claim huge sizes or expand past the limit,
// too many actors, deep nesting. Afterwards:
// - a fresh valid frame reaches every device: its channels are the converted
//   rotations of that frame;
// - the heap holds no more than a small bound above what it held before (the
//   host's own logs are filled to what they keep beforehand, so that their
//   growth is not counted against the plug-in);
// - the host got exactly the factories of the valid actors' hands;
// - no part of the plug-in reported an exception;
// - the plug-in unloads cleanly while the flood goes on and every device
//   captures.
// The rate held and the memory before and after are printed and recorded as
// test properties.
//
// Another case sends one document far larger than any real frame at a time
// and checks what each costs and that the frame after it arrives.
//
// A second case floods the host simulator itself (handcast-host, a child
// process with the plug-in loaded and a recording on): it keeps streaming,
// ends by itself with a clean unload, and its last recorded frame of every
// device is the fresh frame sent after the flood.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/huge_documents.h"
#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "fuzz/datagram_mix.h"
#include "host/simple_device_manager.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/standard_error.h"
#include "plugin_fixture.h"
#include "pose/finger_rotation.h"
#include "tool_files.h"
#include "tools/scene/lz4_frame.h"

namespace {

using handcast::mix::Datagram;
using handcast::mix::Kind;
namespace huge = handcast::huge;
namespace mix = handcast::mix;
using handcast::testing::InBinaryFolder;
using handcast::testing::ReadFile;
using handcast::testing::ReadText;
using handcast::testing::Split;
namespace platform = handcast::platform;
using Clock = std::chrono::steady_clock;

constexpr int kActors = mix::kMaxValidActors;
constexpr int kDevices = 2 * kActors;

// True for a host log line in which part of the plug-in reports an exception
// it caught. The decoder's refusal of a document quotes the JSON library's
// exception text ("[json.exception.parse_error.101] ..."): that is the
// sender's fault, reported as meant, and not a failure of ours.
bool ReportsAnException(const std::string& line) {
  if (line.rfind("[Handcast] JSON parsing error: ", 0) == 0) return false;
  return line.find("xception") != std::string::npos;
}
constexpr double kRate = 120;
constexpr std::int64_t kHeapGrowthBound = 16 << 20;
// The host keeps the newest 4096 lines of each device log.
constexpr int kDeviceLogLines = 4096;
// A backlog of bombs and 10 MiB claims takes a while to work through under
// a sanitizer or Wine.
constexpr int kDrainWaitMs = 120000;

double FloodSeconds() {
  if (const char* text = std::getenv("HANDCAST_FLOOD_SECONDS")) {
    const double seconds = std::atof(text);
    if (seconds > 0) return seconds;
  }
  return HANDCAST_FLOOD_DEFAULT_SECONDS;
}

// How many of each kind the flood's pool holds; the pool is shuffled and
// sent round and round.
struct PoolShare {
  Kind kind;
  int count;
};
constexpr PoolShare kPool[] = {
    {Kind::kValidPlain, 60},    {Kind::kValidLz4, 60},    {Kind::kValidPrefixedLz4, 40}, {Kind::kShort, 50},
    {Kind::kTruncatedJson, 40}, {Kind::kCorruptJson, 40}, {Kind::kRandomBytes, 50},      {Kind::kPrefixedPlain, 20},
    {Kind::kLz4HugeClaim, 25},  {Kind::kLz4Bomb, 2},      {Kind::kLz4Garbage, 25},       {Kind::kLz4NotJson, 20},
    {Kind::kTooManyActors, 20}, {Kind::kDeepNesting, 10}, {Kind::kOversized, 20},        {Kind::kEmpty, 20},
};

std::vector<Datagram> MakePool() {
  std::mt19937 random(14043);
  std::vector<Datagram> pool;
  for (const PoolShare& share : kPool) {
    for (int i = 0; i < share.count; ++i) pool.push_back(mix::MakeDatagram(share.kind, random));
  }
  std::shuffle(pool.begin(), pool.end(), random);
  return pool;
}

struct FloodCount {
  long long sent = 0;
  long long refusedBySender = 0;  // sendto failed (a full send buffer, say)
  long long answeredInLog = 0;    // sent datagrams the plug-in answers with one "Invalid JSON data" line
  long long deliverable = 0;      // sent datagrams the receiver delivers
  double seconds = 0;
};

FloodCount Flood(LoopbackSender& sender, const std::vector<Datagram>& pool, std::chrono::duration<double> length,
                 const std::atomic<bool>* stop = nullptr) {
  FloodCount count;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(length);
  for (std::size_t i = 0;; ++i) {
    // The clock is read every 64 datagrams, so that reading it costs little.
    if (i % 64 == 0 && (Clock::now() >= end || (stop != nullptr && stop->load()))) break;
    const Datagram& d = pool[i % pool.size()];
    if (!sender.Send(d.bytes)) {
      ++count.refusedBySender;
      continue;
    }
    ++count.sent;
    count.answeredInLog += d.logsInvalidData ? 1 : 0;
    count.deliverable += d.dropped ? 0 : 1;
  }
  count.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return count;
}

// Counts the host log's lines as they come, on the plug-in's threads, and
// lets the test wait for one particular line.
class LogWatch {
 public:
  static void Echo(void* context, const char* line, int) { static_cast<LogWatch*>(context)->See(line); }

  // "Invalid JSON data" lines, not counting those of the markers.
  long long InvalidData() const { return invalidData_.load() - markerLines_.load(); }
  long long Exceptions() const { return exceptions_.load(); }

  // Sends a datagram whose binary-data line no other datagram produces and
  // waits for that line: everything sent before it has been processed, or
  // made obsolete by a newer datagram read with it.
  bool Drain(LoopbackSender& sender, int timeoutMs) {
    std::vector<std::uint8_t> marker = {'M', 'A', 'R', 'K'};
    ++markers_;
    for (int i = 0; i < 16; ++i) marker.push_back(static_cast<std::uint8_t>(markers_ * 31 + i));
    std::string line = "[Handcast] Binary data detected: ";
    for (std::uint8_t b : marker) {
      char group[4];
      std::snprintf(group, sizeof(group), "%02X ", static_cast<unsigned>(b));
      line += group;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = line;
    seen_ = false;
    lock.unlock();
    // The marker itself may be lost when the receiver's buffer is full; it
    // is sent again now and then.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    lock.lock();
    while (!seen_ && Clock::now() < end) {
      lock.unlock();
      sender.Send(marker);
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return seen_; });
    }
    return seen_;
  }

 private:
  void See(const char* text) {
    const std::string line(text);
    if (line.rfind("[Handcast] Invalid JSON data", 0) == 0) ++invalidData_;
    if (ReportsAnException(line)) ++exceptions_;
    if (line.rfind(kMarkerLine, 0) == 0) ++markerLines_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seen_ && line == awaited_) {
      seen_ = true;
      changed_.notify_all();
    }
  }

  static constexpr const char* kMarkerLine = "[Handcast] Binary data detected: 4D 41 52 4B ";

  std::atomic<long long> invalidData_{0};
  std::atomic<long long> markerLines_{0};
  std::atomic<long long> exceptions_{0};
  int markers_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string awaited_;
  bool seen_ = false;
};

double MiB(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flood's figures count the plug-in's answers in its log, and Drain
    // waits for a line per marker: every line is written here. The limits on
    // repeats have a suite of their own.
    platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"0");
    ASSERT_TRUE(plugin_.Ready()) << plugin_.error;
    manager_.SetLogEcho(&LogWatch::Echo, &watch_);
  }
  void TearDown() override {
    UnloadAndDeleteDevices(plugin_, devices_);
    manager_.SetLogEcho(nullptr, nullptr);
    platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"");
  }

  LoadedPlugin plugin_;
  SimpleDeviceManager manager_;
  HostLog log_{manager_};
  LogWatch watch_;
  std::vector<AnalogSystem::IDevice*> devices_;
};

// Defined before the flood below, so that it runs first where the whole
// suite shares one process (the Windows build): the plug-in stays mapped
// once loaded, and the decoder writes a line of a cause the flood already
// showed only a few seconds later.
//
// One datagram at a time through the real socket, each followed at once by
// a valid frame: documents far larger than any real frame are refused with
// their fixed line before they cost memory, and the frame right after them
// reaches the devices. Peak resident growth per datagram is checked where the
// system can restart the peak (Linux); the 10 MiB payloads come last, since
// the C library keeps the memory of the first for the next. The time each one held the receive
// thread, against a real frame in its place, is printed and recorded (the
// pipeline benchmark holds the timing figure).
TEST_F(FloodTest, OneHugeDocumentIsRefusedCheaplyAndTheFrameAfterItIsDelivered) {
  constexpr std::int64_t kPeakGrowthBound = 16 * 1000 * 1000;
  ASSERT_EQ(plugin_.enumerate(&manager_), 0);
  ASSERT_TRUE(log_.WaitFor("[Handcast] Successfully connected to Rokoko Studio")) << log_.Text();
  LoopbackSender sender;
  ASSERT_TRUE(sender.Send(mix::ValidDatagram(1, 1, false, false)));
  ASSERT_TRUE(manager_.WaitForFactoryCount(2, kWaitMs)) << log_.Text();
  std::vector<cPluginDeviceBase*> capturing;
  for (int i = 0; i < 2; ++i) {
    cPluginDeviceBase* device = handcast::testing::StartDevice(manager_.Factory(i), &manager_, kRate);
    ASSERT_NE(device, nullptr);
    devices_.push_back(device);
    capturing.push_back(device);
  }

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* line;  // the decoder's line on standard error, if any
  };
  std::vector<std::uint8_t> claim = mix::Lz4FrameClaimingSize(10485760, "");
  claim.resize(claim.size() - 8);  // no block at all: the header, then the end mark
  claim.insert(claim.end(), {0, 0, 0, 0});
  // The largest documents read: 1 MiB, and the largest tree within the
  // value limit.
  const std::string members = huge::LargestTreeDocument();
  ASSERT_EQ(CheckDocumentLimits(members), DocumentLimit::kWithin);
  ASSERT_EQ(CheckDocumentLimits(members.substr(0, members.size() - 3) + ",{},{}]}}"), DocumentLimit::kTooManyValues);
  const std::string refusedTooLong = "Frame refused: the document is longer than 1048576 bytes";
  const std::string refusedValues = "Frame refused: the document holds more than 65536 values";
  const std::string refusedDepth = "Frame refused: the document nests deeper than 64 levels";
  const std::vector<Case> cases = {
      {"a real frame", mix::ValidDatagram(1, 2, true, false), nullptr},
      {"1 MiB of empty actors", handcast::scene::CompressLz4Frame(huge::EmptyActorsDocument(kMaxDocumentBytes)),
       refusedValues.c_str()},
      {"1 MiB of empty v4 joints", handcast::scene::CompressLz4Frame(huge::EmptyV4JointsDocument(kMaxDocumentBytes)),
       refusedValues.c_str()},
      {"1 MiB of nesting", handcast::scene::CompressLz4Frame(huge::NestingDocument(kMaxDocumentBytes)),
       refusedDepth.c_str()},
      {"1 MiB of spaces, read", handcast::scene::CompressLz4Frame(huge::SpacesDocument(kMaxDocumentBytes)), nullptr},
      {"1 MiB string, read", handcast::scene::CompressLz4Frame(huge::LongStringDocument(kMaxDocumentBytes)), nullptr},
      {"the largest tree, read", handcast::scene::CompressLz4Frame(members), nullptr},
      {"19 bytes declaring 10 MiB", claim, nullptr},
      {"10 MiB of empty actors", handcast::scene::CompressLz4Frame(huge::EmptyActorsDocument(huge::kHugePayloadBytes)),
       refusedTooLong.c_str()},
      {"10 MiB of spaces", handcast::scene::CompressLz4Frame(huge::SpacesDocument(huge::kHugePayloadBytes)),
       refusedTooLong.c_str()},
  };
  ASSERT_EQ(cases[7].bytes.size(), 19u);

  static int marker;
  const std::wstring errorFile = platform::JoinPath(platform::ModuleFolder(&marker), L"flood_test.huge.stderr.txt");
  std::int64_t index = 100;
  double realFrameMs = 0;
  std::set<std::string> shownLines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.bytes.size(), 65000u);
    std::string errors;
    std::string fresh;
    platform::MemoryUse before;
    platform::MemoryUse after;
    bool peakRestarted = false;
    double heldMs = 0;
    {
      platform::StandardErrorToFile redirected(errorFile);
      ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs));
      peakRestarted = platform::ResetPeakResident();
      before = platform::CurrentMemoryUse();
      const Clock::time_point start = Clock::now();
      ASSERT_TRUE(sender.Send(c.bytes));
      // Alone on the socket, so that a frame waiting behind it cannot make
      // it obsolete before it is read.
      ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs));
      ASSERT_TRUE(sender.Send(mix::ValidDatagram(1, ++index, false, false, &fresh)));
      ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs));
      heldMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      after = platform::CurrentMemoryUse();
      std::fflush(stderr);
    }
    errors = ReadFile(errorFile);
    if (c.line != nullptr) {
      // The decoder writes a cause once per few seconds: a refusal seen in an
      // earlier case is held back now.
      if (shownLines.insert(c.line).second) {
        EXPECT_NE(errors.find(std::string(c.line) + "\n"), std::string::npos) << errors;
      }
    } else {
      EXPECT_EQ(errors.find("Frame refused"), std::string::npos) << errors;
    }
    EXPECT_EQ(errors.find("JSON parsing error"), std::string::npos) << errors;

    for (int i = 0; i < 2; ++i) {
      cPluginDeviceBase* device = capturing[static_cast<std::size_t>(i)];
      ASSERT_TRUE(device->WaitForCommittedFrames(device->CommittedFrameCount() + 2, kWaitMs));
      AnalogSystem::FrameRecord record;
      float values[60];
      ASSERT_TRUE(device->CopyLatestFrame(&record, values, 60));
      const std::vector<FingerJointRotation> hand = ExpectedHand(fresh, 0, i == 0 ? kHandSideLeft : kHandSideRight);
      for (int j = 0; j < kFingerJointCount; ++j) {
        EXPECT_FLOAT_EQ(values[4 * j + 0], hand[static_cast<std::size_t>(j)].w) << "joint " << j;
        EXPECT_FLOAT_EQ(values[4 * j + 1], hand[static_cast<std::size_t>(j)].x) << "joint " << j;
      }
    }

    const std::int64_t growth = after.peakResidentBytes - before.residentBytes;
    if (c.line == nullptr && std::string(c.name) == "a real frame") realFrameMs = heldMs;
    char peak[64] = "peak resident not measurable here";
    if (peakRestarted) std::snprintf(peak, sizeof peak, "peak resident %+.1f MB", static_cast<double>(growth) / 1e6);
    std::printf("huge: %-32s %6zu bytes: %s, %.1f ms to the next frame (%+.1f ms against a real frame)\n", c.name,
                c.bytes.size(), peak, heldMs, heldMs - realFrameMs);
    std::fflush(stdout);
    if (peakRestarted) RecordProperty(std::string("peak_growth_bytes ") + c.name, std::to_string(growth));
    RecordProperty(std::string("ms_to_next_frame ") + c.name, std::to_string(heldMs));
    if (peakRestarted && before.residentBytes >= 0 && after.peakResidentBytes >= 0) {
      EXPECT_LE(growth, kPeakGrowthBound);
    }
  }
  EXPECT_EQ(watch_.Exceptions(), 0);
  // The spaces document's one unnamed actor is Actor1, another actor than the
  // stream's own: it has two devices of its own, and nothing else does.
  ASSERT_EQ(manager_.FactoryCount(), 4);
  EXPECT_EQ(std::string(manager_.Factory(2)->DeviceName()), "Actor1_LeftHand");
}

TEST_F(FloodTest, PluginHoldsUnderAFloodOfValidAndHostileDatagrams) {
  ASSERT_EQ(plugin_.enumerate(&manager_), 0);
  ASSERT_TRUE(log_.WaitFor("[Handcast] Successfully connected to Rokoko Studio")) << log_.Text();
  LoopbackSender sender;

  // Every device of the largest valid frame, capturing.
  ASSERT_TRUE(sender.Send(mix::ValidDatagram(kActors, 1, false, false)));
  ASSERT_TRUE(manager_.WaitForFactoryCount(kDevices, kWaitMs)) << log_.Text();
  std::vector<cPluginDeviceBase*> capturing;
  for (int i = 0; i < kDevices; ++i) {
    cPluginDeviceBase* device = handcast::testing::StartDevice(manager_.Factory(i), &manager_, kRate);
    ASSERT_NE(device, nullptr);
    devices_.push_back(device);
    capturing.push_back(device);
  }
  for (cPluginDeviceBase* device : capturing) {
    ASSERT_TRUE(device->WaitForCommittedFrames(2, kWaitMs));
    // The device's timing line, at its longest, as many times as the host
    // keeps: later lines only replace these.
    for (int i = 0; i < kDeviceLogLines; ++i) {
      device->LogError(0, "[Example Device] Device timing resolution off by  %3.1f ms (requested:%3.1f, actual:%3.1f)",
                       -999.9, 999.9, 9999.9);
    }
  }

  const std::vector<Datagram> pool = MakePool();
  const double seconds = FloodSeconds();
  FloodCount flood;
  platform::MemoryUse before;
  platform::MemoryUse after;
  long long answeredBefore = 0;
  long long answeredAfter = 0;
  {
    // One line per refused frame from the decoder, hundreds of thousands.
    static int marker;
    const std::wstring errorFile = platform::JoinPath(platform::ModuleFolder(&marker), L"flood_test.stderr.txt");
    std::printf("flood: the plug-in's standard error goes to %s meanwhile\n", platform::ToUtf8(errorFile).c_str());
    std::fflush(stdout);
    platform::StandardErrorToFile quiet(errorFile);

    // A first round brings the allocators and the host log to their working
    // size.
    Flood(sender, pool, std::chrono::seconds(1));
    ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs)) << "the plug-in stopped answering after the first round";
    before = platform::CurrentMemoryUse();
    answeredBefore = watch_.InvalidData();

    flood = Flood(sender, pool, std::chrono::duration<double>(seconds));
    ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs)) << "the plug-in stopped answering after the flood";
    answeredAfter = watch_.InvalidData();
    after = platform::CurrentMemoryUse();
  }

  // A fresh valid frame reaches every device.
  std::string fresh;
  ASSERT_TRUE(sender.Send(mix::ValidDatagram(kActors, 424242, true, false, &fresh)));
  ASSERT_TRUE(watch_.Drain(sender, kDrainWaitMs));
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    cPluginDeviceBase* device = capturing[static_cast<std::size_t>(i)];
    ASSERT_TRUE(device->WaitForCommittedFrames(device->CommittedFrameCount() + 2, kWaitMs));
    AnalogSystem::FrameRecord record;
    float values[60];
    ASSERT_TRUE(device->CopyLatestFrame(&record, values, 60));
    const std::vector<FingerJointRotation> hand =
        ExpectedHand(fresh, static_cast<std::size_t>(i / 2), i % 2 == 0 ? kHandSideLeft : kHandSideRight);
    for (int j = 0; j < kFingerJointCount; ++j) {
      const FingerJointRotation& r = hand[static_cast<std::size_t>(j)];
      EXPECT_FLOAT_EQ(values[4 * j + 0], r.w) << "joint " << j;
      EXPECT_FLOAT_EQ(values[4 * j + 1], r.x) << "joint " << j;
      EXPECT_FLOAT_EQ(values[4 * j + 2], r.y) << "joint " << j;
      EXPECT_FLOAT_EQ(values[4 * j + 3], r.z) << "joint " << j;
    }
  }

  // The valid actors' hands, and nothing else.
  std::set<std::string> expected;
  for (int a = 1; a <= kActors; ++a) {
    expected.insert("Actor " + std::to_string(a) + "_LeftHand");
    expected.insert("Actor " + std::to_string(a) + "_RightHand");
  }
  std::set<std::string> names;
  for (int i = 0; i < manager_.FactoryCount(); ++i) names.insert(manager_.Factory(i)->DeviceName());
  EXPECT_EQ(manager_.FactoryCount(), kDevices);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(watch_.Exceptions(), 0) << log_.Text(std::max(0, manager_.LogLineCount() - 50));

  const double sentPerSecond = static_cast<double>(flood.sent) / flood.seconds;
  const double answeredShare = flood.answeredInLog > 0 ? static_cast<double>(answeredAfter - answeredBefore) /
                                                             static_cast<double>(flood.answeredInLog)
                                                       : 0;
  const double processedPerSecond = answeredShare * static_cast<double>(flood.deliverable) / flood.seconds;
  std::printf(
      "flood: %lld datagrams in %.1f s, %.0f/s sent (%lld refused by the sender); the plug-in processed about "
      "%.0f/s (%.0f%% of those it answers in its log)\n"
      "flood: heap %.1f MiB before, %.1f MiB after (%+.2f MiB); resident %.1f MiB before, %.1f MiB after\n",
      flood.sent, flood.seconds, sentPerSecond, flood.refusedBySender, processedPerSecond, 100 * answeredShare,
      MiB(before.heapBytes), MiB(after.heapBytes), MiB(after.heapBytes - before.heapBytes), MiB(before.residentBytes),
      MiB(after.residentBytes));
  RecordProperty("datagrams_sent", std::to_string(flood.sent));
  RecordProperty("seconds", std::to_string(flood.seconds));
  RecordProperty("datagrams_per_second_sent", std::to_string(static_cast<long long>(sentPerSecond)));
  RecordProperty("datagrams_per_second_processed", std::to_string(static_cast<long long>(processedPerSecond)));
  RecordProperty("heap_bytes_before", std::to_string(before.heapBytes));
  RecordProperty("heap_bytes_after", std::to_string(after.heapBytes));
  RecordProperty("resident_bytes_before", std::to_string(before.residentBytes));
  RecordProperty("resident_bytes_after", std::to_string(after.residentBytes));
  EXPECT_GT(flood.sent, 0);
  EXPECT_GT(answeredAfter, answeredBefore) << "the plug-in answered nothing during the flood";
  ASSERT_GE(before.heapBytes, 0);
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapGrowthBound);

  // Unload while the flood goes on and every device captures.
  std::atomic<bool> stop{false};
  std::thread flooding([&] {
    LoopbackSender own;
    Flood(own, pool, std::chrono::seconds(60), &stop);
  });
  EXPECT_EQ(plugin_.unload(), 0);
  stop.store(true);
  flooding.join();
  EXPECT_EQ(log_.Count("Disconnected from Rokoko Studio"), 2);
  for (cPluginDeviceBase* device : capturing) {
    const long long frames = device->CommittedFrameCount();
    EXPECT_TRUE(device->StopCapture());
    EXPECT_LE(device->CommittedFrameCount(), frames + 1);
  }
}

#ifdef HANDCAST_HOST_FILE

TEST(FloodHostSimulator, KeepsStreamingAndShowsTheFreshFrameAfterTheFlood) {
  const double floodSeconds = FloodSeconds();
  const double hostSeconds = floodSeconds + 4;
  const std::wstring csv = InBinaryFolder("flood-host.csv");
  const std::wstring output = InBinaryFolder("flood-host.txt");
  std::remove(platform::ToUtf8(csv).c_str());

  std::atomic<bool> hostEnded{false};
  int hostExit = -1;
  std::thread host([&] {
    hostExit = platform::RunProgram(InBinaryFolder(HANDCAST_HOST_FILE),
                                    {InBinaryFolder(HANDCAST_PLUGIN_FILE), L"--duration", std::to_wstring(hostSeconds),
                                     L"--rate", L"30", L"--record", csv, L"--quiet"},
                                    output);
    hostEnded.store(true);
  });

  // The flood starts with the host; whatever comes before the plug-in
  // listens is lost, as it would be.
  const std::vector<Datagram> pool = MakePool();
  LoopbackSender sender;
  const FloodCount flood = Flood(sender, pool, std::chrono::duration<double>(floodSeconds), &hostEnded);
  // Then the fresh frame, over and over until the host ends.
  std::string fresh;
  const std::vector<std::uint8_t> frame = mix::ValidDatagram(kActors, 515151, false, false, &fresh);
  while (!hostEnded.load()) {
    sender.Send(frame);
    // One frame every 20 ms: the pace of a sender, not a wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  host.join();

  const std::string text = ReadText(output);
  ASSERT_EQ(hostExit, 0) << text;
  EXPECT_GT(flood.sent, 0);
  for (const std::string& line : Split(text, '\n')) {
    // Host log lines; standard error is in the same file, with the JSON
    // library's exception texts for the refused frames.
    if (line.rfind("log: ", 0) == 0) {
      EXPECT_FALSE(ReportsAnException(line.substr(5))) << line;
    }
  }
  EXPECT_NE(text.find("log: Disconnected from Rokoko Studio\nlog: Disconnected from Rokoko Studio"), std::string::npos)
      << text;

  // The last recorded frame of each device.
  std::map<std::string, std::vector<float>> last;
  for (const std::string& line : Split(ReadText(csv), '\n')) {
    const std::vector<std::string> fields = Split(line, ',');
    if (fields.size() != 63 || fields[0] == "device") continue;
    std::vector<float> channels;
    for (std::size_t k = 3; k < fields.size(); ++k) channels.push_back(std::stof(fields[k]));
    last[fields[0]] = channels;
  }
  ASSERT_EQ(last.size(), static_cast<std::size_t>(kDevices)) << text;
  for (int a = 0; a < kActors; ++a) {
    for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
      const std::string name = "Actor " + std::to_string(a + 1) + (side == kHandSideLeft ? "_LeftHand" : "_RightHand");
      SCOPED_TRACE(name);
      ASSERT_EQ(last.count(name), 1u);
      const std::vector<float>& channels = last[name];
      const std::vector<FingerJointRotation> hand = ExpectedHand(fresh, static_cast<std::size_t>(a), side);
      for (int j = 0; j < kFingerJointCount; ++j) {
        const FingerJointRotation& r = hand[static_cast<std::size_t>(j)];
        EXPECT_NEAR(channels[static_cast<std::size_t>(4 * j + 0)], r.w, 1e-6) << "joint " << j;
        EXPECT_NEAR(channels[static_cast<std::size_t>(4 * j + 1)], r.x, 1e-6) << "joint " << j;
        EXPECT_NEAR(channels[static_cast<std::size_t>(4 * j + 2)], r.y, 1e-6) << "joint " << j;
        EXPECT_NEAR(channels[static_cast<std::size_t>(4 * j + 3)], r.z, 1e-6) << "joint " << j;
      }
    }
  }
  std::printf("flood of the host simulator: %lld datagrams in %.1f s, %.0f/s sent\n", flood.sent, flood.seconds,
              static_cast<double>(flood.sent) / flood.seconds);
}

#endif

}  // namespace
