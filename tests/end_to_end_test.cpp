// The whole chain as a user runs it on a desk: handcast-stream plays Rokoko
// Studio, handcast-host plays Motive on the built plug-in library, both as
// child processes, over the real socket on port 14043. On the Windows build
// all three are the Windows programs, run under Wine.
//
// Paths covered: devices appear with the names of the actors sent; every
// recorded frame's 60 channels are the conversion of one of the frames sent,
// plain and LZ4, from either JSON layout (v3 "actors", v4 "newtons");
// fingers move (many distinct frames recorded); an actor that
// leaves the stream and returns adds no device; a stream that stops is told
// by the devices' stream status while their frames go on; a run that
// hears nothing, or only frames without actors, ends with status 5 and a
// summary that names which; the host unloads the
// plug-in with every device capturing and exits cleanly. The stream as the
// field sends it: impaired on purpose (loss, reordering, jitter), no device
// steps back along the stream's timeline; a second sender never drives the
// followed one's devices and is followed once the first has gone quiet;
// timestamps that stand still, jump back, loop or restart never freeze a
// hand for long.
//
// Both programs run for a bounded time and end by themselves; the test only
// waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_decoder.h"
#include "platform/library.h"
#include "platform/process.h"
#include "pose/finger_rotation.h"
#include "tool_files.h"
#include "tools/scene/synthetic_scene.h"

namespace {

using handcast::testing::InBinaryFolder;
using handcast::testing::ReadText;
using handcast::testing::Split;
namespace platform = handcast::platform;
namespace scene = handcast::scene;

using Channels = std::vector<float>;

// The 60 channels a device of `actor`, `side` must show for one sent frame.
Channels ExpectedChannels(const std::string& json, std::size_t actor, std::int32_t side) {
  RokokoFrame frame;
  EXPECT_TRUE(DecodeFrame(json, frame));
  std::vector<FingerJointRotation> rotations(kFingerJointCount);
  CopyRawFingerRotations(frame.actors.at(actor), side, rotations);
  ConvertHandToLocalRotations(rotations, frame.actors.at(actor), side, LogSink());
  Channels channels;
  for (const FingerJointRotation& r : rotations) {
    channels.insert(channels.end(), {r.w, r.x, r.y, r.z});
  }
  return channels;
}

bool Same(const Channels& a, const Channels& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::fabs(a[i] - b[i]) > 1e-6f) return false;
  }
  return true;
}

struct Recording {
  int hostExit = -1;
  int streamExit = -1;
  int secondStreamExit = -1;
  std::string hostOutput;
  std::string header;
  std::map<std::string, std::vector<Channels>> rows;  // by device name
  std::map<std::string, std::vector<double>> times;   // host time ms of each row
};

// The JSON lines of `frames` into the replay file `name` beside the tests.
std::wstring WriteReplay(const std::string& name, const std::vector<std::string>& frames) {
  const std::wstring path = InBinaryFolder(name);
  std::ofstream file(platform::ToUtf8(path), std::ios::binary);
  for (const std::string& json : frames) file << json << "\n";
  return path;
}

// `json` with its scene timestamp replaced by `stamp`.
std::string WithTimestamp(std::string json, double stamp) {
  const std::string key = "\"timestamp\":";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return json;
  const std::size_t begin = at + key.size();
  const std::size_t end = json.find_first_of(",}", begin);
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", stamp);
  return json.replace(begin, end - begin, text);
}

class EndToEnd : public ::testing::Test {
 protected:
  // Runs the host for `hostSeconds` and, beside it, the sender with
  // `streamArguments` (none: no sender). The host is --quiet unless `plain`,
  // which gives its device lines once a second.
  // With `secondStream`, a second sender starts once the host has named the
  // first one it receives.
  Recording Run(const std::string& name, double hostSeconds, const std::vector<std::wstring>& streamArguments,
                bool plain = false, const std::vector<std::wstring>& secondStream = {}) {
    const std::wstring csv = InBinaryFolder("e2e-" + name + ".csv");
    const std::wstring hostLog = InBinaryFolder("e2e-" + name + "-host.txt");
    const std::wstring streamLog = InBinaryFolder("e2e-" + name + "-stream.txt");
    std::remove(platform::ToUtf8(csv).c_str());
    // The second sender waits for a line of this run's host, not an earlier one's.
    std::remove(platform::ToUtf8(hostLog).c_str());
    Recording recording;
    std::thread host([&] {
      recording.hostExit =
          platform::RunProgram(InBinaryFolder(HANDCAST_HOST_FILE),
                               {InBinaryFolder(HANDCAST_PLUGIN_FILE), L"--duration", std::to_wstring(hostSeconds),
                                L"--record", csv, plain ? L"--plain" : L"--quiet"},
                               hostLog);
    });
    std::thread second;
    if (!secondStream.empty()) {
      second = std::thread([&] {
        // Until the first sender is followed: a bounded wait on the host's
        // own line.
        for (int tries = 0; tries < 2000; ++tries) {
          if (ReadText(hostLog).find("[Handcast] Receiving the live stream from ") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        recording.secondStreamExit = platform::RunProgram(InBinaryFolder(HANDCAST_STREAM_FILE), secondStream,
                                                          InBinaryFolder("e2e-" + name + "-stream2.txt"));
      });
    }
    if (!streamArguments.empty()) {
      recording.streamExit = platform::RunProgram(InBinaryFolder(HANDCAST_STREAM_FILE), streamArguments, streamLog);
    }
    if (second.joinable()) second.join();
    host.join();
    recording.hostOutput = ReadText(hostLog);
    const std::vector<std::string> lines = Split(ReadText(csv), '\n');
    if (!lines.empty()) recording.header = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::vector<std::string> fields = Split(line, ',');
      if (fields.size() != 63) {
        ADD_FAILURE() << "row of " << fields.size() << " fields: " << line;
        continue;
      }
      Channels channels;
      for (std::size_t k = 3; k < fields.size(); ++k) channels.push_back(std::stof(fields[k]));
      recording.rows[fields[0]].push_back(channels);
      recording.times[fields[0]].push_back(std::stod(fields[2]));
    }
    return recording;
  }

  // Every recorded row of every device equals the conversion of one of
  // `sent`; returns how many distinct sent frames were seen.
  static std::size_t CheckRows(const Recording& recording, const std::vector<std::string>& sent,
                               const std::map<std::string, std::pair<std::size_t, std::int32_t>>& devices) {
    std::set<std::size_t> seen;
    for (const auto& [device, rows] : recording.rows) {
      SCOPED_TRACE(device);
      auto known = devices.find(device);
      if (known == devices.end()) {
        ADD_FAILURE() << "unexpected device " << device;
        continue;
      }
      std::vector<Channels> expected;
      for (const std::string& json : sent) {
        expected.push_back(ExpectedChannels(json, known->second.first, known->second.second));
      }
      for (const Channels& row : rows) {
        bool matched = false;
        for (std::size_t k = 0; k < expected.size() && !matched; ++k) {
          if (Same(row, expected[k])) {
            matched = true;
            seen.insert(k);
          }
        }
        EXPECT_TRUE(matched) << "a recorded frame matches no frame sent";
      }
    }
    return seen.size();
  }

  // For every row of `device` (actor `actor`, hand `side`): the index in
  // `sent` of the frame it shows, -1 for none. The frames must be told
  // apart by their channels.
  static std::vector<int> FramesShown(const Recording& recording, const std::string& device,
                                      const std::vector<std::string>& sent, std::size_t actor, std::int32_t side) {
    std::vector<Channels> expected;
    for (const std::string& json : sent) expected.push_back(ExpectedChannels(json, actor, side));
    for (std::size_t a = 0; a < expected.size(); ++a) {
      for (std::size_t b = a + 1; b < expected.size(); ++b) {
        if (Same(expected[a], expected[b])) ADD_FAILURE() << "frames " << a << " and " << b << " look alike";
      }
    }
    std::vector<int> shown;
    auto rows = recording.rows.find(device);
    if (rows == recording.rows.end()) return shown;
    for (const Channels& row : rows->second) {
      int index = -1;
      for (std::size_t k = 0; k < expected.size() && index < 0; ++k) {
        if (Same(row, expected[k])) index = static_cast<int>(k);
      }
      shown.push_back(index);
    }
    return shown;
  }
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines of `text` that begin with `start`, in order.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  }
  return lines;
}

constexpr int kFps = 30;
constexpr int kFrames = 60;

// The scene both recording cases stream: two actors, Ann and Ben.
scene::SceneOptions AnnAndBen() {
  scene::SceneOptions options;
  options.actorCount = 2;
  options.names = {"Ann", "Ben"};
  options.fps = kFps;
  return options;
}

// The kFrames JSON frames the sender makes of `options`.
std::vector<std::string> SceneFrames(const scene::SceneOptions& options) {
  std::vector<std::string> frames;
  for (int k = 0; k < kFrames; ++k) frames.push_back(scene::MakeSceneFrame(options, k, k / double(kFps)));
  return frames;
}

// The sender's arguments for AnnAndBen, LZ4 or not, with `--format` only
// when one is given (the sender's default layout is v3).
std::vector<std::wstring> AnnAndBenArguments(bool lz4, const std::wstring& format = L"") {
  std::vector<std::wstring> arguments;
  if (!format.empty()) arguments = {L"--format", format};
  arguments.insert(arguments.end(), {L"--actors", L"2", L"--names", L"Ann,Ben", L"--fps", std::to_wstring(kFps),
                                     L"--frames", std::to_wstring(kFrames)});
  if (lz4) arguments.push_back(L"--lz4");
  return arguments;
}

// AnnAndBen's devices: the actor and the hand each must show.
const std::map<std::string, std::pair<std::size_t, std::int32_t>> kAnnAndBenDevices = {
    {"Ann_LeftHand", {0, kHandSideLeft}},
    {"Ann_RightHand", {0, kHandSideRight}},
    {"Ben_LeftHand", {1, kHandSideLeft}},
    {"Ben_RightHand", {1, kHandSideRight}}};

TEST_F(EndToEnd, RecordedChannelsAreTheConversionOfWhatWasSent) {
  for (bool lz4 : {false, true}) {
    SCOPED_TRACE(lz4 ? "lz4" : "plain");
    const Recording recording = Run(lz4 ? "lz4" : "plain", 3.0, AnnAndBenArguments(lz4));
    ASSERT_EQ(recording.streamExit, 0);
    ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
    // PluginDLLUnload ran with every device capturing: its disconnect, then
    // the hub's own.
    EXPECT_NE(recording.hostOutput.find("log: Disconnected from Rokoko Studio\nlog: Disconnected from Rokoko Studio"),
              std::string::npos)
        << recording.hostOutput;
    EXPECT_EQ(recording.header.rfind("device,frame id,host time ms,T-MCP W,T-MCP X", 0), 0u) << recording.header;
    for (const auto& device : kAnnAndBenDevices) {
      EXPECT_NE(recording.hostOutput.find("  " + device.first + ": "), std::string::npos) << recording.hostOutput;
    }
    EXPECT_EQ(Count(recording.hostOutput, ", stream data received"), 4u) << recording.hostOutput;
    EXPECT_EQ(recording.hostOutput.find("no stream data arrived"), std::string::npos) << recording.hostOutput;
    EXPECT_EQ(recording.rows.size(), 4u) << recording.hostOutput;
    // The fingers move: the devices showed many different frames.
    EXPECT_GE(CheckRows(recording, SceneFrames(AnnAndBen()), kAnnAndBenDevices), static_cast<std::size_t>(kFrames / 2));
  }
}

TEST_F(EndToEnd, JsonV4StreamGivesTheChannelsOfTheSamePoseInV3) {
  const std::vector<std::string> sentAsV3 = SceneFrames(AnnAndBen());
  // The same poses decode to the same channels from either layout.
  scene::SceneOptions v4Options = AnnAndBen();
  v4Options.format = scene::SceneFormat::kJsonV4;
  for (int k = 0; k < kFrames; k += 7) {
    const std::string v4 = scene::MakeSceneFrame(v4Options, k, k / double(kFps));
    for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
      EXPECT_EQ(ExpectedChannels(v4, 1, side), ExpectedChannels(sentAsV3[static_cast<std::size_t>(k)], 1, side))
          << "frame " << k;
    }
  }

  for (bool lz4 : {false, true}) {
    SCOPED_TRACE(lz4 ? "lz4" : "plain");
    const Recording recording = Run(lz4 ? "v4-lz4" : "v4-plain", 3.0, AnnAndBenArguments(lz4, L"v4"));
    ASSERT_EQ(recording.streamExit, 0);
    ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
    const std::string v4Line = "[Handcast] Reading Rokoko Studio's JSON v4 layout";
    const std::size_t first = recording.hostOutput.find(v4Line);
    EXPECT_NE(first, std::string::npos) << recording.hostOutput;
    EXPECT_EQ(recording.hostOutput.find(v4Line, first + 1), std::string::npos) << "written more than once";
    EXPECT_NE(recording.hostOutput.find("[Handcast] Created new left hand device for Ben (ID: 3)"), std::string::npos)
        << recording.hostOutput;
    EXPECT_EQ(recording.rows.size(), 4u) << recording.hostOutput;
    EXPECT_GE(CheckRows(recording, sentAsV3, kAnnAndBenDevices), static_cast<std::size_t>(kFrames / 2));
  }
}

TEST_F(EndToEnd, ActorThatLeavesAndReturnsAddsNoDevice) {
  // Frames alternate between two actors and one: Ben leaves and comes back
  // again and again.
  scene::SceneOptions two;
  two.actorCount = 2;
  two.names = {"Ann", "Ben"};
  scene::SceneOptions one;
  one.actorCount = 1;
  one.names = {"Ann"};
  std::vector<std::string> sent;
  for (int k = 0; k < 40; ++k) sent.push_back(scene::MakeSceneFrame(k % 2 == 0 ? two : one, k, k / 30.0));
  const std::wstring replay = InBinaryFolder("e2e-replay.jsonl");
  {
    std::ofstream file(platform::ToUtf8(replay), std::ios::binary);
    for (const std::string& json : sent) file << json << "\n";
  }
  const Recording recording = Run("replay", 2.5, {L"--replay", replay, L"--fps", L"30", L"--frames", L"40", L"--lz4"});
  ASSERT_EQ(recording.streamExit, 0);
  ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
  std::size_t created = 0;
  for (std::size_t at = recording.hostOutput.find("[Handcast] Created new device: "); at != std::string::npos;
       at = recording.hostOutput.find("[Handcast] Created new device: ", at + 1)) {
    ++created;
  }
  EXPECT_EQ(created, 4u) << recording.hostOutput;
  EXPECT_EQ(recording.rows.size(), 4u);
}

TEST_F(EndToEnd, StreamThatStopsIsToldWhileTheDevicesGoOnStreamingTheirLastValues) {
  // 1.5 s of stream into 4 s of capture: the plain view's device
  // lines (one a second) show the stream received, then gone.
  const Recording recording =
      Run("stopped", 4.0, {L"--actors", L"1", L"--names", L"Ann", L"--fps", L"30", L"--duration", L"1.5"}, true);
  ASSERT_EQ(recording.streamExit, 0);
  ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
  for (const char* device : {"Ann_LeftHand", "Ann_RightHand"}) {
    SCOPED_TRACE(device);
    const std::vector<std::string> lines = LinesStarting(recording.hostOutput, std::string(device) + ": actor Ann");
    ASSERT_FALSE(lines.empty()) << recording.hostOutput;
    EXPECT_NE(lines.back().find(", stream: no stream data for "), std::string::npos) << recording.hostOutput;
    // Frames did not stop with the stream.
    EXPECT_NE(lines.back().find(", frame "), std::string::npos) << lines.back();
    EXPECT_NE(recording.hostOutput.find("  " + std::string(device) + ": "), std::string::npos);
  }
  EXPECT_NE(recording.hostOutput.find("\nstream: no stream data arrives on UDP port 14043\n"), std::string::npos)
      << recording.hostOutput;
  EXPECT_EQ(Count(recording.hostOutput, ", stream data received"), 2u) << recording.hostOutput;
}

// 5% loss, 2% reordering and 3 ms of jitter, seeded: every row a device
// records is one of the frames sent, and never one older than a row before it.
TEST_F(EndToEnd, ImpairedStreamNeverStepsADeviceBackAlongTheTimeline) {
  scene::SceneOptions options;
  options.actorCount = 1;
  options.names = {"Ann"};
  options.fps = 60;
  std::vector<std::string> sent;
  // The scene's poses repeat after 144 frames: these are all different.
  for (int k = 0; k < 140; ++k) sent.push_back(scene::MakeSceneFrame(options, k, k / 60.0));
  const std::wstring replay = WriteReplay("e2e-impaired.jsonl", sent);
  const Recording recording = Run("impaired", 4.0,
                                  {L"--replay", replay, L"--fps", L"60", L"--lz4", L"--loss", L"0.05", L"--reorder",
                                   L"0.02", L"--jitter", L"3", L"--seed", L"7"});
  ASSERT_EQ(recording.streamExit, 0);
  ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
  for (const auto& [device, side] : std::vector<std::pair<std::string, std::int32_t>>{
           {"Ann_LeftHand", kHandSideLeft}, {"Ann_RightHand", kHandSideRight}}) {
    SCOPED_TRACE(device);
    const std::vector<int> shown = FramesShown(recording, device, sent, 0, side);
    ASSERT_FALSE(shown.empty()) << recording.hostOutput;
    int latest = -1;
    std::set<int> distinct;
    for (std::size_t row = 0; row < shown.size(); ++row) {
      ASSERT_GE(shown[row], 0) << "row " << row << " shows no frame sent";
      EXPECT_GE(shown[row], latest) << "row " << row << " went back from frame " << latest;
      latest = std::max(latest, shown[row]);
      distinct.insert(shown[row]);
    }
    EXPECT_GE(distinct.size(), sent.size() / 2);
  }
  // The loss the devices' status reported over the run, against the
  // sender's own count.
  const std::string streamOutput = ReadText(InBinaryFolder("e2e-impaired-stream.txt"));
  const std::size_t lostAt = streamOutput.find("impaired on purpose: ");
  ASSERT_NE(lostAt, std::string::npos) << streamOutput;
  const double real = 100.0 * std::stod(streamOutput.substr(lostAt + 21)) / static_cast<double>(sent.size());
  const std::string reportStart = "  dropouts Ann_LeftHand: 0 gaps longer than 0.5 s, loss over the run ";
  const std::size_t reportAt = recording.hostOutput.find(reportStart);
  ASSERT_NE(reportAt, std::string::npos) << recording.hostOutput;
  const double reported = std::stod(recording.hostOutput.substr(reportAt + reportStart.size()));
  EXPECT_NEAR(reported, real, 1.0) << recording.hostOutput;
}

// A second sender (a replay tool, a colleague's Studio) streams the same
// actor while the first streams: its frames never reach the devices until
// the first has been quiet for a second; then it is followed.
TEST_F(EndToEnd, SecondSenderNeverDrivesTheFollowedSendersDevices) {
  scene::SceneOptions options;
  options.actorCount = 1;
  options.names = {"Ann"};
  options.fps = 60;
  // Poses of one turn of the scene (144 frames), none shared: the first
  // sender's 1 s at 60 frames/s, the second's 2.7 s at 30.
  std::vector<std::string> first, second;
  for (int k = 0; k < 60; ++k) first.push_back(scene::MakeSceneFrame(options, k, k / 60.0));
  for (int k = 64; k < 144; ++k) second.push_back(scene::MakeSceneFrame(options, k, k / 60.0));
  std::vector<std::string> both = first;
  both.insert(both.end(), second.begin(), second.end());
  const Recording recording =
      Run("second-sender", 4.0,
          {L"--replay", WriteReplay("e2e-first.jsonl", first), L"--fps", L"60", L"--from", L"127.0.0.1"}, false,
          {L"--replay", WriteReplay("e2e-second.jsonl", second), L"--fps", L"30", L"--from", L"127.0.0.1"});
  ASSERT_EQ(recording.streamExit, 0);
  ASSERT_EQ(recording.secondStreamExit, 0);
  ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
  EXPECT_EQ(Count(recording.hostOutput, "[Handcast] Ignoring datagrams from 127.0.0.1:"), 1u) << recording.hostOutput;
  EXPECT_EQ(Count(recording.hostOutput, "[Handcast] Now receiving the live stream from 127.0.0.1:"), 1u)
      << recording.hostOutput;
  const std::vector<int> shown = FramesShown(recording, "Ann_RightHand", both, 0, kHandSideRight);
  const std::vector<double>& times = recording.times.at("Ann_RightHand");
  const int firstCount = static_cast<int>(first.size());
  double lastFirstChange = -1, firstSecond = -1;
  for (std::size_t row = 0; row < shown.size(); ++row) {
    ASSERT_GE(shown[row], 0) << "row " << row;
    if (shown[row] < firstCount) {
      ASSERT_LT(firstSecond, 0) << "row " << row << ": the first sender again after the second";
      if (row == 0 || shown[row] != shown[row - 1]) lastFirstChange = times[row];
    } else if (firstSecond < 0) {
      firstSecond = times[row];
    }
  }
  ASSERT_GE(lastFirstChange, 0) << "the first sender never reached the devices";
  ASSERT_GE(firstSecond, 0) << "the second sender was never followed";
  // A second after the first went quiet (a frame's period and the host's
  // sampling on either side).
  EXPECT_GE(firstSecond - lastFirstChange, 950.0);
  EXPECT_LE(firstSecond - lastFirstChange, 1600.0);
}

// Timestamps as Studio can send them: single-precision stamps past 2^17 s,
// one stamp for changing poses (a paused clock), a 0.5 s backward scrub, a
// loop, a restart. The hand follows the poses, never holding one for much
// longer than the quarter second after which a new timeline begins.
TEST_F(EndToEnd, TimestampCasesNeverFreezeAHand) {
  struct Case {
    const char* name;
    double (*stamp)(int k);
  };
  const std::vector<Case> cases = {
      {"single precision at 2^17 s",
       [](int k) { return static_cast<double>(static_cast<float>(131072.0 + k / 60.0)); }},
      {"constant stamp", [](int) { return 42.0; }},
      {"0.5 s backward scrub", [](int k) { return k < 60 ? 10 + k / 60.0 : 10 + (k - 30) / 60.0; }},
      {"a loop", [](int k) { return 1 + (k % 50) / 60.0; }},
      {"a restart", [](int k) { return k < 60 ? 500 + k / 60.0 : 0.5 + (k - 60) / 60.0; }},
  };
  scene::SceneOptions options;
  options.actorCount = 1;
  options.names = {"Ann"};
  options.fps = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    for (int k = 0; k < 140; ++k)
      sent.push_back(WithTimestamp(scene::MakeSceneFrame(options, k, k / 60.0), c.stamp(k)));
    const Recording recording =
        Run("stamps", 3.5, {L"--replay", WriteReplay("e2e-stamps.jsonl", sent), L"--fps", L"60"});
    ASSERT_EQ(recording.streamExit, 0);
    ASSERT_EQ(recording.hostExit, 0) << recording.hostOutput;
    const std::vector<int> shown = FramesShown(recording, "Ann_LeftHand", sent, 0, kHandSideLeft);
    const std::vector<double>& times = recording.times.at("Ann_LeftHand");
    double lastChange = -1, longest = 0;
    for (std::size_t row = 0; row < shown.size(); ++row) {
      if (row > 0 && shown[row] == shown[row - 1]) continue;
      if (lastChange >= 0) longest = std::max(longest, times[row] - lastChange);
      lastChange = times[row];
    }
    // The last frame sent reached the hand, so every hold lies between changes.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), static_cast<int>(sent.size()) - 1);
    // 250 ms, then the next frame's period and the host's sampling.
    EXPECT_LE(longest, 350.0) << "held one pose for " << longest << " ms";
  }
}

TEST_F(EndToEnd, NothingArrivingEndsWithStatusFive) {
  const Recording recording = Run("silent", 1.0, {});
  EXPECT_EQ(recording.hostExit, 5) << recording.hostOutput;
  EXPECT_NE(recording.hostOutput.find("summary: "), std::string::npos) << recording.hostOutput;
  // The cause, and the plug-in's own last words before its unload.
  EXPECT_NE(recording.hostOutput.find("no device appeared: the plug-in makes its devices when stream frames arrive"),
            std::string::npos)
      << recording.hostOutput;
  EXPECT_NE(recording.hostOutput.find("the plug-in's last host log lines:\n"), std::string::npos)
      << recording.hostOutput;
  EXPECT_NE(recording.hostOutput.find("\n  [Handcast] Successfully connected to Rokoko Studio\n"), std::string::npos)
      << recording.hostOutput;
}

TEST_F(EndToEnd, FramesWithoutActorsAreToldAsSuchNotAsNothingArriving) {
  const std::wstring replay = InBinaryFolder("e2e-no-actors.jsonl");
  std::ofstream(platform::ToUtf8(replay), std::ios::binary) << "{\"scene\":{\"timestamp\":0,\"actors\":[]}}\n";
  const Recording recording =
      Run("no-actors", 2.0, {L"--replay", replay, L"--loop", L"--fps", L"60", L"--duration", L"1.5"}, true);
  ASSERT_EQ(recording.streamExit, 0);
  EXPECT_EQ(recording.hostExit, 5) << recording.hostOutput;
  for (const char* device : {"DefaultActor_LeftHand", "DefaultActor_RightHand"}) {
    SCOPED_TRACE(device);
    const std::vector<std::string> lines = LinesStarting(recording.hostOutput, std::string(device) + ": actor ");
    // While the frames came; the state ends half a second after they stop.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(", stream: frames arrive without actors") != std::string::npos;
    })) << recording.hostOutput;
  }
  EXPECT_NE(recording.hostOutput.find("\nstream: frames arrive without actors; in Rokoko Studio"), std::string::npos)
      << recording.hostOutput;
  EXPECT_NE(recording.hostOutput.find("\nstream frames arrived without actors: no device got hands"), std::string::npos)
      << recording.hostOutput;
  EXPECT_EQ(recording.hostOutput.find("no stream data arrived"), std::string::npos) << recording.hostOutput;
}

}  // namespace
