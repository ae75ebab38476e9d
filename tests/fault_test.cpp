// Faults the plug-in meets in a capture session, each ending in a clean
// unload (no hang, the two disconnect lines, nothing after them):
// - port 14043 taken by another program: ten attempts, the give-up lines;
//   the port freed, a reload connects;
// - unload during the connection attempts: ends at the next check, never
//   hangs, however early it comes;
// - the lz4 library missing, or lacking one of its functions: LZ4 datagrams
//   are taken as they came (binary data) and the user is told once;
// - the host giving no frames (BeginFrameUpdate null) for a while: capture
//   resumes with fresh data and an unbroken frame counter;
// - the receive loop ending on a socket failure: a new receiver is opened,
//   in rounds with growing pauses while the port cannot be opened; devices
//   keep their ids; unload during a pause is prompt.
// Unload while every device captures: tests/plugin_library_test.cpp, and
// under a flood of datagrams, tests/flood_test.cpp.
//
// The cases that need the fixed port drive the built plug-in library as the
// host does; the others drive a hub in this process on a port of its own,
// where the test can reach inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "every_line_clock.h"
#include "frame/frame_decoder.h"
#include "host/simple_device_manager.h"
#include "hub/glove_hub.h"
#include "hub_seams.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/open_handles.h"
#include "plugin/glove_device_factory.h"
#include "plugin_fixture.h"
#include "pose/finger_rotation.h"
#include "stream/lz4_decompressor.h"
#include "stream/rokoko_udp_receiver.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using handcast::testing::HubSeams;
using handcast::testing::LibraryBesideTests;
using handcast::testing::PortHolder;
namespace platform = handcast::platform;

const std::string kBindFailure =
    "Failed to initialize Rokoko UDP receiver: Failed to bind to port 14043. Port may be in use.";
const std::string kAttemptFailed = "[Handcast] Failed to connect to Rokoko Studio";
const std::string kGiveUpLocalhost = "[Handcast] Failed to connect to Rokoko Studio on localhost";
const std::string kPortHeld = "[Handcast] Another program holds UDP port 14043";
const std::string kTryingHeldPort = "[Handcast] Trying UDP port 14043 again once a second while it is held";
const std::string kDisconnected = "Disconnected from Rokoko Studio";
const std::string kConnected = "[Handcast] Successfully connected to Rokoko Studio";

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

int CountExactly(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines) count += line == text ? 1 : 0;
  return count;
}

// Runs `work` on a thread of its own and waits at most `limit` for it. On
// false the thread is left running (detached): the test has failed, and
// waiting on would hang it.
bool FinishesWithin(std::function<void()> work, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread worker([work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    worker.detach();
    return false;
  }
  worker.join();
  return true;
}

// ---- A hub in this process, on a port of its own. ----

class HubFault : public ::testing::Test {
 protected:
  // What PluginDLLUnload does with the hub, bounded in time.
  static bool UnloadWithin(std::unique_ptr<GloveHub>& hub, std::chrono::milliseconds limit) {
    GloveHub* raw = hub.release();
    return FinishesWithin(
        [raw] {
          raw->connected.store(false);
          raw->keepConnecting.store(false);
          raw->JoinConnectionThread();
          raw->Disconnect();
          delete raw;
        },
        limit);
  }

  HubSeams seams_;
};

TEST_F(HubFault, MissingOrIncompleteLz4LibraryTakesLz4AsBinaryAndSaysSoOnce) {
  struct Case {
    const char* name;
    std::wstring candidate;
  };
  const std::vector<Case> cases = {
      {"no library file", L"no-such-lz4-library"},
      {"library without Unity_LZ4_decompress", LibraryBesideTests(L"lz4_missing_decompress")},
  };
  handcast::scene::SceneOptions options;
  const std::string json = handcast::scene::MakeSceneFrame(options, 4, 0.1);
  const std::vector<std::uint8_t> lz4 = handcast::scene::CompressLz4Frame(json);
  std::vector<std::uint8_t> prefixed(7 + lz4.size(), 9);
  std::copy(lz4.begin(), lz4.end(), prefixed.begin() + 7);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LZ4Decompressor::ResetForTesting();
    LZ4Decompressor::SetCandidatesForTesting({c.candidate});
    SimpleDeviceManager manager;
    HostLog log(manager);
    auto hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    ASSERT_TRUE(log.WaitFor(kConnected)) << log.Text();
    hub->JoinConnectionThread();

    for (int i = 0; i < 3; ++i) {
      hub->ProcessDatagram(lz4, "127.0.0.1");
      hub->ProcessDatagram(prefixed, "127.0.0.1");
    }
    EXPECT_EQ(log.Count("[Handcast] Invalid JSON data (does not start with '{')"), 6);
    EXPECT_EQ(log.Count("[Handcast] Binary data detected: 04 22 4D 18 "), 3);
    EXPECT_EQ(log.Count("[Handcast] Binary data detected: 09 09 09 09 09 09 09 04 22 4D 18 "), 3);
    EXPECT_EQ(log.Count("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found"), 1)
        << log.Text();
    EXPECT_FALSE(LZ4Decompressor::IsLoaded());
    EXPECT_EQ(manager.FactoryCount(), 0);

    // The plain stream still works.
    hub->ProcessDatagram(Bytes(json), "127.0.0.1");
    EXPECT_EQ(manager.FactoryCount(), 2) << log.Text();
    ASSERT_TRUE(UnloadWithin(hub, std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(log.Count(kDisconnected), 2);
  }
}

// Stops the connection thread in its third attempt, just before it binds,
// until the test lets it go on.
class HoldingManager : public SimpleDeviceManager {
 public:
  bool ReadStringSetting(const char* name, char** value) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++reads_ == 3) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    lock.unlock();
    return SimpleDeviceManager::ReadStringSetting(name, value);
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int reads_ = 0;
  mutable bool held_ = false;
  bool released_ = false;
};

TEST_F(HubFault, UnloadDuringTheConnectionAttemptsEndsAfterTheAttemptUnderWay) {
  RokokoUDPReceiver taken;
  ASSERT_TRUE(taken.Initialize());
  RokokoUDPReceiver::SetPortForTesting(taken.BoundPort());
  const std::string bindFailure = "Failed to initialize Rokoko UDP receiver: Failed to bind to port " +
                                  std::to_string(taken.BoundPort()) + ". Port may be in use.";

  HoldingManager manager;
  HostLog log(manager);
  auto hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  ASSERT_TRUE(manager.WaitUntilHeld());
  // PluginDLLUnload's first step, while the third attempt is under way.
  hub->connected.store(false);
  hub->keepConnecting.store(false);
  manager.Release();
  ASSERT_TRUE(UnloadWithin(hub, std::chrono::milliseconds(kWaitMs)));

  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(CountExactly(lines, bindFailure), 3) << log.Text();
  EXPECT_EQ(CountExactly(lines, kAttemptFailed), 3);
  EXPECT_EQ(log.Count(kPortHeld), 0);
  ASSERT_EQ(lines.size(), 8u) << log.Text();
  EXPECT_EQ(lines[6], kDisconnected);
  EXPECT_EQ(lines[7], kDisconnected);
}

// ---- Recovery after the receive loop fails. ----

const std::string kStopped = "[Handcast] Stopped receiving the live stream on UDP port 14043 (select() error: ";
const std::string kReopenFailed = "[Handcast] Could not listen on UDP port 14043 again (";
const std::string kReopened = "[Handcast] Listening on UDP port 14043 again; the live stream is received again";

// The pauses the connection thread asked for, shortened to nothing; at the
// pause numbered `freeAt` the port to bind becomes an ephemeral one again.
struct PauseScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::chrono::milliseconds> asked;
  std::size_t freeAt = 0;
  std::chrono::milliseconds wait{0};
};
PauseScript pauses;

std::chrono::milliseconds ScriptedPause(std::chrono::milliseconds requested) {
  std::lock_guard<std::mutex> lock(pauses.mutex);
  pauses.asked.push_back(requested);
  if (pauses.asked.size() == pauses.freeAt) RokokoUDPReceiver::SetPortForTesting(0);
  pauses.changed.notify_all();
  return pauses.wait;
}

class HubRecovery : public HubFault {
 protected:
  void SetUp() override {
    HubFault::SetUp();
    {
      std::lock_guard<std::mutex> lock(pauses.mutex);
      pauses.asked.clear();
      pauses.freeAt = 0;
      pauses.wait = std::chrono::milliseconds(0);
    }
    GloveHub::SetReopenPauseForTesting(&ScriptedPause);
  }
  void TearDown() override {
    platform::FailSocketWaitsForTesting(0, 0);
    platform::FailSocketReceivesForTesting(0, 0);
    GloveHub::SetReopenPauseForTesting(nullptr);
    HubFault::TearDown();
  }

  // A hub connected and streaming Ann's hands (devices 1 and 2), its
  // connection thread watching the receiver.
  void StartStreamingHub() {
    hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    ASSERT_TRUE(log_.WaitFor(kConnected)) << log_.Text();
    sender_.Send(Frame({"Ann"}, 1), hub_->ReceiverPortForTesting());
    // The last line the frame causes.
    ASSERT_TRUE(log_.WaitFor("[Handcast] Created new right hand device for Ann (ID: 2)")) << log_.Text();
  }

  static std::string Frame(const std::vector<std::string>& names, int index) {
    handcast::scene::SceneOptions options;
    options.actorCount = static_cast<int>(names.size());
    options.names = names;
    return handcast::scene::MakeSceneFrame(options, index, index / 60.0);
  }

  // The stream flows on the new receiver: a second actor joins and gets the
  // next ids, Ann keeps hers.
  void ExpectStreamFlowsWithTheSameIds() {
    sender_.Send(Frame({"Ann", "Ben"}, 2), hub_->ReceiverPortForTesting());
    ASSERT_TRUE(log_.WaitFor("[Handcast] Created new right hand device for Ben (ID: 4)")) << log_.Text();
    EXPECT_EQ(log_.Count("[Handcast] Created new left hand device for Ben (ID: 3)"), 1);
    std::vector<std::string> names;
    for (int i = 0; i < manager_.FactoryCount(); ++i) names.push_back(manager_.Factory(i)->DeviceName());
    EXPECT_EQ(names, (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand", "Ben_LeftHand", "Ben_RightHand"}));
  }

  SimpleDeviceManager manager_;
  HostLog log_{manager_};
  LoopbackSender sender_;
  std::unique_ptr<GloveHub> hub_;
};

TEST_F(HubRecovery, SocketFailureUnderARunningReceiverOpensANewOneAndDevicesKeepTheirIds) {
  StartStreamingHub();
  platform::FailSocketWaitsForTesting(WSAENETDOWN, 1);
  ASSERT_TRUE(log_.WaitFor(kReopened)) << log_.Text();
  EXPECT_EQ(
      log_.Count(kStopped + std::to_string(WSAENETDOWN) + "). Listening again as soon as the port can be opened."), 1)
      << log_.Text();
  // The first round opened the port at once: no pause, no failure line, and
  // none of the first connection's lines again.
  EXPECT_TRUE(pauses.asked.empty());
  EXPECT_EQ(log_.Count(kReopenFailed), 0);
  EXPECT_EQ(log_.Count("Successfully connected to Rokoko Studio via UDP on port 14043"), 1);
  ExpectStreamFlowsWithTheSameIds();

  // A second failure later is recovered the same way.
  platform::FailSocketWaitsForTesting(WSAENETDOWN, 1);
  ASSERT_TRUE(log_.WaitFor(kReopened, 2)) << log_.Text();
  sender_.Send(Frame({"Ann", "Ben", "Cy"}, 3), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(manager_.WaitForFactoryCount(6, kWaitMs)) << log_.Text();

  ASSERT_TRUE(UnloadWithin(hub_, std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(log_.Count(kDisconnected), 2);
}

// A socket whose receive keeps failing after select calls it readable is
// given up and replaced like one whose select fails, with one line.
TEST_F(HubRecovery, ReceiveFailingOverAndOverOpensANewReceiver) {
  StartStreamingHub();
  platform::FailSocketReceivesForTesting(WSAENOBUFS, RokokoUDPReceiver::kReceiveFailuresInARow);
  // The datagram that makes the socket readable; the failures keep it there.
  sender_.Send(Frame({"Ann"}, 2), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(log_.WaitFor(kReopened)) << log_.Text();
  EXPECT_EQ(log_.Count("[Handcast] Stopped receiving the live stream on UDP port 14043 (recvfrom() error: " +
                       std::to_string(WSAENOBUFS) + " (" + std::to_string(RokokoUDPReceiver::kReceiveFailuresInARow) +
                       " times in a row)). Listening again as soon as the port can be opened."),
            1)
      << log_.Text();
  ExpectStreamFlowsWithTheSameIds();
  ASSERT_TRUE(UnloadWithin(hub_, std::chrono::milliseconds(kWaitMs)));
}

TEST_F(HubRecovery, PortThatCannotBeOpenedAgainIsRetriedWithPausesGrowingTo30Seconds) {
  StartStreamingHub();
  // Another socket takes the port the next receivers are to bind.
  RokokoUDPReceiver holder;
  ASSERT_TRUE(holder.Initialize());
  const int held = holder.BoundPort();
  RokokoUDPReceiver::SetPortForTesting(held);
  {
    std::lock_guard<std::mutex> lock(pauses.mutex);
    pauses.freeAt = 7;
  }
  const int linesBefore = manager_.LogLineCount();
  platform::FailSocketWaitsForTesting(WSAENETDOWN, 1);
  ASSERT_TRUE(log_.WaitFor(kReopened)) << log_.Text();

  using std::chrono::seconds;
  EXPECT_EQ(pauses.asked, (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8),
                                                                  seconds(16), seconds(30), seconds(30)}));
  // The outage in three lines: stopped, the first failed round, listening
  // again; none for the attempts of each round.
  const std::vector<std::string> lines = log_.Lines(linesBefore);
  ASSERT_EQ(lines.size(), 3u) << log_.Text(linesBefore);
  EXPECT_EQ(lines[0].rfind(kStopped, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], kReopenFailed + "Failed to bind to port " + std::to_string(held) +
                          ". Port may be in use.); trying again, less and less often, at least every 30 s.");
  EXPECT_EQ(lines[2], kReopened);
  ExpectStreamFlowsWithTheSameIds();
}

TEST_F(HubRecovery, UnloadDuringAPauseBetweenRoundsIsPrompt) {
  StartStreamingHub();
  RokokoUDPReceiver holder;
  ASSERT_TRUE(holder.Initialize());
  RokokoUDPReceiver::SetPortForTesting(holder.BoundPort());
  {
    std::lock_guard<std::mutex> lock(pauses.mutex);
    pauses.wait = std::chrono::hours(1);
  }
  platform::FailSocketWaitsForTesting(WSAENETDOWN, 1);
  {
    std::unique_lock<std::mutex> lock(pauses.mutex);
    ASSERT_TRUE(
        pauses.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [] { return !pauses.asked.empty(); }));
  }
  // An hour's pause under way; unload ends it at once (the bound is far
  // below the pause, not a speed figure).
  ASSERT_TRUE(UnloadWithin(hub_, std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(log_.Count(kReopened), 0);
  EXPECT_EQ(log_.Count(kDisconnected), 2);
}

// A port held when the hub starts: after the ten attempts and the give-up
// lines, one attempt a second until the other program lets go (here after
// 90 of them: the ninety seconds of the field's case, on the test clock),
// then the stream is received.
TEST_F(HubRecovery, PortHeldAtStartIsTriedOnceASecondUntilItFreesAndThenReceived) {
  RokokoUDPReceiver holder;
  RokokoUDPReceiver::SetPortForTesting(0);
  ASSERT_TRUE(holder.Initialize());
  const int held = holder.BoundPort();
  RokokoUDPReceiver::SetPortForTesting(held);
  {
    std::lock_guard<std::mutex> lock(pauses.mutex);
    pauses.freeAt = 90;
  }
  hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  ASSERT_TRUE(log_.WaitFor(kConnected)) << log_.Text();
  {
    std::lock_guard<std::mutex> lock(pauses.mutex);
    EXPECT_EQ(pauses.asked, std::vector<std::chrono::milliseconds>(90, std::chrono::seconds(1)));
  }
  EXPECT_EQ(hub_->LateAttemptsForTesting(), 90u);
  EXPECT_EQ(hub_->connectionAttempts, 10u);
  EXPECT_TRUE(hub_->keepConnecting.load());

  const std::string bindFailure = "Failed to initialize Rokoko UDP receiver: Failed to bind to port " +
                                  std::to_string(held) + ". Port may be in use.";
  const std::vector<std::string> lines = log_.Lines();
  ASSERT_EQ(lines.size(), 24u) << log_.Text();
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(lines[2 * i], bindFailure);
    EXPECT_EQ(lines[2 * i + 1], kAttemptFailed);
  }
  // No host setting: no give-up line; the cause, then the promise.
  EXPECT_EQ(lines[20],
            "[Handcast] Another program holds UDP port 14043 (often a second copy of the host "
            "application, or another Rokoko integration). Close it.");
  EXPECT_EQ(lines[21].rfind(kTryingHeldPort, 0), 0u) << lines[21];
  EXPECT_EQ(lines[22], "Successfully connected to Rokoko Studio via UDP on port 14043");
  EXPECT_EQ(lines[23], kConnected);

  sender_.Send(Frame({"Ann"}, 1), hub_->ReceiverPortForTesting());
  ASSERT_TRUE(log_.WaitFor("[Handcast] Created new right hand device for Ann (ID: 2)")) << log_.Text();
  ASSERT_TRUE(UnloadWithin(hub_, std::chrono::milliseconds(kWaitMs)));
}

// What 10,000 failed attempts leave behind, measured on the connection thread
// between two attempts (so no socket is half open): after the first hundred,
// and after ten thousand more.
struct LeakWatch {
  static constexpr std::size_t kFirst = 100;
  static constexpr std::size_t kLast = kFirst + 10000;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pauses = 0;
  int handles[2] = {-1, -1};
  int startUps[2] = {-1, -1};
  std::int64_t heap[2] = {-1, -1};
};
LeakWatch leaks;

std::chrono::milliseconds MeasuringPause(std::chrono::milliseconds) {
  std::lock_guard<std::mutex> lock(leaks.mutex);
  ++leaks.pauses;
  for (int k = 0; k < 2; ++k) {
    if (leaks.pauses != (k == 0 ? LeakWatch::kFirst : LeakWatch::kLast)) continue;
    leaks.handles[k] = platform::OpenHandleCount();
    leaks.startUps[k] = RokokoUDPReceiver::WinsockRefCount();
    leaks.heap[k] = platform::CurrentMemoryUse().heapBytes;
    if (k == 1) leaks.done.notify_all();
  }
  return std::chrono::milliseconds(0);
}

TEST_F(HubRecovery, TenThousandFailedAttemptsOnAHeldPortGrowNoSocketStartUpCountOrMemory) {
  RokokoUDPReceiver holder;
  RokokoUDPReceiver::SetPortForTesting(0);
  ASSERT_TRUE(holder.Initialize());
  RokokoUDPReceiver::SetPortForTesting(holder.BoundPort());
  GloveHub::SetReopenPauseForTesting(&MeasuringPause);
  ::testing::internal::CaptureStderr();
  hub_ = std::make_unique<GloveHub>(&manager_, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  {
    std::unique_lock<std::mutex> lock(leaks.mutex);
    ASSERT_TRUE(leaks.done.wait_for(lock, std::chrono::seconds(300), [] { return leaks.pauses >= LeakWatch::kLast; }));
  }
  ASSERT_TRUE(UnloadWithin(hub_, std::chrono::milliseconds(kWaitMs)));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  GloveHub::SetReopenPauseForTesting(nullptr);
  EXPECT_EQ(leaks.handles[1], leaks.handles[0]);
  EXPECT_NE(leaks.handles[0], -1);
  EXPECT_EQ(leaks.startUps[1], leaks.startUps[0]);
  if (leaks.heap[0] >= 0) {
    EXPECT_LT(leaks.heap[1] - leaks.heap[0], 64 * 1024);
  }
  // The receiver's own line of each failure goes to standard error too; this
  // suite's repeat clock lets every line through.
  EXPECT_NE(errors.find("[RokokoUDPReceiver] Error: Failed to bind to port"), std::string::npos);
  // The host log holds the start's lines and nothing per late attempt.
  EXPECT_EQ(log_.Count(kAttemptFailed), 10);
  EXPECT_EQ(log_.Count(kTryingHeldPort), 1);
}

// ---- The built plug-in library on the fixed port. ----

class PluginFault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin_.Ready()) << plugin_.error; }
  void TearDown() override { UnloadAndDeleteDevices(plugin_, devices_); }

  bool UnloadWithin(std::chrono::milliseconds limit) {
    LoadedPlugin::UnloadFunction unload = plugin_.unload;
    return FinishesWithin([unload] { EXPECT_EQ(unload(), 0); }, limit);
  }

  cPluginDeviceBase* StartDevice(SimpleDeviceManager& manager, int factory) {
    cPluginDeviceBase* device = handcast::testing::StartDevice(manager.Factory(factory), &manager, 120.0);
    if (device != nullptr) devices_.push_back(device);
    return device;
  }

  LoadedPlugin plugin_;
  std::vector<AnalogSystem::IDevice*> devices_;
};

TEST_F(PluginFault, TakenPortGivesTenAttemptsTheGiveUpLinesAndACleanUnload) {
  {
    PortHolder holder(kStreamPort);
    ASSERT_TRUE(holder.Holding()) << "port 14043 is in use on this machine";
    SimpleDeviceManager manager;
    manager.WriteStringSetting("Glove Server Address", "");
    HostLog log(manager);
    ASSERT_EQ(plugin_.enumerate(&manager), 0);
    ASSERT_TRUE(log.WaitFor(kTryingHeldPort)) << log.Text();

    // The plug-in's own repeat clock: of the ten attempts' twenty lines, the
    // first of each kind, and their count.
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u) << log.Text();
    EXPECT_EQ(lines[0], kBindFailure);
    EXPECT_EQ(lines[1], kAttemptFailed);
    EXPECT_EQ(lines[2], kGiveUpLocalhost);
    EXPECT_EQ(lines[3],
              "[Handcast] Another program holds UDP port 14043 (often a second copy of the host "
              "application, or another Rokoko integration). Close it.");
    EXPECT_EQ(lines[4], kTryingHeldPort +
                            " (10 attempts failed); the live stream is received as soon as it "
                            "frees, without loading the plug-in again.");

    ASSERT_TRUE(UnloadWithin(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(log.Lines(5), (std::vector<std::string>{kDisconnected, kDisconnected}));
    EXPECT_EQ(manager.FactoryCount(), 0);
  }
  // The other program has gone: loading the plug-in again connects.
  SimpleDeviceManager manager;
  HostLog log(manager);
  ASSERT_EQ(plugin_.enumerate(&manager), 0);
  EXPECT_TRUE(log.WaitFor(kConnected)) << log.Text();
  ASSERT_TRUE(UnloadWithin(std::chrono::milliseconds(kWaitMs)));
}

// Through the built plug-in, on the real clock: another program holds port
// 14043 when the plug-in loads and lets go `held` later; a stream sent from
// then on is received (a device appears) within 2 s of the port freeing, as
// the attempt once a second allows. The hold is the case itself, not a wait.
void ExpectHeldPortReceivedSoonAfterItFrees(LoadedPlugin& plugin, std::chrono::seconds held) {
  using Clock = std::chrono::steady_clock;
  SimpleDeviceManager manager;
  HostLog log(manager);
  auto holder = std::make_unique<PortHolder>(kStreamPort);
  ASSERT_TRUE(holder->Holding()) << "port 14043 is in use on this machine";
  ASSERT_EQ(plugin.enumerate(&manager), 0);
  const Clock::time_point loaded = Clock::now();
  ASSERT_TRUE(log.WaitFor(kTryingHeldPort)) << log.Text();
  std::this_thread::sleep_until(loaded + held);
  holder.reset();
  const Clock::time_point freed = Clock::now();

  handcast::scene::SceneOptions options;
  options.names = {"Ann"};
  LoopbackSender sender;
  const std::string created = "[Handcast] Created new left hand device for Ann (ID: 1)";
  for (int frame = 0; log.Count(created) == 0 && Clock::now() - freed < std::chrono::seconds(10); ++frame) {
    sender.Send(handcast::scene::MakeSceneFrame(options, frame, frame / 60.0));
    manager.WaitForLogLineCount(manager.LogLineCount() + 1, 20);
  }
  const Clock::duration took = Clock::now() - freed;
  ::testing::Test::RecordProperty(
      "received_ms_after_freeing",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_EQ(log.Count(created), 1) << log.Text();
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the port freed";
  EXPECT_EQ(log.Count(kConnected), 1);
  EXPECT_EQ(plugin.unload(), 0);
}

TEST_F(PluginFault, PortHeldAtLoadFor3SecondsIsReceivedWithin2SecondsOfFreeing) {
  ExpectHeldPortReceivedSoonAfterItFrees(plugin_, std::chrono::seconds(3));
}

// The same for a holder that stays 90 s: out of the default run for its
// length (HubRecovery covers 90 s on a test clock); run it with
// --gtest_also_run_disabled_tests --gtest_filter='*For90Seconds*'.
TEST_F(PluginFault, DISABLED_PortHeldAtLoadFor90SecondsIsReceivedWithin2SecondsOfFreeing) {
  ExpectHeldPortReceivedSoonAfterItFrees(plugin_, std::chrono::seconds(90));
}

TEST_F(PluginFault, UnloadRightAfterEnumerationWhileThePortIsTakenNeverHangs) {
  PortHolder holder(kStreamPort);
  ASSERT_TRUE(holder.Holding()) << "port 14043 is in use on this machine";
  int cutShort = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    SimpleDeviceManager manager;
    HostLog log(manager);
    ASSERT_EQ(plugin_.enumerate(&manager), 0);
    ASSERT_TRUE(UnloadWithin(std::chrono::milliseconds(kWaitMs)));

    const std::vector<std::string> lines = log.Lines();
    // The attempts' lines pass the plug-in's repeat limiter: the first of
    // each kind, if an attempt was made.
    const int attempts = CountExactly(lines, kAttemptFailed);
    EXPECT_LE(attempts, 1);
    EXPECT_EQ(CountExactly(lines, kBindFailure), attempts);
    // The give-up lines come only after the attempts, and the promise to
    // keep trying only after them.
    const int gaveUp = log.Count(kPortHeld);
    EXPECT_LE(gaveUp, attempts);
    EXPECT_LE(log.Count(kTryingHeldPort), gaveUp);
    // Nothing after the disconnect lines: no attempt outlived the unload.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kDisconnected);
    EXPECT_EQ(lines[lines.size() - 1], kDisconnected);
    EXPECT_EQ(CountExactly(lines, kDisconnected), 2) << log.Text();
    cutShort += gaveUp == 0 ? 1 : 0;
  }
  RecordProperty("cycles_unloaded_before_the_give_up", cutShort);
}

TEST_F(PluginFault, HostGivingNoFramesForAWhileThenFramesResumeInOrder) {
  SimpleDeviceManager manager;
  HostLog log(manager);
  ASSERT_EQ(plugin_.enumerate(&manager), 0);
  ASSERT_TRUE(log.WaitFor(kConnected)) << log.Text();
  LoopbackSender sender;
  handcast::scene::SceneOptions options;
  ASSERT_TRUE(sender.Send(handcast::scene::MakeSceneFrame(options, 1, 0.0)));
  ASSERT_TRUE(manager.WaitForFactoryCount(2, kWaitMs)) << log.Text();

  std::vector<cPluginDeviceBase*> capturing = {StartDevice(manager, 0), StartDevice(manager, 1)};
  for (cPluginDeviceBase* device : capturing) {
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->WaitForCommittedFrames(3, kWaitMs));
  }

  AnalogSystem::HostBehaviour noFrames;
  noFrames.beginFrameUpdateNull = true;
  std::vector<long long> before;
  for (cPluginDeviceBase* device : capturing) {
    device->SetHostBehaviour(noFrames);
    // A frame already handed out before the change may still be committed.
    long long count = device->CommittedFrameCount();
    while (device->WaitForCommittedFrames(count + 1, 200)) count = device->CommittedFrameCount();
    before.push_back(count);
  }

  // Fresh data arrives while the host gives no frames.
  const std::string fresh = handcast::scene::MakeSceneFrame(options, 90, 1.5);
  ASSERT_TRUE(sender.Send(fresh));
  ASSERT_TRUE(sender.Send(std::string("marker")));
  ASSERT_TRUE(log.WaitFor("[Handcast] Invalid JSON data (too short)"));
  for (std::size_t i = 0; i < capturing.size(); ++i) {
    // For a while: half a second of periods without a frame.
    EXPECT_FALSE(capturing[i]->WaitForCommittedFrames(before[i] + 1, 500));
    capturing[i]->SetHostBehaviour(AnalogSystem::HostBehaviour());
  }

  for (std::size_t i = 0; i < capturing.size(); ++i) {
    SCOPED_TRACE(i);
    cPluginDeviceBase* device = capturing[i];
    ASSERT_TRUE(device->WaitForCommittedFrames(before[i] + 3, kWaitMs));
    AnalogSystem::FrameRecord records[3];
    std::vector<float> values(3 * 60);
    ASSERT_EQ(device->CopyCommittedFrames(before[i] - 1, records, values.data(), 60, 3), 3);
    // The counter stood still while no frame was given: no id was skipped.
    EXPECT_EQ(records[1].frameId, records[0].frameId + 1);
    EXPECT_EQ(records[2].frameId, records[1].frameId + 1);
    ExpectChannels(values.data() + 60, ExpectedHand(fresh, 0, i == 0 ? kHandSideLeft : kHandSideRight));
  }
  ASSERT_TRUE(UnloadWithin(std::chrono::milliseconds(kWaitMs)));
}

}  // namespace
