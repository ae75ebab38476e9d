// handcast-host end to end: the test runs the simulator as a child process,
// as a user would, against the fake plug-in of fixtures/fake_plugin.cpp, and
// reads what it printed and recorded. Covers: devices handed over after
// enumeration are created, configured and started with the rate, enabled and
// data state "receiving"; the host settings reach the plug-in; host and
// device log lines are shown; every frame is recorded once, with the channel
// names as the header and the plug-in's values exactly, also when frames are
// committed far faster than any read; frames that could not be kept are
// counted, not invented; devices that cannot start are reported
// while the others run; PluginDLLUnload is called once at the end; the
// summary; the plain view; the stream status read from the devices' "Stream
// Status" and the exit code 5 of a run in which no stream data arrived; and
// the exit codes of a missing library, a missing
// entry point, bad options and --help.
//
// Every run is bounded by --duration, so the simulator ends by itself; the
// test only waits for it to exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/library.h"
#include "platform/listen_socket.h"
#include "platform/process.h"
#include "tool_files.h"
#include "tools/hand_view/web_view.h"

namespace {

using handcast::testing::InBinaryFolder;
using handcast::testing::ReadFile;
using handcast::testing::Split;
namespace platform = handcast::platform;

// A recorded row, its fields as written.
struct Row {
  std::string device;
  int frameId = 0;
  double hostTimeMs = 0;
  std::vector<float> values;
};

struct Recording {
  std::vector<std::string> header;
  std::map<std::string, std::vector<Row>> rows;  // by device
};

Recording ParseRecording(const std::string& text) {
  Recording recording;
  std::vector<std::string> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return recording;
  recording.header = Split(lines[0], ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[i], ',');
    Row row;
    row.device = fields[0];
    if (fields.size() > 1) row.frameId = std::atoi(fields[1].c_str());
    if (fields.size() > 2) row.hostTimeMs = std::strtod(fields[2].c_str(), nullptr);
    for (std::size_t k = 3; k < fields.size(); ++k) row.values.push_back(std::strtof(fields[k].c_str(), nullptr));
    recording.rows[row.device].push_back(row);
  }
  return recording;
}

// What the fake writes into channel k of frame `id` of its device `number`.
float FakeValue(int id, int k, int number) {
  return static_cast<float>(id) * 100.0f + static_cast<float>(k) + 0.25f * static_cast<float>(number);
}

std::vector<std::string> GloveChannelNames() {
  std::vector<std::string> names;
  for (const char* finger : {"T", "I", "M", "R", "P"}) {
    for (const char* joint : {"MCP", "PIP", "DIP"}) {
      for (const char* component : {"W", "X", "Y", "Z"}) {
        names.push_back(std::string(finger) + "-" + joint + " " + component);
      }
    }
  }
  return names;
}

// The frame count the summary gives for `device`; -1 when it gives none.
long long SummaryFrames(const std::string& output, const std::string& device) {
  const std::string key = "  " + device + ": ";
  const std::size_t at = output.find(key, output.find("summary: "));
  if (at == std::string::npos) return -1;
  return std::atoll(output.c_str() + at + key.size());
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class HostSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch_ = ::testing::TempDir() + "handcast_host_" + test + "_" + std::to_string(std::random_device()());
  }

  void TearDown() override {
    for (const char* suffix : {".out", ".csv", ".unload"}) std::remove((scratch_ + suffix).c_str());
  }

  std::string RecordPath() const { return scratch_ + ".csv"; }
  std::string UnloadRecordPath() const { return scratch_ + ".unload"; }
  std::string FakePlugin() const { return platform::ToUtf8(InBinaryFolder(FAKE_PLUGIN_FILE)); }

  // Runs the simulator with `arguments`; its exit code, and its output (both
  // streams) in output_.
  int Run(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) wide.push_back(platform::FromUtf8(argument));
    const int code =
        platform::RunProgram(InBinaryFolder(HANDCAST_HOST_FILE), wide, platform::FromUtf8(scratch_ + ".out"));
    // Standard output is in text mode on Windows: lines end in CR LF there.
    output_.clear();
    for (char c : ReadFile(scratch_ + ".out")) {
      if (c != '\r') output_ += c;
    }
    return code;
  }

  // A recorded one-second run of the fake's two default devices at 200 Hz.
  int RunRecorded(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {FakePlugin(), "--duration=1",
                                          "--rate=200", "--quiet",
                                          "--record",   RecordPath(),
                                          "--setting",  "Glove Server Address=127.0.0.2",
                                          "--setting",  "Fake Unload Record=" + UnloadRecordPath()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Run(arguments);
  }

  std::string scratch_;
  std::string output_;
};

TEST_F(HostSimulatorTest, RecordsEveryFrameOnceWithTheChannelNamesAsHeader) {
  ASSERT_EQ(RunRecorded(), 0) << output_;
  const Recording recording = ParseRecording(ReadFile(RecordPath()));

  std::vector<std::string> header = {"device", "frame id", "host time ms"};
  for (const std::string& name : GloveChannelNames()) header.push_back(name);
  EXPECT_EQ(recording.header, header);

  const char* const devices[] = {"Ann_LeftHand", "Ann_RightHand"};
  for (int number = 0; number < 2; ++number) {
    SCOPED_TRACE(devices[number]);
    auto found = recording.rows.find(devices[number]);
    ASSERT_NE(found, recording.rows.end()) << output_;
    const std::vector<Row>& rows = found->second;
    EXPECT_EQ(static_cast<long long>(rows.size()), SummaryFrames(output_, devices[number])) << output_;
    ASSERT_GT(rows.size(), 10u) << output_;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      ASSERT_EQ(row.frameId, static_cast<int>(i)) << "frames are recorded in order, each once";
      if (i > 0) {
        EXPECT_GE(row.hostTimeMs, rows[i - 1].hostTimeMs);
      }
      ASSERT_EQ(row.values.size(), 60u);
      for (int k = 0; k < 60; ++k) {
        ASSERT_EQ(row.values[static_cast<std::size_t>(k)], FakeValue(row.frameId, k, number))
            << "frame " << row.frameId << " channel " << k;
      }
    }
  }
  EXPECT_NE(output_.find("recorded "), std::string::npos) << output_;
}

TEST_F(HostSimulatorTest, StartsEveryDeviceTheWayTheHostDoes) {
  ASSERT_EQ(RunRecorded(), 0) << output_;
  for (const char* device : {"Ann_LeftHand", "Ann_RightHand"}) {
    SCOPED_TRACE(device);
    EXPECT_NE(output_.find(std::string("log: [Fake] ") + device +
                           " starts: rate 200, enabled true, data state 2, factory registered"),
              std::string::npos)
        << output_;
  }
}

TEST_F(HostSimulatorTest, ShowsHostAndDeviceLogLinesAndPassesTheSettings) {
  ASSERT_EQ(RunRecorded(), 0) << output_;
  EXPECT_NE(output_.find("log: [Fake] Glove Server Address: 127.0.0.2\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("log: [Fake] handed over Ann_RightHand\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("device log: Ann_LeftHand: [Fake] collection started\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("DLLVersion"), std::string::npos) << "--quiet shows only log lines and the summary";
}

TEST_F(HostSimulatorTest, EndsWithOnePluginDLLUnloadAndASummary) {
  ASSERT_EQ(RunRecorded(), 0) << output_;
  EXPECT_EQ(ReadFile(UnloadRecordPath()), "PluginDLLUnload\n");
  const std::size_t summary = output_.find("summary: fake_plugin");
  ASSERT_NE(summary, std::string::npos) << output_;
  EXPECT_NE(output_.find(" 7.8.9, ", summary), std::string::npos) << output_;
  EXPECT_NE(output_.find(", 2 devices, ", summary), std::string::npos) << output_;
  EXPECT_NE(output_.find(" host log lines\n", summary), std::string::npos) << output_;
  for (const char* device : {"Ann_LeftHand", "Ann_RightHand"}) {
    SCOPED_TRACE(device);
    const std::size_t line = output_.find(std::string("  ") + device + ": ", summary);
    ASSERT_NE(line, std::string::npos) << output_;
    EXPECT_NE(output_.find(" frames/s", line), std::string::npos) << output_;
    EXPECT_GT(SummaryFrames(output_, device), 0) << output_;
  }
  EXPECT_EQ(output_.find("lost"), std::string::npos) << output_;
}

// The number of frames the summary says were lost for `device`; 0 when it
// names none, -1 when the device has no summary line.
long long SummaryLost(const std::string& output, const std::string& device) {
  const std::size_t line = output.find("  " + device + ": ", output.find("summary: "));
  if (line == std::string::npos) return -1;
  const std::string text = output.substr(line, output.find('\n', line) - line);
  const std::size_t marker = text.find(" lost (not read in time)");
  if (marker == std::string::npos) return 0;
  const std::size_t begin = text.rfind(", ", marker);
  return begin == std::string::npos ? -1 : std::atoll(text.c_str() + begin + 2);
}

TEST_F(HostSimulatorTest, FramesCommittedFasterThanAnyReadAreAllRecorded) {
  // 200 frames, three times the host's ring, committed back to back inside
  // StartCapture, before the simulator can read once (a reader that polled
  // the ring, every 10 ms or at any other pace, lost at least 136 of them);
  // then the device's own thread at 200 Hz.
  ASSERT_EQ(RunRecorded({"--setting", "Fake Devices=Ann_LeftHand", "--setting", "Fake Burst=200"}), 0) << output_;
  EXPECT_EQ(SummaryLost(output_, "Ann_LeftHand"), 0) << output_;

  const Recording recording = ParseRecording(ReadFile(RecordPath()));
  auto found = recording.rows.find("Ann_LeftHand");
  ASSERT_NE(found, recording.rows.end()) << output_;
  const std::vector<Row>& rows = found->second;
  ASSERT_GT(rows.size(), 200u);
  // Frame ids count from 0: every frame once, in order, with its values.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].frameId, static_cast<int>(i));
    ASSERT_EQ(rows[i].values[0], FakeValue(rows[i].frameId, 0, 0));
    ASSERT_EQ(rows[i].values[59], FakeValue(rows[i].frameId, 59, 0));
  }
  EXPECT_EQ(static_cast<long long>(rows.size()), SummaryFrames(output_, "Ann_LeftHand"));
}

TEST_F(HostSimulatorTest, TwentyDevicesAt240PerSecondLoseNoFrameRecordingOrNot) {
  // Short names: the host setting that lists them holds 255 characters.
  std::string names;
  std::vector<std::string> devices;
  for (int number = 1; number <= 20; ++number) {
    devices.push_back("D" + std::to_string(number));
    names += (names.empty() ? "" : ",") + devices.back();
  }
  for (bool record : {false, true}) {
    SCOPED_TRACE(record ? "recording" : "not recording");
    std::vector<std::string> arguments = {FakePlugin(), "--duration=2", "--rate=240",
                                          "--quiet",    "--setting",    "Fake Devices=" + names};
    if (record) arguments.insert(arguments.end(), {"--record", RecordPath()});
    ASSERT_EQ(Run(arguments), 0) << output_;
    const Recording recording = ParseRecording(record ? ReadFile(RecordPath()) : std::string());
    for (std::size_t number = 0; number < devices.size(); ++number) {
      const std::string& device = devices[number];
      SCOPED_TRACE(device);
      EXPECT_EQ(SummaryLost(output_, device), 0) << output_;
      const long long frames = SummaryFrames(output_, device);
      EXPECT_GT(frames, 0) << output_;
      if (!record) continue;
      auto found = recording.rows.find(device);
      ASSERT_NE(found, recording.rows.end());
      const std::vector<Row>& rows = found->second;
      ASSERT_EQ(static_cast<long long>(rows.size()), frames);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].frameId, static_cast<int>(i));
        ASSERT_EQ(rows[i].values[59], FakeValue(rows[i].frameId, 59, static_cast<int>(number)));
      }
    }
  }
}

TEST_F(HostSimulatorTest, FramesBeyondTheUnreadLimitAreCountedNotInvented) {
  // 20000 frames inside StartCapture, while the simulator's main thread is
  // in that call and cannot take any: it keeps the first 16384 and counts
  // the rest (and any the device's thread commits before the first read) as
  // lost.
  ASSERT_EQ(Run({FakePlugin(), "--duration=1", "--rate=200", "--quiet", "--setting", "Fake Devices=Ann_LeftHand",
                 "--setting", "Fake Burst=20000"}),
            0)
      << output_;
  const long long lost = SummaryLost(output_, "Ann_LeftHand");
  EXPECT_GE(lost, 20000 - 16384) << output_;
  EXPECT_LE(lost, 20000 - 16384 + 10) << output_;
  EXPECT_GT(SummaryFrames(output_, "Ann_LeftHand"), 20000) << output_;
}

TEST_F(HostSimulatorTest, AFloodOfDeviceLogLinesIsCutShortAndCounted) {
  ASSERT_EQ(RunRecorded({"--setting", "Fake Devices=Ann_LeftHand", "--setting", "Fake Device Log=100"}), 0) << output_;
  // All 100 lines come at once; with "[Fake] collection started" the device
  // logs 101.
  int shown = 0;
  for (const std::string& line : Split(output_, '\n')) {
    if (line.rfind("device log: Ann_LeftHand: ", 0) != 0) continue;
    if (line.find("[Fake] line ") != std::string::npos) ++shown;
  }
  EXPECT_EQ(shown, 2) << output_;
  EXPECT_NE(output_.find("device log: Ann_LeftHand: [Fake] line 1\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find(" more lines not shown\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find(", 101 device log lines\n"), std::string::npos) << output_;
}

TEST_F(HostSimulatorTest, DevicesThatCannotStartAreReportedWhileTheOthersRun) {
  EXPECT_EQ(RunRecorded({"--setting", "Fake Devices=null:Ghost_LeftHand,noconfig:Bad_RightHand,Ann_LeftHand"}), 1)
      << output_;
  EXPECT_NE(output_.find("handcast-host: device Ghost_LeftHand: CreateDevice gave no device\n"), std::string::npos)
      << output_;
  EXPECT_NE(output_.find("handcast-host: device Bad_RightHand: Configure failed\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("  Bad_RightHand: not capturing\n"), std::string::npos) << output_;
  EXPECT_GT(SummaryFrames(output_, "Ann_LeftHand"), 0) << output_;
  EXPECT_EQ(ReadFile(UnloadRecordPath()), "PluginDLLUnload\n");
}

TEST_F(HostSimulatorTest, PlainOutputShowsEveryDeviceOnceASecond) {
  ASSERT_EQ(Run({FakePlugin(), "--duration", "1.5"}), 0) << output_;
  EXPECT_NE(output_.find("DLLVersion: 7.8.9\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("device Ann_LeftHand: capturing at 120 Hz, 60 channels\n"), std::string::npos) << output_;
  for (const char* line : {"Ann_LeftHand: actor Ann, hand Left, ", "Ann_RightHand: actor Ann, hand Right, "}) {
    SCOPED_TRACE(line);
    const std::size_t at = output_.find(line);
    ASSERT_NE(at, std::string::npos) << output_;
    // The fake's values are no unit quaternions: they show as no bend.
    EXPECT_NE(output_.find("bend (deg) T   -   -   -  I   -   -   -", at), std::string::npos) << output_;
  }
  EXPECT_NE(output_.find("PluginDLLUnload: 0\n"), std::string::npos) << output_;
}

TEST_F(HostSimulatorTest, StreamStatusIsShownAndANeverReceivingRunEndsWithStatusFive) {
  const struct Case {
    const char* what;
    std::string status;  // the fake's "Stream Status"; empty: none
    int exitCode;
    const char* shown;    // in the plain device lines; null: no stream part
    const char* summary;  // after each device's frames in the summary; null: nothing
    const char* verdict;  // the summary's closing line; null: none
  } cases[] = {
      {"no property", "", 0, nullptr, nullptr, nullptr},
      {"receiving", "receiving 12 30.0: receiving stream data, 30.0 frames/s", 0, ", stream: receiving, 30.0 frames/s",
       ", stream data received", nullptr},
      {"never any data", "listening none 0: listening on UDP port 14043, no stream data yet", 5,
       ", stream: listening, no stream data yet", ", no stream data received",
       "no stream data arrived on UDP port 14043\n"},
      {"port unavailable", "port-unavailable none 0: UDP port 14043 could not be opened", 5,
       ", stream: UDP port 14043 could not be opened", ", no stream data received",
       "no stream data arrived: UDP port 14043 could not be opened\n"},
      {"data once, then the port lost",
       "port-unavailable 3000 0: UDP port 14043 could not be opened; last stream data 3.0 s ago", 5,
       ", stream: UDP port 14043 could not be opened; last stream data 3.0 s ago", ", stream data received",
       "stream data stopped: UDP port 14043 could not be opened again\n"},
      {"frames without actors",
       "no-actors none 0: stream frames arrive without actors; in Rokoko Studio, add an actor and assign the "
       "gloves to it",
       5, ", stream: frames arrive without actors: no hands for any device", ", no stream data received",
       "stream frames arrived without actors: no device got hands; in Rokoko Studio, add an actor and assign the "
       "gloves to it\nthe plug-in's last host log lines:\n  [Fake] "},
      {"another plug-in's property", "all good", 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {FakePlugin(), "--plain", "--duration", "1.2"};
    if (!c.status.empty()) arguments.insert(arguments.end(), {"--setting", "Fake Stream Status=" + c.status});
    EXPECT_EQ(Run(arguments), c.exitCode) << output_;
    const std::size_t summary = output_.find("summary: ");
    ASSERT_NE(summary, std::string::npos) << output_;
    const std::string lines = output_.substr(0, summary);
    const std::string after = output_.substr(summary);
    for (const char* device : {"Ann_LeftHand", "Ann_RightHand"}) {
      const std::size_t line = lines.rfind(std::string(device) + ": actor ");
      ASSERT_NE(line, std::string::npos) << output_;
      const std::string text = lines.substr(line, lines.find('\n', line) - line);
      if (c.shown != nullptr) {
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
      } else {
        EXPECT_EQ(text.find(", stream: "), std::string::npos) << text;
      }
    }
    if (c.summary != nullptr) {
      EXPECT_EQ(Count(after, c.summary), 2u) << after;
    } else {
      EXPECT_EQ(after.find("stream data"), std::string::npos) << after;
    }
    if (c.verdict != nullptr) {
      EXPECT_NE(after.find(c.verdict), std::string::npos) << after;
    } else {
      EXPECT_EQ(after.find("stream data arrived"), std::string::npos) << after;
      EXPECT_EQ(after.find("last host log"), std::string::npos) << after;
    }
  }
}

TEST_F(HostSimulatorTest, ARunWithoutDevicesSaysSoAndQuotesThePluginsLastLines) {
  // The fake's one line says nothing of a fault: the verdict comes from
  // there being no device, the quote is only shown.
  EXPECT_EQ(Run({FakePlugin(), "--plain", "--duration", "0.5", "--setting", "Fake Devices=", "--setting",
                 "Glove Server Address=10.1.2.3"}),
            5)
      << output_;
  const std::size_t summary = output_.find("summary: ");
  ASSERT_NE(summary, std::string::npos) << output_;
  EXPECT_NE(output_.find("no device appeared: the plug-in makes its devices when stream frames arrive, so none did "
                         "on UDP port 14043, or the plug-in could not listen there\n"
                         "the plug-in's last host log line:\n  [Fake] Glove Server Address: 10.1.2.3\n",
                         summary),
            std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("no stream data arrived"), std::string::npos) << output_;
}

TEST_F(HostSimulatorTest, HelpExplainsEveryOptionAndExitsZero) {
  ASSERT_EQ(Run({"--help"}), 0) << output_;
  for (const char* text : {"Usage: handcast-host [options] [LIBRARY]", "--setting NAME=VALUE", "--rate HZ",
                           "--duration SECONDS", "--record FILE.csv", "--quiet", "--plain", "--web [ADDRESS:]PORT",
                           "positive towards the palm", "Exit status"}) {
    EXPECT_NE(output_.find(text), std::string::npos) << text;
  }
}

TEST_F(HostSimulatorTest, BadLibrariesAndCommandLinesGiveAClearMessageAndAnExitCode) {
  const std::string missing = ::testing::TempDir() + "handcast_no_such_plugin_library";
  const struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{missing, "--duration", "1"}, 3, "handcast-host: cannot load the plug-in library " + missing + ": "},
      {{platform::ToUtf8(InBinaryFolder(FAKE_PLUGIN_NO_VERSION_FILE)), "--duration", "1"},
       3,
       "lacks the entry point DLLVersion\n"},
      {{platform::ToUtf8(InBinaryFolder(FAKE_PLUGIN_NO_ENUMERATE_FILE)), "--duration", "1"},
       3,
       "lacks the entry point DLLEnumerateDeviceFactories\n"},
      {{platform::ToUtf8(InBinaryFolder(FAKE_PLUGIN_NO_UNLOAD_FILE)), "--duration", "1"},
       3,
       "lacks the entry point PluginDLLUnload\n"},
      {{"--bogus"}, 2, "handcast-host: unknown option \"--bogus\"\n"},
      {{"--rate", "0"}, 2, "--rate needs a rate in Hz above 0 and at most 1000, not \"0\""},
      {{"--rate=fast"}, 2, "--rate needs a rate in Hz above 0 and at most 1000, not \"fast\""},
      {{"--rate"}, 2, "--rate needs a value"},
      {{"--duration", "-1"}, 2, "--duration needs a number of seconds above 0, not \"-1\""},
      {{"--setting", "=value"}, 2, "--setting needs NAME=VALUE, not \"=value\""},
      {{"--setting", "no value"}, 2, "--setting needs NAME=VALUE, not \"no value\""},
      {{"--quiet=yes"}, 2, "--quiet takes no value"},
      {{"one", "two"}, 2, "one plug-in library only"},
      {{FakePlugin(), "--duration", "1", "--record", missing + "/folder/out.csv"},
       1,
       "handcast-host: cannot write the recording "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(Run(c.arguments), c.exitCode) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
  }
}

TEST_F(HostSimulatorTest, WebViewIsServedOnAFreePortAndATakenPortEndsTheRunWithStatus4) {
  ASSERT_EQ(Run({FakePlugin(), "--plain", "--duration", "0.5", "--web", "127.0.0.1:0"}), 0) << output_;
  EXPECT_NE(output_.find("hand view: http://127.0.0.1:"), std::string::npos) << output_;
  // --quiet keeps the address: without it the view cannot be found.
  ASSERT_EQ(Run({FakePlugin(), "--quiet", "--duration", "0.5", "--web", "127.0.0.1:0"}), 0) << output_;
  EXPECT_NE(output_.find("hand view: http://127.0.0.1:"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("DLLVersion"), std::string::npos) << output_;

  handcast::desk::WebView holder;
  std::string error;
  ASSERT_TRUE(holder.Start("127.0.0.1", 0, error)) << error;
  const std::string port = std::to_string(holder.Port());
  EXPECT_EQ(Run({FakePlugin(), "--plain", "--duration", "5", "--web", "127.0.0.1:" + port}), 4) << output_;
  EXPECT_NE(output_.find("handcast-host: --web: cannot serve the hand view on 127.0.0.1:" + port +
                         ": the port is in use by another program"),
            std::string::npos)
      << output_;
  // It stops before loading the plug-in, so nothing else starts.
  EXPECT_EQ(output_.find("loaded "), std::string::npos) << output_;
}

TEST_F(HostSimulatorTest, ExitsSoonAfterItsDurationWhileAWebClientTricklesItsRequest) {
  // A port that was free a moment ago, so that the clients know where to go.
  int port = 0;
  {
    handcast::desk::WebView probe;
    std::string error;
    ASSERT_TRUE(probe.Start("127.0.0.1", 0, error)) << error;
    port = probe.Port();
  }
  // One connection that never sends, one that sends a byte every 20 ms of a
  // head that never ends, for up to 40 s: a server that waited for them
  // would keep the host from exiting for as long.
  std::atomic<bool> hostExited{false};
  std::atomic<bool> reached{false};
  std::thread clients([&] {
    std::uintptr_t idle = platform::kNoConnection;
    std::uintptr_t trickling = platform::kNoConnection;
    // The host listens once it has started, which under Wine and load can
    // take many seconds: tried until it answers or has exited.
    while (!hostExited && trickling == platform::kNoConnection) {
      trickling = platform::ConnectToLoopback(port);
      if (trickling == platform::kNoConnection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    if (trickling == platform::kNoConnection) return;
    reached = true;
    idle = platform::ConnectToLoopback(port);
    platform::SendOnConnection(trickling, "GET / HTTP/1.1\r\nX-Slow: ");
    // Until the connection ends (the host cuts it, or its exit does): the
    // wait for that is the pause between bytes, so the end is never missed,
    // however late the host exits.
    char byte;
    for (int i = 0; i < 2000; ++i) {
      if (platform::PeekConnection(trickling, &byte, 1, 20) >= 0) break;
      platform::SendOnConnection(trickling, "a");
    }
    platform::CloseConnection(trickling);
    if (idle != platform::kNoConnection) platform::CloseConnection(idle);
  });
  const auto start = std::chrono::steady_clock::now();
  const int code = Run({FakePlugin(), "--plain", "--duration", "1", "--web", "127.0.0.1:" + std::to_string(port)});
  const auto took = std::chrono::steady_clock::now() - start;
  hostExited = true;
  clients.join();

  EXPECT_EQ(code, 0) << output_;
  EXPECT_TRUE(reached) << "the clients never reached the host's hand view\n" << output_;
  EXPECT_NE(output_.find("PluginDLLUnload: "), std::string::npos) << output_;
  EXPECT_NE(output_.find("summary: "), std::string::npos) << output_;
  // The second of the run, the 3 s the exit may take, and start-up (slow
  // under Wine); a host held by the trickling client would take 40 s.
  EXPECT_LT(took, std::chrono::seconds(1 + 3 + 6))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
      << output_;
}

}  // namespace
