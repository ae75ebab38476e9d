/*
 * Builds the synthetic datagrams that the benchmarks replay and switches the process-wide lz4
 * decompressor between a loadable library and none. That state outlives each call, so it is chosen
 * before the datagrams it should affect are processed. A PipelineHub sets its process-wide
 * overrides, starts the hub, then follows the manager's log until the connection is reported or
 * the log stays quiet too long; its destructor ends the hub before it lifts the overrides.
 */
#include "bench/bench_datagrams.h"

#include <chrono>

#include "platform/library.h"
#include "plugin/glove_device_factory.h"
#include "stream/lz4_decompressor.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace handcast::bench {

namespace {

constexpr double kSceneFps = 60.0;
constexpr int kConnectWaitMs = 10000;

// Each call lies two seconds after the previous one, so the decompressor's
// pause between failed searches has always passed.
LZ4Decompressor::Clock::time_point JumpingClock() {
  static LZ4Decompressor::Clock::time_point now = LZ4Decompressor::Clock::now();
  now += std::chrono::seconds(2);
  return now;
}

}  // namespace

std::size_t DatagramSet::TextBytes() const {
  std::size_t total = 0;
  for (const std::string& text : texts) total += text.size();
  // Integer division rounds the mean down; an empty set gives 0 instead of dividing by zero.
  return texts.empty() ? 0 : total / texts.size();
}

std::size_t DatagramSet::DatagramBytes() const {
  std::size_t total = 0;
  for (const std::vector<std::uint8_t>& datagram : datagrams) total += datagram.size();
  return datagrams.empty() ? 0 : total / datagrams.size();
}

DatagramSet MakeDatagramSet(int actors, bool lz4, int count, int first, bool v4) {
  DatagramSet set;
  set.actors = actors;
  set.lz4 = lz4;
  set.v4 = v4;
  scene::SceneOptions options;
  options.actorCount = actors;
  options.format = v4 ? scene::SceneFormat::kJsonV4 : scene::SceneFormat::kJsonV3;
  options.fps = kSceneFps;
  for (int k = first; k < first + count; ++k) {
    // Frame k is stamped k / 60 seconds, so `first` also shifts the scene's time: 300000 starts at
    // 5000 s.
    std::string text = scene::MakeSceneFrame(options, k, k / kSceneFps);
    // The datagram has to be made before the next line moves `text` away.
    set.datagrams.push_back(lz4 ? scene::CompressLz4Frame(text) : std::vector<std::uint8_t>(text.begin(), text.end()));
    set.texts.push_back(std::move(text));
  }
  return set;
}

bool UseLz4Library() {
  LZ4Decompressor::ResetForTesting();
  return LZ4Decompressor::EnsureLoaded();
}

void UseNoLz4Library() {
  LZ4Decompressor::ResetForTesting();
  const std::wstring present = platform::SharedLibraryFileName(L"lz4");
  const std::wstring absent = platform::SharedLibraryFileName(L"handcast-absent-lz4");
  std::vector<std::wstring> candidates;
  for (std::wstring candidate : LZ4Decompressor::Candidates()) {
    // Only the file name at the end changes, so the folder part stays. Each candidate has to end
    // with that name; for a shorter one the position would wrap around and replace would throw.
    candidate.replace(candidate.size() - present.size(), present.size(), absent);
    candidates.push_back(candidate);
  }
  LZ4Decompressor::SetCandidatesForTesting(candidates);
}

void UseNoLz4LibrarySearchingEveryCall() {
  UseNoLz4Library();
  LZ4Decompressor::SetClockForTesting(&JumpingClock);
}

PipelineHub::PipelineHub() {
  RokokoUDPReceiver::SetPortForTesting(0);
  GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds(0));
  hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
  int checked = 0;
  while (!ready) {
    char line[512];
    for (; checked < manager.LogLineCount(); ++checked) {
      if (manager.CopyLogLine(checked, line, sizeof(line), nullptr) >= 0 &&
          std::string(line) == "[Handcast] Successfully connected to Rokoko Studio") {
        ready = true;
      }
    }
    // Waits for one line beyond those already read. The 10 s limit starts anew with each line, and
    // a timeout leaves `ready` false.
    if (!ready && !manager.WaitForLogLineCount(checked + 1, kConnectWaitMs)) break;
  }
  hub->JoinConnectionThread();
}

PipelineHub::~PipelineHub() {
  hub.reset();
  RokokoUDPReceiver::SetPortForTesting(-1);
  GloveHub::SetSilenceNoticeForTesting(GloveHub::kSilenceNotice);
}

void PipelineHub::Prime(const DatagramSet& set) {
  for (const std::vector<std::uint8_t>& datagram : set.datagrams) Process(datagram);
}

}  // namespace handcast::bench
