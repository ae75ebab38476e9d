// The built plug-in library, loaded the way the host loads it: by path, its
// three entry points by name, with a host device manager of our own and real
// datagrams on the fixed port 14043 over loopback.
//
// Paths covered: DLLVersion; enumeration creating one hub; plain, LZ4 (from
// the lz4 command-line tool's frame and from liblz4) and 7-byte-prefixed
// datagrams creating devices with the right names; devices created by the
// host from those factories capturing frames whose channels are the
// converted rotations; an actor leaving and returning; unload while devices
// capture; unload twice; a fresh hub after unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/frame_decoder.h"
#include "host/device.h"
#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "platform/library.h"
#include "plugin_fixture.h"
#include "pose/finger_rotation.h"
#include "tool_files.h"
#include "tools/plugin_host/plugin_library.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

namespace platform = handcast::platform;

using VersionFunction = LoadedPlugin::VersionFunction;
using EnumerateFunction = LoadedPlugin::EnumerateFunction;
using UnloadFunction = LoadedPlugin::UnloadFunction;

// A synthetic scene of `actors` actors; unnamed ones get the default names.
handcast::scene::SceneOptions Scene(int actors, std::vector<std::string> names = {}) {
  handcast::scene::SceneOptions options;
  options.actorCount = actors;
  options.names = std::move(names);
  return options;
}

class PluginLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settle waits for one line per marker, however many come.
    platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"0");
    static int marker;
    folder_ = platform::ModuleFolder(&marker);
    ASSERT_NO_FATAL_FAILURE(LoadPlugin());
    ASSERT_NE(version_, nullptr);
    ASSERT_NE(enumerate_, nullptr);
    ASSERT_NE(unload_, nullptr);
  }

  void TearDown() override {
    if (unload_ != nullptr) unload_();
    for (AnalogSystem::IDevice* device : devices_) {
      device->StopCapture();
      delete device;
    }
    devices_.clear();
    manager_.reset();
    library_.Free();
    platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"");
  }

  // The plug-in beside the test, loaded with the host simulator's loader.
  void LoadPlugin() {
    std::string error;
    ASSERT_TRUE(library_.Load(platform::JoinPath(folder_, platform::SharedLibraryFileName(L"Handcast")), error))
        << error;
    version_ = library_.version;
    enumerate_ = library_.enumerate;
    unload_ = library_.unload;
  }

  void Enumerate() {
    const int connections = CountLog("[Handcast] Successfully connected to Rokoko Studio");
    ASSERT_EQ(enumerate_(manager_.get()), 0);
    ASSERT_TRUE(WaitForLog("[Handcast] Successfully connected to Rokoko Studio", connections + 1)) << Logs();
  }

  void Send(const std::vector<uint8_t>& bytes) { sender_.Send(bytes); }
  void Send(const std::string& text) { Send(std::vector<uint8_t>(text.begin(), text.end())); }

  // Datagrams are handled in order: once a short marker's line is logged,
  // everything sent before it has been processed (or, read together with a
  // newer frame, made obsolete by it).
  void Settle() {
    Send(std::string("marker"));
    ASSERT_TRUE(WaitForLog("[Handcast] Invalid JSON data (too short)", ++markers_)) << Logs();
  }

  int CountLog(const std::string& prefix) const { return HostLog(*manager_).Count(prefix); }
  bool WaitForLog(const std::string& prefix, int times = 1) { return HostLog(*manager_).WaitFor(prefix, times); }
  std::string Logs() const { return HostLog(*manager_).Text(); }
  std::vector<std::string> FactoryNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < manager_->FactoryCount(); ++i) names.push_back(manager_->Factory(i)->DeviceName());
    return names;
  }

  // A device of factory `factoryIndex`, capturing at 240 Hz; the fixture
  // deletes it.
  cPluginDeviceBase* StartDevice(int factoryIndex) {
    cPluginDeviceBase* device = handcast::testing::StartDevice(manager_->Factory(factoryIndex), manager_.get(), 240.0);
    if (device != nullptr) devices_.push_back(device);
    return device;
  }

  std::wstring folder_;
  handcast::desk::PluginLibrary library_;
  VersionFunction version_ = nullptr;
  EnumerateFunction enumerate_ = nullptr;
  UnloadFunction unload_ = nullptr;
  std::unique_ptr<SimpleDeviceManager> manager_ = std::make_unique<SimpleDeviceManager>();
  std::vector<AnalogSystem::IDevice*> devices_;
  LoopbackSender sender_;
  int markers_ = 0;
};

TEST_F(PluginLibrary, VersionWritesOneZeroZeroOnly) {
  std::int32_t lead[3] = {7, 7, 7};
  std::int32_t major = -1, minor = -1, revision = -1;
  version_(&lead[0], &lead[1], &lead[2], &major, &minor, &revision);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(revision, 0);
  EXPECT_EQ(lead[0] + lead[1] + lead[2], 21);
}

TEST_F(PluginLibrary, EnumerationHandsNoFactoryAndKeepsTheFirstHub) {
  Enumerate();
  const int lines = manager_->LogLineCount();
  EXPECT_EQ(enumerate_(manager_.get()), 0);
  EXPECT_EQ(manager_->FactoryCount(), 0);
  EXPECT_EQ(manager_->LogLineCount(), lines);
  EXPECT_EQ(CountLog("[Handcast] Successfully connected to Rokoko Studio"), 1);
}

// The host frees the library without PluginDLLUnload (the pinned module
// stays, and so does its hub), loads it again and enumerates with a new
// manager: the stream must reach the new manager, and the old one, which the
// host may have destroyed, must never be called again.
TEST_F(PluginLibrary, ReloadWithAnotherManagerReplacesTheHub) {
  Enumerate();
  const handcast::scene::SceneOptions one = Scene(1, {"Ann"});
  Send(handcast::scene::MakeSceneFrame(one, 0, 0.0));
  Settle();
  ASSERT_EQ(manager_->FactoryCount(), 2);

  library_.Free();
  ASSERT_NO_FATAL_FAILURE(LoadPlugin());
  ASSERT_NE(enumerate_, nullptr);
  ASSERT_NE(unload_, nullptr);

  const int oldLines = manager_->LogLineCount();
  std::unique_ptr<SimpleDeviceManager> old = std::move(manager_);
  manager_ = std::make_unique<SimpleDeviceManager>();
  markers_ = 0;
  // The old hub is gone once the call returns (its threads joined), without
  // a word to the old manager; the new hub binds the port again.
  Enumerate();
  EXPECT_EQ(old->LogLineCount(), oldLines);

  const handcast::scene::SceneOptions two = Scene(2, {"Ann", "Bob"});
  Send(handcast::scene::MakeSceneFrame(two, 1, 0.1));
  Settle();
  EXPECT_EQ(FactoryNames(),
            (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand", "Bob_LeftHand", "Bob_RightHand"}))
      << Logs();
  EXPECT_EQ(old->LogLineCount(), oldLines);
  EXPECT_EQ(old->FactoryCount(), 2);
  // Unload now ends the new hub, in the new manager's log.
  EXPECT_EQ(unload_(), 0);
  EXPECT_EQ(CountLog("Disconnected from Rokoko Studio"), 2);
  EXPECT_EQ(old->LogLineCount(), oldLines);
}

TEST_F(PluginLibrary, UnloadDisconnectsTwiceAndSecondUnloadIsSilent) {
  Enumerate();
  const int before = manager_->LogLineCount();
  EXPECT_EQ(unload_(), 0);
  EXPECT_EQ(manager_->LogLineCount(), before + 2);
  EXPECT_EQ(CountLog("Disconnected from Rokoko Studio"), 2);
  EXPECT_EQ(unload_(), 0);
  EXPECT_EQ(manager_->LogLineCount(), before + 2);
  // A later enumeration makes a fresh hub that binds the port again.
  Enumerate();
  EXPECT_EQ(CountLog("[Handcast] Successfully connected to Rokoko Studio"), 2);
}

TEST_F(PluginLibrary, StreamCreatesNamedDevicesAndFramesCarryConvertedRotations) {
  Enumerate();
  const handcast::scene::SceneOptions options = Scene(2, {"Ann", ""});
  const handcast::scene::SceneFrame scene = handcast::scene::MakeScene(options, 30, 0.5);
  std::vector<uint8_t> lz4 = handcast::scene::CompressLz4Frame(scene.json);
  std::vector<uint8_t> prefixed(7 + lz4.size(), 0x55);
  std::copy(lz4.begin(), lz4.end(), prefixed.begin() + 7);

  Send(scene.json);
  Settle();
  ASSERT_EQ(FactoryNames(),
            (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand", "Actor2_LeftHand", "Actor2_RightHand"}))
      << Logs();

  // The expected channels of Actor 2's left hand (device 3).
  const std::vector<FingerJointRotation> expected = ExpectedHand(scene.json, 1, kHandSideLeft);

  cPluginDeviceBase* device = StartDevice(2);
  for (const std::vector<uint8_t>& datagram : {lz4, prefixed}) {
    Send(datagram);
    Settle();
    const long long seen = device->CommittedFrameCount();
    ASSERT_TRUE(device->WaitForCommittedFrames(seen + 2, kWaitMs));
    AnalogSystem::FrameRecord record;
    float values[60];
    ASSERT_TRUE(device->CopyLatestFrame(&record, values, 60));
    ExpectChannels(values, expected);
  }
  EXPECT_EQ(manager_->FactoryCount(), 4);
}

TEST_F(PluginLibrary, FrameOfTheLz4ToolCreatesItsActorsDevices) {
  Enumerate();
  const std::vector<uint8_t> bytes = handcast::testing::ReadBytes(
      platform::JoinPath(folder_, platform::NativePath(L"lz4_data/payload-no-content-size.lz4")));
  ASSERT_FALSE(bytes.empty()) << "lz4_data/payload-no-content-size.lz4 cannot be read";
  ASSERT_LT(bytes.size(), 65000u);
  Send(bytes);
  Settle();
  EXPECT_EQ(manager_->FactoryCount(), 4) << Logs();
}

TEST_F(PluginLibrary, ActorLeavingAndReturningAddsNoDevice) {
  Enumerate();
  const handcast::scene::SceneOptions three = Scene(3);
  const handcast::scene::SceneOptions two = Scene(2);
  // Each frame on its own: frames waiting together would leave only the
  // newest to be read.
  for (int round = 0; round < 3; ++round) {
    Send(handcast::scene::CompressLz4Frame(handcast::scene::MakeSceneFrame(three, round, round / 60.0)));
    Settle();
    Send(handcast::scene::CompressLz4Frame(handcast::scene::MakeSceneFrame(two, round, round / 60.0)));
    Settle();
  }
  EXPECT_EQ(manager_->FactoryCount(), 6) << Logs();
}

TEST_F(PluginLibrary, UnloadWhileEveryDeviceCapturesIsClean) {
  Enumerate();
  const handcast::scene::SceneOptions options = Scene(2);
  Send(handcast::scene::MakeSceneFrame(options, 0, 0.0));
  Settle();
  ASSERT_EQ(manager_->FactoryCount(), 4);
  std::vector<cPluginDeviceBase*> capturing;
  for (int i = 0; i < 4; ++i) capturing.push_back(StartDevice(i));
  for (cPluginDeviceBase* device : capturing) ASSERT_TRUE(device->WaitForCommittedFrames(3, kWaitMs));
  // Keep the stream coming while the hub goes away under the capturing loops.
  for (int i = 1; i < 20; ++i) Send(handcast::scene::MakeSceneFrame(options, i, i / 60.0));
  EXPECT_EQ(unload_(), 0);
  const long long after = capturing[0]->CommittedFrameCount();
  // Without a hub the loops write nothing more but go on until stopped.
  for (cPluginDeviceBase* device : capturing) EXPECT_TRUE(device->StopCapture());
  EXPECT_LE(capturing[0]->CommittedFrameCount(), after + 1);
}

// The angle between two rotations, in radians (q and -q are one rotation),
// from the chord between the unit quaternions: acos of their dot product
// loses small angles to rounding.
double AngleBetween(const double* a, const double* b) {
  double na = 0, nb = 0, dot = 0;
  for (int c = 0; c < 4; ++c) {
    na += a[c] * a[c];
    nb += b[c] * b[c];
    dot += a[c] * b[c];
  }
  na = std::sqrt(na);
  nb = std::sqrt(nb);
  const double sign = dot < 0 ? -1 : 1;
  double chord = 0;
  for (int c = 0; c < 4; ++c) {
    const double d = a[c] / na - sign * b[c] / nb;
    chord += d * d;
  }
  return 4 * std::asin(std::min(1.0, std::sqrt(chord) / 2));
}

// Joint j of `hand` as (w, x, y, z).
std::array<double, 4> Joint(const std::vector<FingerJointRotation>& hand, int j) {
  const FingerJointRotation& r = hand[static_cast<std::size_t>(j)];
  return {r.w, r.x, r.y, r.z};
}

// The shortest-arc interpolation from `a` to `b` at `u`, of the two made
// unit first, with the half-angle from their chord (see AngleBetween).
std::array<double, 4> Slerp(std::array<double, 4> a, std::array<double, 4> b, double u) {
  double na = 0, nb = 0, dot = 0;
  for (int c = 0; c < 4; ++c) {
    na += a[c] * a[c];
    nb += b[c] * b[c];
    dot += a[c] * b[c];
  }
  for (int c = 0; c < 4; ++c) {
    a[c] /= std::sqrt(na);
    b[c] /= (dot < 0 ? -1 : 1) * std::sqrt(nb);
  }
  const double theta = AngleBetween(a.data(), b.data()) / 2;
  std::array<double, 4> q{};
  for (int c = 0; c < 4; ++c) {
    q[c] = theta < 1e-12 ? a[c] : (std::sin((1 - u) * theta) * a[c] + std::sin(u * theta) * b[c]) / std::sin(theta);
  }
  return q;
}

// Where a recorded sample lies on the stream's path: k + u * m when every
// joint is within 1e-4 rad of the shortest arc from frame k to frame k + m
// at u, the same u for all (read off the joint that moves most); -1 when it
// lies on no such arc. Frame k + m follows frame k among the applied ones:
// m is 1 but for frames that a newer one overtook while the receive thread
// was busy (up to three are looked through).
double PathPosition(const float* channels, const std::vector<std::vector<FingerJointRotation>>& frames) {
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    for (std::size_t m = 1; m <= 3 && k + m < frames.size(); ++m) {
      int moving = 0;
      double most = -1;
      for (int j = 0; j < kFingerJointCount; ++j) {
        const std::array<double, 4> a = Joint(frames[k], j);
        const std::array<double, 4> b = Joint(frames[k + m], j);
        const double angle = AngleBetween(a.data(), b.data());
        if (angle > most) {
          most = angle;
          moving = j;
        }
      }
      const std::array<double, 4> a = Joint(frames[k], moving);
      const double sample[4] = {channels[4 * moving], channels[4 * moving + 1], channels[4 * moving + 2],
                                channels[4 * moving + 3]};
      const double u = most < 1e-6 ? 0 : AngleBetween(a.data(), sample) / most;
      if (u > 1 + 1e-3) continue;
      bool onArc = true;
      for (int j = 0; j < kFingerJointCount && onArc; ++j) {
        const std::array<double, 4> expected = Slerp(Joint(frames[k], j), Joint(frames[k + m], j), std::min(u, 1.0));
        const double got[4] = {channels[4 * j], channels[4 * j + 1], channels[4 * j + 2], channels[4 * j + 3]};
        onArc = AngleBetween(expected.data(), got) < 1e-4;
      }
      if (onArc) return static_cast<double>(k) + std::min(u, 1.0) * static_cast<double>(m);
    }
  }
  return -1;
}

// A 30 frames/s stream of the synthetic fist, sent at its own pace, into two
// devices of one actor sampling at 240 Hz: the left hand interpolates, the
// right one holds each frame. Every interpolated sample lies on the arc
// between two consecutive frames and never goes back along the path; held
// samples are the frames themselves; once the stream stops, the newest
// frame is held.
TEST_F(PluginLibrary, InterpolatedSamplesFollowTheArcsBetweenFramesAndNeverGoBack) {
  Enumerate();
  handcast::scene::SceneOptions options = Scene(1, {"Ann"});
  options.fps = 30;
  constexpr int kFrames = 40;
  std::vector<std::string> documents;
  std::vector<std::vector<FingerJointRotation>> left;
  std::vector<std::vector<FingerJointRotation>> right;
  for (int k = 0; k < kFrames; ++k) {
    documents.push_back(handcast::scene::MakeSceneFrame(options, k, 50 + k / 30.0));
    left.push_back(ExpectedHand(documents.back(), 0, kHandSideLeft));
    right.push_back(ExpectedHand(documents.back(), 0, kHandSideRight));
  }
  Send(documents[0]);
  Settle();
  ASSERT_EQ(FactoryNames(), (std::vector<std::string>{"Ann_LeftHand", "Ann_RightHand"})) << Logs();
  cPluginDeviceBase* smooth = StartDevice(0);
  cPluginDeviceBase* held = StartDevice(1);
  ASSERT_NE(smooth, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(smooth->HostSetProperty("Smoothing", "Interpolate"));

  struct Recorded {
    std::vector<float> values;
    long long after = 0;
    void Take(const cPluginDeviceBase& device) {
      AnalogSystem::FrameRecord records[AnalogSystem::kFrameRingSize];
      float channels[AnalogSystem::kFrameRingSize * 60];
      const int count = device.CopyCommittedFrames(after, records, channels, 60, AnalogSystem::kFrameRingSize);
      values.insert(values.end(), channels, channels + 60 * count);
      after += count;
    }
  };
  Recorded smoothSamples;
  Recorded heldSamples;
  // From the frame the devices have now on.
  smoothSamples.after = smooth->CommittedFrameCount();
  heldSamples.after = held->CommittedFrameCount();

  // The sender's own pace, 30 frames a second, as Studio sends.
  const auto start = std::chrono::steady_clock::now();
  for (int k = 1; k < kFrames; ++k) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * k));
    Send(documents[static_cast<std::size_t>(k)]);
    smoothSamples.Take(*smooth);
    heldSamples.Take(*held);
  }
  Settle();
  // Stopped: two intervals and more without a frame.
  ASSERT_TRUE(smooth->WaitForCommittedFrames(smooth->CommittedFrameCount() + 40, kWaitMs));
  smoothSamples.Take(*smooth);
  heldSamples.Take(*held);

  double last = 0;
  int between = 0;
  const std::size_t samples = smoothSamples.values.size() / 60;
  ASSERT_GT(samples, 100u);
  for (std::size_t i = 0; i < samples; ++i) {
    SCOPED_TRACE("interpolated sample " + std::to_string(i));
    const double position = PathPosition(&smoothSamples.values[60 * i], left);
    ASSERT_GE(position, 0) << "off every arc between consecutive frames";
    EXPECT_GE(position, last - 1e-3) << "went back along the path";
    last = std::max(last, position);
    const double fraction = position - std::floor(position);
    if (fraction > 0.05 && fraction < 0.95) ++between;
  }
  // Most samples fall between frames (about three in four at 240 Hz);
  // holding every frame would give none.
  EXPECT_GT(between, static_cast<int>(samples / 10));
  // The stream stopped: the newest frame, as it is.
  ExpectChannels(&smoothSamples.values[60 * (samples - 1)], left.back());

  for (std::size_t i = 0; i < heldSamples.values.size() / 60; ++i) {
    SCOPED_TRACE("held sample " + std::to_string(i));
    const float* channels = &heldSamples.values[60 * i];
    const auto same = [&](const std::vector<FingerJointRotation>& frame) {
      for (int j = 0; j < kFingerJointCount; ++j) {
        const FingerJointRotation& r = frame[static_cast<std::size_t>(j)];
        if (channels[4 * j] != r.w || channels[4 * j + 1] != r.x || channels[4 * j + 2] != r.y ||
            channels[4 * j + 3] != r.z) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(std::any_of(right.begin(), right.end(), same)) << "not one of the frames";
  }
}

}  // namespace
