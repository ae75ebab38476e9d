// handcast-measure's adversarial measurement: what a real stream keeps of its
// poses while a second sender floods the plug-in with the costliest
// datagrams the limits admit.
//
// A pose counts as delivered when the device's newest host frame shows the
// left-hand rotations of its datagram, computed as the plug-in computes them
// (as the latency item counts them): the real stream's datagrams are all
// different, so each one seen is one pose. The adversarial datagrams are the
// admitted ones of the pipeline benchmark's corpus (bench/huge_documents.h)
// that fit in a datagram, among them 1 MiB of 33-digit float text in a few
// KB of LZ4. They name no actor, and the hub empties its hand table on a
// frame without actors (until the next frame with them), so the figure
// holds what decoding them costs and what that emptying costs; a third
// window, beside the cheapest such datagram, tells the two apart. The
// plug-in follows one sender at a time, so from a second sender both are
// ignored before decoding; a fourth window sends the adversarial datagrams
// from the followed sender's own address and port, interleaved with its
// stream, which no sender rule can tell apart. The real stream always starts
// first, so that it is the sender followed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_datagrams.h"
#include "bench/figures.h"
#include "bench/huge_documents.h"
#include "bench/measurements.h"
#include "frame/frame_decoder.h"
#include "plugin/collection_loop.h"
#include "pose/finger_rotation.h"
#include "tools/scene/lz4_frame.h"

namespace handcast::bench::measure {
namespace {

using AnalogSystem::cPluginDeviceBase;

constexpr double kRealStreamRate = 60;
constexpr double kAdversarialRate = 80;
constexpr double kPosesGoal = 58;
constexpr const char* kAdversarialAddress = "127.0.0.2";
// The largest UDP payload over IPv4.
constexpr std::size_t kMaxDatagram = 65507;

std::vector<std::vector<std::uint8_t>> AdversarialDatagrams() {
  namespace huge = handcast::huge;
  const std::vector<std::string> documents = {
      huge::FloatTextDocument(kMaxDocumentBytes),   huge::LongIntegerDocument(kMaxDocumentBytes),
      huge::SpacesDocument(kMaxDocumentBytes),      huge::LongStringDocument(kMaxDocumentBytes),
      huge::DeepNestingDocument(kMaxDocumentBytes), huge::LargestTreeDocument(),
  };
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (const std::string& document : documents) {
    std::vector<std::uint8_t> datagram = handcast::scene::CompressLz4Frame(document);
    if (datagram.size() <= kMaxDatagram) datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

struct Window {
  double posesPerSecond = 0;
  long long poses = 0;
  double streamRate = 0;
  double adversarialRate = 0;
  long long drops = 0;  // by the kernel, at the plug-in's socket; -1 unknown
};

// One window of `seconds`: the real stream from the start of `stream` on,
// beside the adversarial datagrams when `adversarial` is not empty. Counts
// the real stream's datagrams whose poses the device showed.
bool RunWindow(cPluginDeviceBase* device, const DatagramSet& stream,
               const std::unordered_map<std::string, int>& datagramOf,
               const std::vector<std::vector<std::uint8_t>>& adversarial, double seconds, Window& window,
               const char* adversarialFrom = kAdversarialAddress) {
  const long long dropsBefore = UdpReceiveDrops(kStreamPort);
  PacedSender real;
  PacedSender flood;
  real.Start(&stream.datagrams, kRealStreamRate, seconds, false, false);
  // A few of the stream's frames first: it is the sender followed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!adversarial.empty()) flood.Start(&adversarial, kAdversarialRate, seconds, true, false, adversarialFrom);
  std::set<int> shown;
  long long after = device->CommittedFrameCount();
  std::vector<AnalogSystem::FrameRecord> records(AnalogSystem::kFrameRingSize);
  std::vector<float> values(static_cast<std::size_t>(AnalogSystem::kFrameRingSize) * kGloveChannels);
  // Until the senders stop, and a moment for the last datagram's frame.
  const double end = SteadyNowMs() + seconds * 1000 + 200;
  while (SteadyNowMs() < end) {
    const int n =
        device->CopyCommittedFrames(after, records.data(), values.data(), kGloveChannels, AnalogSystem::kFrameRingSize);
    for (int i = 0; i < n; ++i) {
      after = records[static_cast<std::size_t>(i)].commitNumber;
      const auto found = datagramOf.find(ChannelKey(values.data() + static_cast<std::size_t>(i) * kGloveChannels));
      if (found != datagramOf.end() && found->second >= 0) shown.insert(found->second);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const PacedSender::Report realSent = real.Join();
  const PacedSender::Report floodSent = flood.Join();
  if (realSent.failed != 0 || (!adversarial.empty() && (floodSent.failed != 0 || floodSent.sent == 0))) {
    Progress(Format("adversarial: a sender failed (%lld and %lld sends failed)", realSent.failed, floodSent.failed));
    return false;
  }
  const long long dropsAfter = UdpReceiveDrops(kStreamPort);
  window.poses = static_cast<long long>(shown.size());
  // Over the time the real stream was sent: its first to its last datagram,
  // one period more.
  const double sentSeconds = (realSent.lastMs - realSent.firstMs) / 1000 + 1 / kRealStreamRate;
  window.posesPerSecond = sentSeconds > 0 ? static_cast<double>(window.poses) / sentSeconds : 0;
  window.streamRate = realSent.AchievedRate();
  window.adversarialRate = floodSent.AchievedRate();
  window.drops = dropsBefore >= 0 && dropsAfter >= 0 ? dropsAfter - dropsBefore : -1;
  return true;
}

std::string DropsText(long long drops) {
  return drops < 0 ? "no count of dropped datagrams" : Format("%lld dropped by the kernel", drops);
}

}  // namespace

bool MeasureAdversarial(Context& context) {
  LoadedPlugin& plugin = *context.plugin;
  LoopbackSender& sender = *context.sender;
  const double seconds = context.options.seconds;
  const std::vector<std::vector<std::uint8_t>> adversarial = AdversarialDatagrams();
  Progress(
      Format("adversarial: a 1-actor LZ4 stream at %.0f/s, alone, beside %zu kinds of admitted datagrams "
             "at %.0f/s from %s, and beside empty actor lists, %.0f s each",
             kRealStreamRate, adversarial.size(), kAdversarialRate, kAdversarialAddress, seconds));
  // Two windows of frames far from any sent before, so that no earlier state
  // of the device can match.
  const int perWindow = static_cast<int>(seconds * kRealStreamRate) + 1;
  const DatagramSet alone = MakeDatagramSet(1, true, perWindow, 300000);
  const DatagramSet beside = MakeDatagramSet(1, true, perWindow, 400000);
  const DatagramSet again = MakeDatagramSet(1, true, perWindow, 500000);
  const DatagramSet own = MakeDatagramSet(1, true, perWindow, 600000);
  std::unordered_map<std::string, int> aloneOf;
  std::unordered_map<std::string, int> besideOf;
  std::unordered_map<std::string, int> againOf;
  std::unordered_map<std::string, int> ownOf;
  for (auto [set, datagramOf] :
       {std::pair{&alone, &aloneOf}, {&beside, &besideOf}, {&again, &againOf}, {&own, &ownOf}}) {
    for (int k = 0; k < perWindow; ++k) {
      ChannelValues values;
      if (!LeftHandChannels(set->texts[static_cast<std::size_t>(k)], values)) return false;
      // Two datagrams of one pose would be told apart by neither.
      auto inserted = datagramOf->emplace(ChannelKey(values.data()), k);
      if (!inserted.second) inserted.first->second = -1;
    }
  }
  // The actor's devices, if no earlier item made them.
  if (!sender.Send(alone.datagrams[0]) || !plugin.Settle(sender)) return false;
  plugin.StopAllDevices();
  cPluginDeviceBase* device = plugin.StartDevice(0, kDeviceRate);
  if (device == nullptr || !device->WaitForCommittedFrames(device->CommittedFrameCount() + 3, 5000)) return false;

  // For scale: the cheapest datagram that, like the corpus's, names no
  // actor, at the same rate. The hub empties its hand table on a frame
  // without actors, until the next frame with them fills it again, so this
  // shows what that costs the stream apart from any decoding.
  const std::vector<std::vector<std::uint8_t>> empty = {
      handcast::scene::CompressLz4Frame(R"({"scene":{"actors":[]}})")};
  Window quiet;
  Window flooded;
  Window emptied;
  Window spoofed;
  const bool ran = RunWindow(device, alone, aloneOf, {}, seconds, quiet) &&
                   RunWindow(device, beside, besideOf, adversarial, seconds, flooded) &&
                   RunWindow(device, again, againOf, empty, seconds, emptied) &&
                   RunWindow(device, own, ownOf, adversarial, seconds, spoofed, "127.0.0.1");
  plugin.StopDevice(0);
  if (!ran) return false;
  PrintResult("adversarial",
              Format("real 60 frames/s stream beside %.0f admitted adversarial datagrams/s from a second sender: "
                     "poses delivered per second (%.0f s)",
                     kAdversarialRate, seconds),
              Format("%.1f (%lld poses; stream at %.1f/s, adversarial at %.1f/s; %s)", flooded.posesPerSecond,
                     flooded.poses, flooded.streamRate, flooded.adversarialRate, DropsText(flooded.drops).c_str()),
              Format(">= %.0f", kPosesGoal), flooded.posesPerSecond >= kPosesGoal ? "yes" : "NO");
  PrintResult("adversarial", Format("for scale: the same stream alone, poses delivered per second (%.0f s)", seconds),
              Format("%.1f (%lld poses; stream at %.1f/s; %s); beside the datagrams %.3f of it", quiet.posesPerSecond,
                     quiet.poses, quiet.streamRate, DropsText(quiet.drops).c_str(),
                     quiet.posesPerSecond > 0 ? flooded.posesPerSecond / quiet.posesPerSecond : 0.0),
              "-", "-");
  PrintResult("adversarial",
              Format("for scale: the same stream beside %.0f datagrams/s of an empty actor list from the second "
                     "sender, poses delivered per second (%.0f s)",
                     kAdversarialRate, seconds),
              Format("%.1f (%lld poses; %s); %.3f of the stream alone", emptied.posesPerSecond, emptied.poses,
                     DropsText(emptied.drops).c_str(),
                     quiet.posesPerSecond > 0 ? emptied.posesPerSecond / quiet.posesPerSecond : 0.0),
              Format(">= %.0f", kPosesGoal), emptied.posesPerSecond >= kPosesGoal ? "yes" : "NO");
  PrintResult("adversarial",
              Format("the same stream with %.0f admitted adversarial datagrams/s from its own address and port, "
                     "interleaved, poses delivered per second (%.0f s)",
                     kAdversarialRate, seconds),
              Format("%.1f (%lld poses; %s); %.3f of the stream alone: the datagrams name no actor, and each such "
                     "frame empties the hand table",
                     spoofed.posesPerSecond, spoofed.poses, DropsText(spoofed.drops).c_str(),
                     quiet.posesPerSecond > 0 ? spoofed.posesPerSecond / quiet.posesPerSecond : 0.0),
              "-", "-");
  return true;
}

}  // namespace handcast::bench::measure
