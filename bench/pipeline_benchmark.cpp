// handcast_pipeline_benchmark: what one datagram costs the plug-in's receive
// thread, against the floor that the stream's format sets.
//
// The floor is nlohmann json's parse of the same text (the document tree
// built and freed again, as any use of parse must), plus, for an LZ4
// datagram, one decompression through the lz4 library, its output copied
// into a text buffer kept between datagrams as the pipeline does. Beside it
// stands simdjson's DOM parse of the same text with the same handling (its
// parser kept between datagrams; plain texts with simdjson's padding behind
// them, so parsed in place): the fastest bare parse a well-kept library
// gives, which the pipeline's decoding is to approach. The pipeline is
// GloveHub::ProcessDatagram, called directly (no socket): decompression
// attempts, checks, decoding, detection, conversion, validation and the table
// store. Twenty actors of plain JSON (about 270 KB) do not fit one UDP
// datagram; called directly, the pipeline takes them all the same.
//
// Pipeline and floor are measured as pairs: each iteration runs the floor and
// the pipeline on the same frame, in alternating order, each timed on this
// thread's CPU clock, so that both sides see the machine in the same state
// (on a shared machine the speed of one benchmark against the next varies by
// more than the difference looked for). For plain text, three more join the
// pairs: DecodeFrame (the nlohmann decoder of record), to tell its walk over
// the document from the parse; the pipeline's own decoder (the simdjson fast
// path), to tell the decoder's share of the pipeline beside simdjson's bare
// parse; and the parse of a newly allocated copy of the datagram, to show
// what the pipeline's reused buffers save (see RunCopyFloor). The figure is
// the median over repetitions of each repetition's ratio of summed times.
//
// The same three (nlohmann, pipeline, simdjson) are also measured at the
// stream's pace: each one datagram after a 10 ms sleep, as at 100 datagrams
// a second, so that the caches have gone cold between datagrams (other
// threads ran, the core may have slept), which is what the capture PC sees;
// its cost per datagram is about twice the hot loop's.
// The same pairs run on frames in Rokoko Studio's JSON v4 layout.
//
// A fourth anchor joins the hot pairs, plain and LZ4: simdjson's On-Demand
// API walking the text for exactly the values the decoder takes out of it
// (bench/simdjson_walk.h), the least that reading a frame can cost with the
// library; and all of it runs on the six real Rokoko Studio frames too
// (tests/data/studio), which are shorter text than the synthetic scene's and
// parse faster, so that what is ours in the pipeline shows at its true share.
//
// A second comparison runs plain one-actor datagrams through the pipeline
// while no lz4 library can be found, against the same pipeline with the
// library loaded (two benchmarks: the library state is process-wide), with
// repetitions interleaved in random order; and, for scale, the behaviour
// before the library search was paced, which searched on every datagram.
// Then the CPU cost of one collection-loop iteration with its wait taken out.
// Last, what one datagram far larger than any real frame costs the pipeline
// beyond a real frame: refused documents of 10 and 1 MiB, and the most a
// document within the limits may cost.
//
// Before the benchmarks, the allocations that one datagram costs the receive
// thread in a steady stream: every malloc, calloc and realloc of the process
// is counted (bench/counted_allocation.h), lz4's and the parsers' included,
// while the sets' datagrams go through the hub one batch of one at a time,
// as the receive thread hands them over, after one pass that let every
// buffer grow.
//
// The program prints Google Benchmark's table, then one tab-separated RESULT
// line per figure (subject, figure, measured, goal, verdict) for
// scripts/bench.sh.
//
// Thread contract: one thread, but for the collection loop's own; the hub's
// threads stay idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_datagrams.h"
#include "bench/counted_allocation.h"
#include "bench/figures.h"
#include "bench/huge_documents.h"
#include "bench/simdjson_parse.h"
#include "bench/simdjson_walk.h"
#include "frame/document_limits.h"
#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "frame/rokoko_frame.h"
#include "platform/process_time.h"
#include "plugin/collection_loop.h"
#include "plugin/example_glove_device.h"
#include "plugin/glove_device_factory.h"
#include "stream/datagram_batch.h"
#include "stream/lz4_decompressor.h"
#include "tools/plugin_host/host_start.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

using handcast::bench::DatagramSet;
using handcast::bench::Format;
using handcast::bench::PipelineHub;
using handcast::bench::PrintResult;
using Json = nlohmann::json;

constexpr int kFramesPerSet = 32;
constexpr int kActorCounts[] = {1, 5, 20};
// The same pipeline on Rokoko Studio's JSON v4 layout ("newtons").
constexpr int kV4ActorCounts[] = {1, 5};
constexpr double kPipelineGoal = 1.15;
constexpr double kPacedNlohmannGoal = 0.30;
constexpr double kSimdjsonGoal = 1.5;
constexpr double kOnDemandGoal = 1.2;
// The real frames, one actor ("newton") with gloves, as Studio sent them.
constexpr const char* kStudioFrames[] = {"studio_gloves_frame04.json", "studio_gloves_frame05.json",
                                         "studio_gloves_frame06.json", "studio_gloves_frame07.json",
                                         "studio_gloves_frame08.json", "studio_gloves_frame09.json"};
constexpr double kNoLibraryGoal = 1.05;
constexpr auto kPacePeriod = std::chrono::milliseconds(10);
constexpr int kPacedIterations = 60;
constexpr int kPacedRepetitions = 3;
// What one datagram far larger than any real frame may hold the receive
// thread beyond a real frame's pipeline.
constexpr double kHugeDatagramGoalMs = 20;
// What one datagram that the limits admit may hold the receive thread, at
// most, however it was made.
constexpr double kAdmittedDatagramGoalMs = 2;

PipelineHub* hub = nullptr;

// Datagrams far larger than any real frame, by name: LZ4 frames of about
// 40 KB or less.
std::map<std::string, std::vector<std::uint8_t>> hugeDatagrams;
// The corpus's read datagrams that the fast decoder declines (none should).
std::vector<std::string> hugeReadNotFast;

// False, with the benchmark skipped and the reason given, when the hub has
// not connected or the lz4 library cannot be loaded.
bool HubReady(benchmark::State& state) {
  if (hub->Ready()) return true;
  state.SkipWithError("the hub did not connect");
  return false;
}
bool Lz4LibraryLoaded(benchmark::State& state) {
  if (handcast::bench::UseLz4Library()) return true;
  state.SkipWithError("the lz4 library beside the program cannot be loaded");
  return false;
}

void MakeHugeDatagrams() {
  using handcast::scene::CompressLz4Frame;
  using handcast::scene::CompressLz4FrameWithoutSize;
  namespace huge = handcast::huge;
  hugeDatagrams["10 MiB of empty actors (refused)"] =
      CompressLz4Frame(huge::EmptyActorsDocument(huge::kHugePayloadBytes));
  hugeDatagrams["10 MiB of empty actors, size undeclared (refused)"] =
      CompressLz4FrameWithoutSize(huge::EmptyActorsDocument(huge::kHugePayloadBytes));
  hugeDatagrams["3 MiB of spaces, size undeclared (refused)"] =
      CompressLz4FrameWithoutSize(huge::SpacesDocument(3 << 20));
  hugeDatagrams["1 MiB of empty actors (refused)"] = CompressLz4Frame(huge::EmptyActorsDocument(kMaxDocumentBytes));
  hugeDatagrams["1 MiB of spaces (read)"] = CompressLz4Frame(huge::SpacesDocument(kMaxDocumentBytes));
  hugeDatagrams["the largest tree a document may build (read)"] = CompressLz4Frame(huge::LargestTreeDocument());
  hugeDatagrams["a 1 MiB string (read)"] = CompressLz4Frame(huge::LongStringDocument(kMaxDocumentBytes));
  hugeDatagrams["1 MiB of float text (read)"] = CompressLz4Frame(huge::FloatTextDocument(kMaxDocumentBytes));
  hugeDatagrams["1 MiB of integers beyond 64 bits (read)"] =
      CompressLz4Frame(huge::LongIntegerDocument(kMaxDocumentBytes));
  hugeDatagrams["1 MiB of nesting one level within the limit (read)"] =
      CompressLz4Frame(huge::DeepNestingDocument(kMaxDocumentBytes));
  handcast::scene::SceneOptions options;
  options.actorCount = static_cast<int>(kMaxActorsPerFrame);
  hugeDatagrams["64 actors (read)"] = CompressLz4Frame(handcast::scene::MakeSceneFrame(options, 7, 1.0));

  FastFrameDecoder decoder;
  for (const auto& [what, datagram] : hugeDatagrams) {
    if (what.find("(read)") == std::string::npos) continue;
    std::string text;
    const std::vector<std::uint8_t> payload =
        LZ4Decompressor::Decompress(datagram.data(), static_cast<std::int32_t>(datagram.size()));
    text.assign(payload.begin(), payload.end());
    text.append(kFrameTextPadding, ' ');
    RokokoFrame frame{};
    // As Decode runs it: the fast path on the text with its long numbers
    // shortened.
    const std::string_view readable = decoder.ReadableText(std::string_view(text.data(), payload.size()));
    if (payload.empty() || !decoder.DecodeFast(readable, frame)) {
      hugeReadNotFast.push_back(what);
    }
  }
}

// The pipeline on one huge datagram, over and over. The decoder's refusal
// lines go to standard error; the benchmark's table goes to standard output.
void Huge(benchmark::State& state, const std::vector<std::uint8_t>* datagram) {
  if (!HubReady(state) || !Lz4LibraryLoaded(state)) return;
  for (auto _ : state) hub->Process(*datagram);
}

std::map<std::pair<int, bool>, DatagramSet> sets;
// Per plain set (v3 and v4), its texts again with simdjson's padding behind
// them.
std::map<const DatagramSet*, std::vector<std::string>> paddedTexts;
handcast::bench::SimdjsonParse* simdjsonParse = nullptr;
handcast::bench::SimdjsonWalk* simdjsonWalk = nullptr;
// The floors' buffer for decompressed text, kept between datagrams like the
// pipeline's (reserved with simdjson's padding, so both parsers read it in
// place).
std::string decompressedText;
std::map<std::pair<int, bool>, DatagramSet> v4Sets;
// The real frames, by {1, lz4}.
std::map<std::pair<int, bool>, DatagramSet> studioSets;

const DatagramSet& Set(int actors, bool lz4) { return sets.at({actors, lz4}); }
const DatagramSet& V4Set(int actors, bool lz4) { return v4Sets.at({actors, lz4}); }
const DatagramSet& StudioSet(bool lz4) { return studioSets.at({1, lz4}); }

// The real frames byte for byte, plain or each in one LZ4 frame as the
// sender makes them; false when a file cannot be read.
bool LoadStudioSet(bool lz4, DatagramSet& set) {
  set.actors = 1;
  set.lz4 = lz4;
  for (const char* name : kStudioFrames) {
    std::ifstream file(std::string(HANDCAST_STUDIO_FRAMES_DIR) + "/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return false;
    if (text.empty()) return false;
    set.datagrams.push_back(lz4 ? handcast::scene::CompressLz4Frame(text)
                                : std::vector<std::uint8_t>(text.begin(), text.end()));
    set.texts.push_back(std::move(text));
  }
  return true;
}

// Decompresses LZ4 datagram k of `set` the way the pipeline does: into a new
// vector (the library's interface), then copied into a kept text buffer.
const std::string& DecompressedText(const DatagramSet& set, std::size_t k) {
  const std::vector<std::uint8_t>& datagram = set.datagrams[k];
  const std::vector<std::uint8_t> payload =
      LZ4Decompressor::Decompress(datagram.data(), static_cast<std::int32_t>(datagram.size()));
  decompressedText.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
  return decompressedText;
}

std::string Name(const char* what, int actors, bool lz4) {
  return std::string(what) + (lz4 ? "/lz4" : "/plain") + "/actors:" + std::to_string(actors);
}

// The floor for frame k: parse (and, for LZ4, one decompression) of the
// payload.
void RunFloor(const DatagramSet& set, std::size_t k) {
  if (set.lz4) {
    const std::string& text = DecompressedText(set, k);
    Json document = Json::parse(text.data(), text.data() + text.size());
    benchmark::DoNotOptimize(document);
  } else {
    const std::string& text = set.texts[k];
    Json document = Json::parse(text.data(), text.data() + text.size());
    benchmark::DoNotOptimize(document);
  }
}

// simdjson's bare parse of frame k, with the floor's buffer handling.
void RunSimdjson(const DatagramSet& set, std::size_t k) {
  const std::string& text = set.lz4 ? DecompressedText(set, k) : paddedTexts.at(&set)[k];
  const bool parsed = simdjsonParse->Parse(text);
  benchmark::DoNotOptimize(parsed);
}

// The On-Demand walk over frame k, with the floor's buffer handling.
void RunOnDemand(const DatagramSet& set, std::size_t k) {
  const std::string& text = set.lz4 ? DecompressedText(set, k) : paddedTexts.at(&set)[k];
  double checksum = 0;
  const bool walked = simdjsonWalk->Walk(text, checksum);
  benchmark::DoNotOptimize(walked);
  benchmark::DoNotOptimize(checksum);
}

// simdjson's DOM parse of frame k and a walk over it for the decoder's values.
void RunDomWalk(const DatagramSet& set, std::size_t k) {
  const std::string& text = set.lz4 ? DecompressedText(set, k) : paddedTexts.at(&set)[k];
  double checksum = 0;
  const bool walked = simdjsonParse->ParseAndWalk(text, checksum);
  benchmark::DoNotOptimize(walked);
  benchmark::DoNotOptimize(checksum);
}

// The same parse of plain frame k, but of a copy of the datagram allocated
// just before, as a receiver that gave each payload a buffer of its own
// would. glibc's malloc hands the small blocks of the previous document tree
// to the next parse unless an allocation of payload size comes between them;
// this shows what that costs, and so what the pipeline's reused buffers save.
void RunCopyFloor(const DatagramSet& set, std::size_t k) {
  const std::vector<std::uint8_t>& datagram = set.datagrams[k];
  const std::string text(datagram.begin(), datagram.end());
  Json document = Json::parse(text.data(), text.data() + text.size());
  benchmark::DoNotOptimize(document);
}

// DecodeFrame alone on frame k's text: the parse and the walk over the
// document that fills the frame.
void RunDecode(const DatagramSet& set, std::size_t k) {
  RokokoFrame frame{};
  DecodeFrame(set.texts[k], frame);
  benchmark::DoNotOptimize(frame);
}

// The pipeline's decoder on frame k's padded text: simdjson's fast path,
// nlohmann json where it declines. Beside simdjson's bare parse, it tells the
// decoder's share of the pipeline from the rest (copies, detection,
// conversion, the table).
FastFrameDecoder* fastDecoder = nullptr;
void RunFastDecode(const DatagramSet& set, std::size_t k) {
  RokokoFrame frame{};
  const std::string& text = paddedTexts.at(&set)[k];
  fastDecoder->Decode(std::string_view(text), frame);
  benchmark::DoNotOptimize(frame);
}

// What a paired benchmark times on each frame, in the order in which they
// take their turns; the first three are those at the stream's pace, and an
// LZ4 set runs only the first five. Each one's mean goes into the counter of
// the same place in kPartCounters, in microseconds.
enum Part { kFloor, kPipeline, kSimdjson, kOnDemand, kDomWalk, kDecode, kCopyFloor, kFastDecode, kParts };
constexpr int kPacedParts = 3;
constexpr int kLz4Parts = 5;
constexpr const char* kPartCounters[kParts] = {"floor_us",   "pipeline_us", "simdjson_us",   "ondemand_us",
                                               "domwalk_us", "decode_us",   "copy_floor_us", "fast_decode_us"};

void RunPart(int part, const DatagramSet& set, std::size_t k) {
  switch (part) {
    case kFloor:
      RunFloor(set, k);
      break;
    case kPipeline:
      hub->Process(set.datagrams[k]);
      break;
    case kSimdjson:
      RunSimdjson(set, k);
      break;
    case kOnDemand:
      RunOnDemand(set, k);
      break;
    case kDomWalk:
      RunDomWalk(set, k);
      break;
    case kDecode:
      RunDecode(set, k);
      break;
    case kCopyFloor:
      RunCopyFloor(set, k);
      break;
    default:
      RunFastDecode(set, k);
      break;
  }
}

// The first `parts` parts on the frames of `set`, each part timed on this
// thread's CPU clock, and each mean going into the part's counter.
//
// Hot (not `paced`): each iteration runs every part over the whole set in
// turn, a part's frames one after another and nothing of another part in
// between, as if it ran alone; the order of the parts rotates by one each
// iteration, so that none always follows the same one. Running the parts one
// frame at a time instead favours some of them: a part that comes after
// nlohmann's parse of the same frame finds the text in cache but the heap
// churned by the freed tree, which costs the pipeline more than simdjson's
// parse (pipeline / simdjson read up to a third higher than either measured
// alone).
//
// `paced`: one frame an iteration, each part after a sleep of one period of a
// 100 Hz stream (so each starts cold anyway), the order rotating likewise.
void RunPaired(benchmark::State& state, const DatagramSet& set, int parts, bool paced) {
  double seconds[kParts] = {};
  std::size_t next = 0;
  int first = 0;
  std::size_t framesPerPart = 0;
  for (auto _ : state) {
    if (paced) {
      const std::size_t k = next++ % set.datagrams.size();
      for (int i = 0; i < parts; ++i) {
        const int part = (first + i) % parts;
        std::this_thread::sleep_for(kPacePeriod);
        const double start = handcast::platform::ThreadCpuSeconds();
        RunPart(part, set, k);
        seconds[part] += handcast::platform::ThreadCpuSeconds() - start;
      }
      ++framesPerPart;
    } else {
      for (int i = 0; i < parts; ++i) {
        const int part = (first + i) % parts;
        const double start = handcast::platform::ThreadCpuSeconds();
        for (std::size_t k = 0; k < set.datagrams.size(); ++k) RunPart(part, set, k);
        seconds[part] += handcast::platform::ThreadCpuSeconds() - start;
      }
      framesPerPart += set.datagrams.size();
    }
    first = (first + 1) % parts;
  }
  const double n = static_cast<double>(framesPerPart);
  for (int part = 0; part < parts; ++part) state.counters[kPartCounters[part]] = seconds[part] / n * 1e6;
}

// Floor, pipeline and (for plain text) decoder on the same frames, paired.
void Paired(benchmark::State& state, const DatagramSet* set) {
  if (!HubReady(state) || !Lz4LibraryLoaded(state)) return;
  RunPaired(state, *set, set->lz4 ? kLz4Parts : kParts, /*paced=*/false);
  state.counters["datagram_bytes"] = static_cast<double>(set->DatagramBytes());
}

// nlohmann's floor, the pipeline and simdjson's parse at the stream's pace.
void PairedPaced(benchmark::State& state, const DatagramSet* set) {
  if (!HubReady(state) || !Lz4LibraryLoaded(state)) return;
  RunPaired(state, *set, kPacedParts, /*paced=*/true);
}

enum class Lz4State { kLoaded, kAbsent, kAbsentSearchingEveryCall };

void Pipeline(benchmark::State& state, const DatagramSet* set, Lz4State lz4) {
  if (!HubReady(state)) return;
  switch (lz4) {
    case Lz4State::kLoaded:
      if (!Lz4LibraryLoaded(state)) return;
      break;
    case Lz4State::kAbsent:
      handcast::bench::UseNoLz4Library();
      break;
    case Lz4State::kAbsentSearchingEveryCall:
      handcast::bench::UseNoLz4LibrarySearchingEveryCall();
      break;
  }
  std::size_t next = 0;
  for (auto _ : state) hub->Process(set->datagrams[next++ % set->datagrams.size()]);
}

// A clock on which every sleep passes at once: the loop runs flat out, and as
// each iteration seems to take its period the timing rule stays quiet. Used
// by one collection thread.
class InstantClock final : public VaviVaduzPluginDevices::CollectionClock {
 public:
  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(now.load()); }
  void Sleep(std::chrono::nanoseconds duration, VaviVaduzPluginDevices::CollectionWake&) override {
    now.fetch_add(duration.count());
  }

 private:
  std::atomic<std::int64_t> now{0};
};

// One glove device of the first actor's left hand, capturing from the hub's
// table on an InstantClock: what one iteration of the collection loop costs,
// host calls included, without the wait between iterations.
void CollectionLoop(benchmark::State& state) {
  GloveDeviceInfo info;
  info.deviceId = 1;
  info.handSide = kHandSideLeft;
  info.batteryLevel = 100;
  info.signalStrength = 100;
  info.actorName = "Actor 1";
  VaviVaduzPluginDevices::ExampleDevice::ExampleGloveDeviceFactory factory("Actor1_LeftHand", info);
  InstantClock clock;
  handcast::desk::StartHooks hooks;
  hooks.created = [&clock](AnalogSystem::cPluginDeviceBase& base) {
    static_cast<VaviVaduzPluginDevices::ExampleDevice::ExampleGloveDevice&>(base).SetCollectionClock(&clock);
  };
  // No device manager: the loop's own cost, without a host's log behind it.
  handcast::desk::StartedDevice started = handcast::desk::StartDevice(&factory, nullptr, 120.0, hooks);
  if (!started.capturing) {
    std::string problems = "the device did not start:";
    for (const std::string& problem : started.problems) problems += " " + problem + ";";
    state.SkipWithError(problems.c_str());
    return;
  }
  std::unique_ptr<AnalogSystem::IDevice> device = std::move(started.device);
  auto* glove = static_cast<VaviVaduzPluginDevices::ExampleDevice::ExampleGloveDevice*>(started.base);
  glove->WaitForCommittedFrames(1000, 10000);
  const long long framesStart = glove->CommittedFrameCount();
  const double cpuStart = handcast::platform::ProcessCpuSeconds();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double cpu = handcast::platform::ProcessCpuSeconds() - cpuStart;
  const long long frames = glove->CommittedFrameCount() - framesStart;
  device->StopCapture();
  if (frames > 0) state.counters["cpu_us_per_frame"] = cpu / static_cast<double>(frames) * 1e6;
}

// Keeps Google Benchmark's console table and remembers, by benchmark name,
// the CPU time per iteration and the counters of every repetition.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the table goes to a log file as often as to a terminal.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // The registered name, without the per-benchmark settings that the
      // library appends to it.
      const std::string& name = run.run_name.function_name;
      values[{name, ""}].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
      for (const auto& counter : run.counters) values[{name, counter.first}].push_back(counter.second.value);
    }
  }

  // Median over the repetitions of CPU seconds per iteration (no counter
  // named) or of a counter; negative when the benchmark did not run.
  double Median(const std::string& name, const std::string& counter = "") const {
    auto found = values.find({name, counter});
    if (found == values.end() || found->second.empty()) return -1;
    return handcast::bench::Median(found->second);
  }

  // Median over the repetitions of counter a / counter b.
  double MedianRatio(const std::string& name, const std::string& a, const std::string& b) const {
    auto top = values.find({name, a});
    auto bottom = values.find({name, b});
    if (top == values.end() || bottom == values.end() || top->second.size() != bottom->second.size() ||
        top->second.empty()) {
      return -1;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < top->second.size(); ++i) ratios.push_back(top->second[i] / bottom->second[i]);
    return handcast::bench::Median(std::move(ratios));
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<double>> values;
};

// Prints one ratio figure; false when either side is missing.
bool PrintRatio(const char* subject, const std::string& figure, double measuredSeconds, double floorSeconds,
                double goal, const char* floorName) {
  if (measuredSeconds <= 0 || floorSeconds <= 0) {
    PrintResult(subject, figure, "did not run", Format("<= %.2f", goal), "NO");
    return false;
  }
  const double ratio = measuredSeconds / floorSeconds;
  const std::string measured =
      Format("%.3f (%.1f us vs %.1f us ", ratio, measuredSeconds * 1e6, floorSeconds * 1e6) + floorName + ")";
  PrintResult(subject, figure, measured, Format("<= %.2f", goal), ratio <= goal ? "yes" : "NO");
  return true;
}

// One ratio line of a pipeline comparison: the median over repetitions of
// pipeline / `bottom`, with both medians in microseconds; false when the
// benchmark did not run.
bool PrintPipelineRatio(const FigureReporter& reporter, const std::string& name, const std::string& figure,
                        const char* bottom, const char* bottomText, double goal) {
  const double ratio = reporter.MedianRatio(name, "pipeline_us", bottom);
  const double pipeline = reporter.Median(name, "pipeline_us");
  const double floor = reporter.Median(name, bottom);
  if (ratio <= 0 || floor <= 0) {
    PrintResult("decode", figure, "did not run", Format("<= %.2f", goal), "NO");
    return false;
  }
  PrintResult("decode", figure, Format("%.3f (%.1f us per datagram vs %.1f us %s)", ratio, pipeline, floor, bottomText),
              Format("<= %.2f", goal), ratio <= goal ? "yes" : "NO");
  return true;
}

bool PrintWorstHugeDatagram(const FigureReporter& reporter);

constexpr int kAllocationPasses = 4;
constexpr std::uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1, network byte order

// The allocations per datagram of `set` on the receive thread's road, each
// datagram in a batch of its own; the first pass over the set is not
// counted.
double AllocationsPerDatagram(const DatagramSet& set, std::uint64_t& total) {
  std::size_t largest = 0;
  for (const auto& datagram : set.datagrams) largest = std::max(largest, datagram.size());
  DatagramBatch batch(largest);
  auto runPass = [&] {
    for (const auto& datagram : set.datagrams) {
      batch.Clear();
      std::copy(datagram.begin(), datagram.end(), batch.Slot());
      batch.Commit(datagram.size(), kLoopbackAddress, "127.0.0.1");
      hub->ProcessBatch(batch);
    }
  };
  runPass();
  const std::uint64_t before = handcast::bench::AllocationCount();
  for (int pass = 0; pass < kAllocationPasses; ++pass) runPass();
  total = handcast::bench::AllocationCount() - before;
  return static_cast<double>(total) / static_cast<double>(set.datagrams.size() * kAllocationPasses);
}

// The allocation figures; false when the counter does not see the process's
// allocations.
bool PrintAllocations() {
  const std::uint64_t probeStart = handcast::bench::AllocationCount();
  {
    std::vector<char> probe(1000);
    benchmark::DoNotOptimize(probe.data());
  }
  if (handcast::bench::AllocationCount() == probeStart) {
    PrintResult("allocations", "allocations per datagram", "the counter sees no allocation", "0", "NO");
    return false;
  }
  struct Row {
    const char* what;
    const DatagramSet* set;
    bool goal;
  };
  const Row rows[] = {
      {"5 actors LZ4 (synthetic)", &Set(5, true), true},
      {"5 actors plain (synthetic)", &Set(5, false), false},
      {"1 actor LZ4 (synthetic)", &Set(1, true), false},
      {"1 actor plain (synthetic)", &Set(1, false), false},
      {"the 6 real Studio frames LZ4", &StudioSet(true), false},
      {"the 6 real Studio frames plain", &StudioSet(false), false},
  };
  for (const Row& row : rows) {
    std::uint64_t total = 0;
    const double perDatagram = AllocationsPerDatagram(*row.set, total);
    const std::string figure = std::string("allocations per datagram after the first, steady stream, ") + row.what;
    const std::string measured =
        Format("%.2f (%llu in %zu datagrams)", perDatagram, static_cast<unsigned long long>(total),
               row.set->datagrams.size() * kAllocationPasses);
    PrintResult("allocations", figure, measured, row.goal ? "0" : "-", row.goal ? (total == 0 ? "yes" : "NO") : "-");
  }
  return true;
}

// pipeline / On-Demand walk on one hot set, with pipeline / DOM beside it;
// false when the benchmark did not run.
bool PrintOnDemandRatio(const FigureReporter& reporter, const std::string& name, const std::string& what,
                        const DatagramSet& set) {
  const std::string figure =
      "pipeline / simdjson On-Demand walk (DOM beside it), " + what +
      Format(" (%.1f KB text", static_cast<double>(set.TextBytes()) / 1000.0) +
      (set.lz4 ? Format(", %.1f KB datagram)", static_cast<double>(set.DatagramBytes()) / 1000.0) : std::string(")"));
  const double ratio = reporter.MedianRatio(name, "pipeline_us", "ondemand_us");
  const double domRatio = reporter.MedianRatio(name, "pipeline_us", "simdjson_us");
  if (ratio <= 0 || domRatio <= 0) {
    PrintResult("decode", figure, "did not run", Format("<= %.2f", kOnDemandGoal), "NO");
    return false;
  }
  const char* lz4 = set.lz4 ? "lz4+" : "";
  PrintResult("decode", figure,
              Format("%.3f (%.1f us per datagram vs %.1f us %sOn-Demand walk); DOM %.3f (vs %.1f us %sDOM parse)",
                     ratio, reporter.Median(name, "pipeline_us"), reporter.Median(name, "ondemand_us"), lz4, domRatio,
                     reporter.Median(name, "simdjson_us"), lz4),
              Format("<= %.2f", kOnDemandGoal), ratio <= kOnDemandGoal ? "yes" : "NO");
  const double domWalk = reporter.Median(name, "domwalk_us");
  if (domWalk > 0) {
    PrintResult("decode", "for scale: the DOM floor of a decoder, " + what,
                Format("%sDOM parse and a walk for the same values %.1f us (%.3f of the On-Demand walk); the pipeline "
                       "%.3f of it",
                       lz4, domWalk, reporter.MedianRatio(name, "domwalk_us", "ondemand_us"),
                       reporter.MedianRatio(name, "pipeline_us", "domwalk_us")),
                "-", "-");
  }
  if (!set.lz4 && reporter.Median(name, "fast_decode_us") > 0) {
    PrintResult(
        "decode", "for scale: the pipeline's decoder alone / On-Demand walk, " + what,
        Format("%.3f (%.1f us; the pipeline around it %+.1f us)",
               reporter.MedianRatio(name, "fast_decode_us", "ondemand_us"), reporter.Median(name, "fast_decode_us"),
               reporter.Median(name, "pipeline_us") - reporter.Median(name, "fast_decode_us")),
        "-", "-");
  }
  return true;
}

bool PrintFigures(const FigureReporter& reporter) {
  bool complete = true;
  for (bool lz4 : {false, true}) {
    complete &= PrintOnDemandRatio(reporter, Name("PairedStudio", 1, lz4),
                                   std::string("the 6 real Studio frames") + (lz4 ? " LZ4" : " plain") + ", hot loop",
                                   StudioSet(lz4));
  }
  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) {
      complete &= PrintOnDemandRatio(reporter, Name("Paired", actors, lz4),
                                     std::to_string(actors) + (actors == 1 ? " actor" : " actors") +
                                         (lz4 ? " LZ4" : " plain") + " (synthetic), hot loop",
                                     Set(actors, lz4));
    }
  }
  for (bool paced : {false, true}) {
    for (bool lz4 : {false, true}) {
      for (int actors : kActorCounts) {
        const DatagramSet& set = Set(actors, lz4);
        const std::string name = Name(paced ? "PairedPaced" : "Paired", actors, lz4);
        std::string what = std::to_string(actors) + (actors == 1 ? " actor" : " actors") + (lz4 ? " LZ4" : " plain") +
                           (paced ? ", at 100 Hz" : ", hot loop") +
                           Format(" (%.1f KB text", static_cast<double>(set.TextBytes()) / 1000.0);
        if (lz4) what += Format(", %.1f KB datagram", static_cast<double>(set.DatagramBytes()) / 1000.0);
        what += ")";
        const char* nlohmann = lz4 ? "lz4+nlohmann parse" : "nlohmann parse";
        const char* simdjson = lz4 ? "lz4+simdjson DOM parse" : "simdjson DOM parse";
        complete &= PrintPipelineRatio(
            reporter, name, std::string("pipeline / ") + (lz4 ? "(lz4 + nlohmann parse), " : "nlohmann parse, ") + what,
            "floor_us", nlohmann, paced ? kPacedNlohmannGoal : kPipelineGoal);
        complete &= PrintPipelineRatio(
            reporter, name,
            std::string("pipeline / ") + (lz4 ? "(lz4 + simdjson DOM parse), " : "simdjson DOM parse, ") + what,
            "simdjson_us", simdjson, kSimdjsonGoal);
      }
    }
  }
  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) {
      const std::string hot = Name("Paired", actors, lz4);
      const std::string paced = Name("PairedPaced", actors, lz4);
      const double nlohmannHot = reporter.Median(hot, "floor_us");
      const double nlohmannPaced = reporter.Median(paced, "floor_us");
      const double simdjsonHot = reporter.Median(hot, "simdjson_us");
      const double simdjsonPaced = reporter.Median(paced, "simdjson_us");
      if (nlohmannHot <= 0 || nlohmannPaced <= 0 || simdjsonHot <= 0 || simdjsonPaced <= 0) continue;
      const std::string text = lz4 ? " LZ4 (decompression included)" : " plain";
      PrintResult("decode",
                  "for scale: the bare parses at 100 Hz / hot, " + std::to_string(actors) +
                      (actors == 1 ? " actor" : " actors") + text,
                  Format("nlohmann %.2f (%.1f vs %.1f us), simdjson %.2f (%.1f vs %.1f us); nlohmann / simdjson "
                         "%.1f hot, %.1f at 100 Hz",
                         nlohmannPaced / nlohmannHot, nlohmannPaced, nlohmannHot, simdjsonPaced / simdjsonHot,
                         simdjsonPaced, simdjsonHot, nlohmannHot / simdjsonHot, nlohmannPaced / simdjsonPaced),
                  "-", "-");
    }
  }
  for (bool lz4 : {false, true}) {
    for (int actors : kV4ActorCounts) {
      const DatagramSet& set = V4Set(actors, lz4);
      const std::string name = Name("PairedV4", actors, lz4);
      const double ratio = reporter.MedianRatio(name, "pipeline_us", "floor_us");
      std::string figure = "pipeline / " + std::string(lz4 ? "(lz4 + parse)" : "parse") + ", JSON v4, " +
                           std::to_string(actors) + (actors == 1 ? " newton" : " newtons") + (lz4 ? " LZ4" : " plain") +
                           Format(" (%.1f KB text)", static_cast<double>(set.TextBytes()) / 1000.0);
      if (ratio <= 0) {
        PrintResult("decode", figure, "did not run", Format("<= %.2f", kPipelineGoal), "NO");
        complete = false;
        continue;
      }
      const std::string measured = Format("%.3f (%.1f us per datagram vs %.1f us)", ratio,
                                          reporter.Median(name, "pipeline_us"), reporter.Median(name, "floor_us"));
      PrintResult("decode", figure, measured, Format("<= %.2f", kPipelineGoal), ratio <= kPipelineGoal ? "yes" : "NO");
    }
  }
  for (int actors : kActorCounts) {
    const std::string name = Name("Paired", actors, false);
    const std::string actorsText = std::to_string(actors) + (actors == 1 ? " actor" : " actors");
    const double decodeRatio = reporter.MedianRatio(name, "decode_us", "floor_us");
    const double copyRatio = reporter.MedianRatio(name, "pipeline_us", "copy_floor_us");
    const double floor = reporter.Median(name, "floor_us");
    const double decode = reporter.Median(name, "decode_us");
    const double copyFloor = reporter.Median(name, "copy_floor_us");
    const double allocatedRatio = reporter.MedianRatio(name, "copy_floor_us", "floor_us");
    const double fastDecode = reporter.Median(name, "fast_decode_us");
    const double simdjson = reporter.Median(name, "simdjson_us");
    const double pipeline = reporter.Median(name, "pipeline_us");
    if (fastDecode > 0 && simdjson > 0) {
      PrintResult(
          "decode",
          "for scale: the pipeline's decoder (simdjson fast path) / simdjson DOM parse, " + actorsText + " plain",
          Format("%.3f (%.1f us vs %.1f us; the pipeline around the decoder %+.1f us)",
                 reporter.MedianRatio(name, "fast_decode_us", "simdjson_us"), fastDecode, simdjson,
                 pipeline - fastDecode),
          "-", "-");
    }
    if (decodeRatio > 0 && copyRatio > 0) {
      PrintResult("decode", "for scale: DecodeFrame (the nlohmann decoder of record) / parse, " + actorsText + " plain",
                  Format("%.3f (the walk over the document %+.1f us)", decodeRatio, decode - floor), "-", "-");
      PrintResult("decode",
                  "for scale: parse of a newly allocated copy of the datagram / parse, " + actorsText + " plain",
                  Format("%.3f (%+.1f us; the pipeline is %.3f of it)", allocatedRatio, copyFloor - floor, copyRatio),
                  "-", "-");
    }
  }

  const double loaded = reporter.Median(Name("Pipeline", 1, false));
  const double absent = reporter.Median(Name("PipelineWithoutLz4Library", 1, false));
  const double everyCall = reporter.Median(Name("PipelineWithoutLz4LibrarySearchingEveryDatagram", 1, false));
  complete &=
      PrintRatio("library", "pipeline without lz4 library / with it, 1 actor plain (search at most once a second)",
                 absent, loaded, kNoLibraryGoal, "loaded");
  if (everyCall > 0 && loaded > 0) {
    PrintResult("library", "for scale: searching on every datagram, as before the pacing",
                Format("%.2f (+%.1f us per datagram)", everyCall / loaded, (everyCall - loaded) * 1e6), "-", "-");
  } else {
    complete = false;
  }
  const double perFrame = reporter.Median("CollectionLoop", "cpu_us_per_frame");
  if (perFrame > 0) {
    PrintResult("idle", "for scale: one collection-loop iteration without its wait, host calls included",
                Format("%.2f us of CPU per frame (10 devices at 120/s: %.3f%% of one core); this leaves out the "
                       "wake-up after each period's wait, nearly all of the real cost (see the idle floor)",
                       perFrame, perFrame * 1e-6 * 10 * 120 * 100),
                "-", "-");
  } else {
    complete = false;
  }
  const double realFrame = reporter.Median(Name("Pipeline", 1, false));
  for (const auto& [what, datagram] : hugeDatagrams) {
    const double huge = reporter.Median("Huge/" + what);
    const std::string figure = "one huge datagram beyond a real frame's pipeline: " + what +
                               Format(", %zu-byte LZ4 datagram", datagram.size());
    if (huge <= 0 || realFrame <= 0) {
      PrintResult("adversarial", figure, "did not run", Format("<= %.0f ms", kHugeDatagramGoalMs), "NO");
      complete = false;
      continue;
    }
    const double beyondMs = (huge - realFrame) * 1e3;
    PrintResult("adversarial", figure,
                Format("%+.2f ms (%.2f ms vs %.3f ms, 1 actor plain)", beyondMs, huge * 1e3, realFrame * 1e3),
                Format("<= %.0f ms", kHugeDatagramGoalMs), beyondMs <= kHugeDatagramGoalMs ? "yes" : "NO");
  }
  complete &= PrintWorstHugeDatagram(reporter);
  return complete;
}

// The adversarial corpus as a whole: the worst time any one datagram of it
// that is read (admitted by every limit) holds the receive thread, and for
// scale the worst of those refused.
bool PrintWorstHugeDatagram(const FigureReporter& reporter) {
  double worstRead = 0;
  double worstRefused = 0;
  std::string worstReadName = "none";
  std::string worstRefusedName = "none";
  for (const auto& [what, datagram] : hugeDatagrams) {
    const double seconds = reporter.Median("Huge/" + what);
    if (seconds <= 0) return false;
    const bool read = what.find("(read)") != std::string::npos;
    double& worst = read ? worstRead : worstRefused;
    if (seconds > worst) {
      worst = seconds;
      (read ? worstReadName : worstRefusedName) = what;
    }
  }
  std::string notFast;
  for (const std::string& what : hugeReadNotFast) notFast += (notFast.empty() ? "" : ", ") + what;
  PrintResult("adversarial", "worst receive-thread time of one admitted datagram of the adversarial corpus",
              Format("%.3f ms (%s; taken by the fast decoder: %s)", worstRead * 1e3, worstReadName.c_str(),
                     notFast.empty() ? "all" : ("all but " + notFast).c_str()),
              Format("<= %.0f ms", kAdmittedDatagramGoalMs), worstRead * 1e3 <= kAdmittedDatagramGoalMs ? "yes" : "NO");
  PrintResult("adversarial", "for scale: worst receive-thread time of one refused datagram of the corpus",
              Format("%.3f ms (%s)", worstRefused * 1e3, worstRefusedName.c_str()), "-", "-");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that flags given on the command line override them.
  std::vector<char*> args = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.3";
  char color[] = "--benchmark_color=false";
  args.push_back(color);
  args.push_back(repetitions);
  args.push_back(interleave);
  args.push_back(minTime);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  handcast::bench::SimdjsonParse simdjson;
  simdjsonParse = &simdjson;
  handcast::bench::SimdjsonWalk walk;
  simdjsonWalk = &walk;
  FastFrameDecoder decoder;
  fastDecoder = &decoder;
  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) sets[{actors, lz4}] = handcast::bench::MakeDatagramSet(actors, lz4, kFramesPerSet);
    for (int actors : kV4ActorCounts) {
      v4Sets[{actors, lz4}] = handcast::bench::MakeDatagramSet(actors, lz4, kFramesPerSet, 0, /*v4=*/true);
    }
  }
  for (bool lz4 : {false, true}) {
    if (!LoadStudioSet(lz4, studioSets[{1, lz4}])) {
      std::fprintf(stderr, "handcast_pipeline_benchmark: cannot read the real frames in %s\n",
                   HANDCAST_STUDIO_FRAMES_DIR);
      return 1;
    }
  }
  std::size_t longest = 0;
  for (const auto* all : {&sets, &v4Sets, &studioSets}) {
    for (const auto& entry : *all) {
      // An LZ4 set carries the same texts as the plain one.
      if (entry.second.lz4) continue;
      std::vector<std::string>& padded = paddedTexts[&entry.second];
      for (const std::string& text : entry.second.texts) {
        std::string copy;
        copy.reserve(text.size() + handcast::bench::SimdjsonParse::Padding());
        copy.assign(text);
        padded.push_back(std::move(copy));
        longest = std::max(longest, text.size());
      }
    }
  }
  decompressedText.reserve(longest + handcast::bench::SimdjsonParse::Padding());
  // An anchor that gave up early would look fast.
  for (const auto& [set, texts] : paddedTexts) {
    if (set->v4) continue;
    for (const std::string& text : texts) {
      double checksum = 0;
      if (!walk.Walk(text, checksum)) {
        std::fprintf(stderr, "handcast_pipeline_benchmark: the On-Demand walk cannot read a frame of %d actors\n",
                     set->actors);
        return 1;
      }
    }
  }

  auto pipelineHub = std::make_unique<PipelineHub>();
  hub = pipelineHub.get();
  if (!hub->Ready()) {
    std::fprintf(stderr, "handcast_pipeline_benchmark: the hub did not connect\n");
    return 1;
  }
  if (!handcast::bench::UseLz4Library()) {
    std::fprintf(stderr, "handcast_pipeline_benchmark: the lz4 library beside the program cannot be loaded\n");
    return 1;
  }
  // Devices are registered and every table entry exists before timing.
  for (const auto& entry : sets) hub->Prime(entry.second);
  for (const auto& entry : v4Sets) hub->Prime(entry.second);
  for (const auto& entry : studioSets) hub->Prime(entry.second);

  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) {
      benchmark::RegisterBenchmark(Name("Paired", actors, lz4).c_str(), Paired, &Set(actors, lz4))
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Name("PairedPaced", actors, lz4).c_str(), PairedPaced, &Set(actors, lz4))
          ->Unit(benchmark::kMicrosecond)
          ->Iterations(kPacedIterations)
          ->Repetitions(kPacedRepetitions);
    }
  }
  for (bool lz4 : {false, true}) {
    for (int actors : kV4ActorCounts) {
      benchmark::RegisterBenchmark(Name("PairedV4", actors, lz4).c_str(), Paired, &V4Set(actors, lz4))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (bool lz4 : {false, true}) {
    benchmark::RegisterBenchmark(Name("PairedStudio", 1, lz4).c_str(), Paired, &StudioSet(lz4))
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark(Name("Pipeline", 1, false).c_str(), Pipeline, &Set(1, false), Lz4State::kLoaded)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("CollectionLoop", CollectionLoop)->Unit(benchmark::kMillisecond);
  const DatagramSet* plainOne = &Set(1, false);
  benchmark::RegisterBenchmark(Name("PipelineWithoutLz4Library", 1, false).c_str(), Pipeline, plainOne,
                               Lz4State::kAbsent)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark(Name("PipelineWithoutLz4LibrarySearchingEveryDatagram", 1, false).c_str(), Pipeline,
                               plainOne, Lz4State::kAbsentSearchingEveryCall)
      ->Unit(benchmark::kMicrosecond);

  MakeHugeDatagrams();
  for (const auto& [what, datagram] : hugeDatagrams) {
    benchmark::RegisterBenchmark(("Huge/" + what).c_str(), Huge, &datagram)->Unit(benchmark::kMillisecond);
  }

  const bool allocationsCounted = PrintAllocations();
  std::fflush(stdout);

  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  const bool complete = PrintFigures(reporter) && allocationsCounted;
  LZ4Decompressor::ResetForTesting();
  pipelineHub.reset();
  benchmark::Shutdown();
  return complete ? 0 : 1;
}
