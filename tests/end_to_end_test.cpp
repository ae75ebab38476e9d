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
// plug-in with every device capturing and exits cleanly.
//
// Both programs run for a bounded time and end by themselves; the test only
// waits for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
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
  std::string hostOutput;
  std::string header;
  std::map<std::string, std::vector<Channels>> rows;  // by device name
};

class EndToEnd : public ::testing::Test {
 protected:
  // Runs the host for `hostSeconds` and, beside it, the sender with
  // `streamArguments` (none: no sender). The host is --quiet unless `plain`,
  // which gives its device lines once a second.
  Recording Run(const std::string& name, double hostSeconds, const std::vector<std::wstring>& streamArguments,
                bool plain = false) {
    const std::wstring csv = InBinaryFolder("e2e-" + name + ".csv");
    const std::wstring hostLog = InBinaryFolder("e2e-" + name + "-host.txt");
    const std::wstring streamLog = InBinaryFolder("e2e-" + name + "-stream.txt");
    std::remove(platform::ToUtf8(csv).c_str());
    Recording recording;
    std::thread host([&] {
      recording.hostExit =
          platform::RunProgram(InBinaryFolder(HANDCAST_HOST_FILE),
                               {InBinaryFolder(HANDCAST_PLUGIN_FILE), L"--duration", std::to_wstring(hostSeconds),
                                L"--record", csv, plain ? L"--plain" : L"--quiet"},
                               hostLog);
    });
    if (!streamArguments.empty()) {
      recording.streamExit = platform::RunProgram(InBinaryFolder(HANDCAST_STREAM_FILE), streamArguments, streamLog);
    }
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
  EXPECT_NE(recording.hostOutput.find("\nstream frames arrived without actors: no device got hands"),
            std::string::npos)
      << recording.hostOutput;
  EXPECT_EQ(recording.hostOutput.find("no stream data arrived"), std::string::npos) << recording.hostOutput;
}

}  // namespace
