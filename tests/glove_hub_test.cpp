// GloveHub driven the way the plug-in drives it (tests/hub_fixture.h): its
// lifetime, the connection thread, detection and the device registry, the
// hand data table, the host log's repeat limiter and the host's exceptions.
// The datagram pipeline's own cases are in datagram_pipeline_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "every_line_clock.h"
#include "host/simple_device_manager.h"
#include "host_log.h"
#include "hub/glove_hub.h"
#include "hub_fixture.h"
#include "hub_seams.h"
#include "plugin/glove_device_factory.h"
#include "pose/finger_rotation.h"
#include "tools/scene/synthetic_scene.h"

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using AnalogSystem::SimpleDeviceManager;
using namespace handcast::testing;

class GloveHubTest : public HubFixture {};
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
