// The host log under streams that used to flood it, each sent as real
// datagrams through the real socket to a hub in this process:
// - a body-only stream (a suit without gloves, no hand or finger joints) of
//   3 actors at 60 frames per second;
// - one valid 64-actor frame without hand joints, repeated as fast as the
//   sender goes;
// - a frame without actors, repeated;
// - bad datagrams of every kind (short, binary, truncated and corrupt JSON,
//   LZ4 that fails, too many actors, deep nesting, oversized, empty);
// - decode failures alone.
// For each: every cause is shown, its first line as it always was; after the
// first second, no 5 s holds more than 25 lines (5 a second); repeats that
// were held back are counted in a later line. The standard-error lines of
// the decoder and the receiver are bounded the same way.
//
// Time: the repeat clock (util/repeat_limiter.h) runs 20 times faster
// than the steady clock, so 30 s of the limiter's time pass in 1.5 s. The
// stream's rate is given in that time too. A slower machine only sends
// fewer datagrams per second of it; the bounds hold for any rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/datagram_mix.h"
#include "host/simple_device_manager.h"
#include "hub/glove_hub.h"
#include "hub_seams.h"
#include "loaded_plugin.h"
#include "platform/library.h"
#include "platform/standard_error.h"
#include "plugin/glove_device_factory.h"
#include "stream/lz4_decompressor.h"
#include "stream/rokoko_udp_receiver.h"
#include "tools/scene/synthetic_scene.h"
#include "util/repeat_limiter.h"

namespace {

using AnalogSystem::SimpleDeviceManager;
using handcast::testing::kWaitMs;
using handcast::testing::LoopbackSender;
namespace mix = handcast::mix;
namespace platform = handcast::platform;
using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kSpeedUp = 20;
constexpr auto kStreamLength = seconds(30);  // of the repeat clock
constexpr auto kFirstSecond = seconds(1);
constexpr auto kWindow = seconds(5);
constexpr int kLinesPerWindow = 25;

std::atomic<std::int64_t> clockStart{0};

nanoseconds SteadyNow() { return std::chrono::duration_cast<nanoseconds>(Steady::now().time_since_epoch()); }

// The repeat clock: kSpeedUp times the steady clock, from 0 at the start of
// a case.
nanoseconds FastNow() { return (SteadyNow() - nanoseconds(clockStart.load())) * kSpeedUp; }

// The repeat limiters are process-wide and outlive a case, while each case's
// clock starts again at 0: their clock runs on, an hour further each case,
// so that what a case held back cannot silence the next one.
std::atomic<std::int64_t> repeatOffset{0};
nanoseconds RepeatNow() { return FastNow() + nanoseconds(repeatOffset.load()); }

struct TimedLine {
  nanoseconds at;
  std::string text;
};

// Every host log line with the repeat clock's time when it was written.
class TimedLog {
 public:
  static void Echo(void* context, const char* line, int) {
    auto* self = static_cast<TimedLog*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(TimedLine{FastNow(), line});
  }
  std::vector<TimedLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TimedLine> lines_;
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A frame of `actors` actors whose bodies hold the 23 body joints of the
// synthetic scene, or none of them; never a hand or finger joint.
std::string BodyOnlyFrame(int actors, std::int64_t index, bool withBody) {
  handcast::scene::SceneOptions options;
  options.actorCount = actors;
  const handcast::scene::SceneFrame scene = handcast::scene::MakeScene(options, index, index / 60.0);
  std::string json = "{\"version\":3,\"scene\":{\"timestamp\":" + std::to_string(index / 60.0) + ",\"actors\":[";
  char number[64];
  for (std::size_t a = 0; a < scene.actors.size(); ++a) {
    if (a > 0) json += ",";
    json += "{\"name\":\"" + scene.actors[a].name + "\",\"body\":{";
    bool first = true;
    for (int slot = 0; withBody && slot < 23; ++slot) {
      if (slot == handcast::scene::kLeftHandSlot || slot == handcast::scene::kRightHandSlot) continue;
      const handcast::scene::SceneJoint& joint = scene.actors[a].joints[static_cast<std::size_t>(slot)];
      if (!first) json += ",";
      first = false;
      json += "\"" + std::string(handcast::scene::kJointNames[static_cast<std::size_t>(slot)]) + "\":{";
      std::snprintf(number, sizeof(number), "\"position\":{\"x\":%.6f,\"y\":%.6f,\"z\":%.6f},", joint.position.x,
                    joint.position.y, joint.position.z);
      json += number;
      std::snprintf(number, sizeof(number), "\"rotation\":{\"x\":%.6f,\"y\":%.6f,", joint.rotation.x, joint.rotation.y);
      json += number;
      std::snprintf(number, sizeof(number), "\"z\":%.6f,\"w\":%.6f}}", joint.rotation.z, joint.rotation.w);
      json += number;
    }
    json += "}}";
  }
  return json + "]}}";
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct FloodCase {
  const char* name;
  // The datagrams, sent round and round.
  std::vector<std::vector<std::uint8_t>> datagrams;
  // Datagrams per second of the repeat clock; 0 for as fast as the sender goes.
  double rate;
  // The first line of each cause, as it has always read (a prefix of it
  // where the line goes on with what the datagram said).
  std::vector<std::string> hostCauses;
  std::vector<std::string> errorCauses;
  // One-time lines: a device handed over. Not repeats, not counted.
  int deviceLines;
};

std::vector<FloodCase> Cases() {
  std::vector<FloodCase> cases;

  FloodCase body{"body-only stream, 3 actors at 60 frames/s",
                 {},
                 60,
                 {"[Handcast] Left reference joint not available, using identity rotation",
                  "[Handcast] Right reference joint not available, using identity rotation"},
                 {},
                 3 * 2 * 2};
  for (int i = 0; i < 120; ++i) body.datagrams.push_back(Bytes(BodyOnlyFrame(3, i, true)));
  cases.push_back(body);

  FloodCase wide{"one 64-actor frame without hand joints, repeated",
                 {Bytes(BodyOnlyFrame(64, 0, false))},
                 0,
                 {"[Handcast] Left reference joint not available, using identity rotation",
                  "[Handcast] Right reference joint not available, using identity rotation"},
                 {},
                 64 * 2 * 2};
  cases.push_back(wide);

  // Stamped 0, as by a sender without a clock, so that no copy is dropped
  // as a repeat of the one before.
  FloodCase empty{"frame without actors, repeated",
                  {Bytes("{\"scene\":{\"timestamp\":0,\"actors\":[]}}")},
                  0,
                  {"[Handcast] Detected 2 devices (Left & Right Hand)", "[Handcast] No actors found in frame"},
                  {},
                  2};
  cases.push_back(empty);

  // Each hostile kind of the fuzzers' mix, but the bomb, whose 10 MiB
  // expansion is the memory suite's matter, sent only once, and corrupt JSON,
  // which now and then still reads as a valid frame.
  std::mt19937 random(15);
  FloodCase bad{"bad datagrams of every kind",
                {},
                0,
                // The deeply nested frame is valid JSON, but nests beyond the
                // decoder's limit: refused like the frame of too many actors.
                {"[Handcast] Invalid JSON data (too short)", "[Handcast] Invalid JSON data (does not start with '{')",
                 "[Handcast] Binary data detected: ", "[Handcast] JSON parsing error: ", "[Handcast] Frame refused: "},
                {"JSON parsing error: ", "Frame refused: "},
                0};
  bad.datagrams.push_back(mix::MakeDatagram(mix::Kind::kLz4Bomb, random).bytes);
  for (int round = 0; round < 4; ++round) {
    for (mix::Kind kind : mix::kAllKinds) {
      if (kind == mix::Kind::kValidPlain || kind == mix::Kind::kValidLz4 || kind == mix::Kind::kValidPrefixedLz4 ||
          kind == mix::Kind::kLz4Bomb || kind == mix::Kind::kCorruptJson) {
        continue;
      }
      bad.datagrams.push_back(mix::MakeDatagram(kind, random).bytes);
    }
  }
  cases.push_back(bad);

  FloodCase decode{"decode failures", {}, 0, {"[Handcast] JSON parsing error: "}, {"JSON parsing error: "}, 0};
  for (int i = 0; i < 20; ++i) {
    decode.datagrams.push_back(mix::MakeDatagram(mix::Kind::kTruncatedJson, random).bytes);
  }
  cases.push_back(decode);
  return cases;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::ifstream file(platform::ToUtf8(path), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// No window of 5 s after the first second holds more than 25 lines.
void ExpectAtMostFiveASecond(const std::vector<TimedLine>& lines, nanoseconds end) {
  for (nanoseconds from = kFirstSecond; from < end; from += std::chrono::milliseconds(250)) {
    const nanoseconds to = from + kWindow;
    const auto count = std::count_if(lines.begin(), lines.end(),
                                     [&](const TimedLine& line) { return line.at >= from && line.at < to; });
    ASSERT_LE(count, kLinesPerWindow) << "in the 5 s from " << std::chrono::duration<double>(from).count() << " s";
  }
}

class LogFlood : public ::testing::Test {
 protected:
  void SetUp() override { handcast::SetRepeatClockForTesting(&RepeatNow); }
  void TearDown() override { handcast::SetRepeatClockForTesting(nullptr); }

  handcast::testing::HubSeams seams_;
};

TEST_F(LogFlood, AnyStreamAtAnyRateWritesAtMostFiveLinesASecondAndShowsEveryCause) {
  static int anchor;
  const std::wstring errorFile = platform::JoinPath(platform::ModuleFolder(&anchor), L"log_flood_test.stderr.txt");
  for (const FloodCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    SimpleDeviceManager manager;
    TimedLog log;
    std::vector<TimedLine> lines;
    std::vector<std::string> errors;
    long long sent = 0;
    {
      platform::StandardErrorToFile quiet(errorFile);
      ASSERT_TRUE(quiet.Active());
      auto hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
      hub->JoinConnectionThread();
      ASSERT_TRUE(hub->connected.load());
      manager.SetLogEcho(&TimedLog::Echo, &log);

      LoopbackSender sender;
      const int port = hub->ReceiverPortForTesting();
      clockStart.store(SteadyNow().count());
      repeatOffset.fetch_add(std::chrono::duration_cast<nanoseconds>(std::chrono::hours(1)).count());
      const nanoseconds period =
          c.rate > 0 ? std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(1.0 / c.rate))
                     : nanoseconds(0);
      for (std::size_t i = 0;; ++i) {
        const nanoseconds now = FastNow();
        if (now >= kStreamLength) break;
        // Paced in the repeat clock's time: the next datagram when it is due.
        if (period.count() > 0 && now < period * sent) {
          std::this_thread::yield();
          continue;
        }
        if (sender.Send(c.datagrams[i % c.datagrams.size()], port)) ++sent;
      }
      // Datagrams still queued go with the receiver.
      hub.reset();
      manager.SetLogEcho(nullptr, nullptr);
      lines = log.Lines();
    }
    errors = ReadLines(errorFile);
    std::printf("%s: %lld datagrams in %.0f s of the repeat clock; %zu host log lines, %zu on standard error\n", c.name,
                sent, std::chrono::duration<double>(kStreamLength).count(), lines.size(), errors.size());
    ASSERT_GT(sent, 0);

    // The one-time lines (devices handed over, the sender named, the
    // disconnect) aside, the repeats.
    std::vector<TimedLine> repeats;
    int deviceLines = 0;
    for (const TimedLine& line : lines) {
      if (StartsWith(line.text, "[Handcast] Created new ")) {
        ++deviceLines;
      } else if (line.text != "Disconnected from Rokoko Studio" &&
                 !StartsWith(line.text, "[Handcast] Receiving the live stream from 127.0.0.1:")) {
        repeats.push_back(line);
      }
    }
    EXPECT_EQ(deviceLines, c.deviceLines);
    for (const std::string& cause : c.hostCauses) {
      SCOPED_TRACE(cause);
      const auto first = std::find_if(repeats.begin(), repeats.end(),
                                      [&](const TimedLine& line) { return StartsWith(line.text, cause); });
      ASSERT_NE(first, repeats.end());
      EXPECT_EQ(first->text.find(" more like this in the last "), std::string::npos) << first->text;
    }
    for (const TimedLine& line : repeats) {
      // A stream that loops its datagrams goes back in time at every turn.
      const bool known = StartsWith(line.text, "[Handcast] The live stream's timestamps went back") ||
                         std::any_of(c.hostCauses.begin(), c.hostCauses.end(),
                                     [&](const std::string& cause) { return StartsWith(line.text, cause); });
      EXPECT_TRUE(known) << "unexpected line: " << line.text;
    }
    // A stream that lasts for many windows comes back with what it held.
    if (!c.hostCauses.empty()) {
      EXPECT_TRUE(std::any_of(repeats.begin(), repeats.end(), [](const TimedLine& line) {
        return line.text.find(" more like this in the last ") != std::string::npos;
      }));
    }
    ExpectAtMostFiveASecond(repeats, kStreamLength + kWindow);

    for (const std::string& cause : c.errorCauses) {
      EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
        return StartsWith(line, cause);
      })) << cause;
    }
    // Standard error has no times; its total is bounded all the same. Each
    // of its causes writes at most once per window: at most the number of
    // different texts it showed, times the windows of the stream, plus one.
    std::vector<std::string> kinds;
    for (const std::string& line : errors) {
      const std::string key = line.substr(0, line.find(" (and "));
      std::string masked;
      for (char ch : key) {
        if (ch < '0' || ch > '9') masked += ch;
      }
      if (std::find(kinds.begin(), kinds.end(), masked) == kinds.end()) kinds.push_back(masked);
    }
    const long long windows = kStreamLength / kWindow + 2;
    EXPECT_LE(static_cast<long long>(errors.size()), static_cast<long long>(kinds.size()) * windows);
    EXPECT_LT(static_cast<long long>(errors.size()), sent / 10 + 50);
  }
}

}  // namespace
