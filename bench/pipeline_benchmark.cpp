// handcast_pipeline_benchmark: what one datagram costs the plug-in's receive
// thread, against the floor that the stream's format sets.
//
// The floor is nlohmann json's parse of the same text (the document tree
// built and freed again, as any use of parse must), plus, for an LZ4
// datagram, one decompression through the lz4 library. The pipeline is
// GloveHub::ProcessDatagram, called directly (no socket): decompression
// attempts, checks, decoding, detection, conversion, validation and the table
// store. Twenty actors of plain JSON (about 270 KB) do not fit one UDP
// datagram; called directly, the pipeline takes them all the same.
//
// A second comparison runs plain one-actor datagrams through the pipeline
// while no lz4 library can be found, against the same pipeline with the
// library loaded; and, for scale, the behaviour before the library search
// was paced, which searched on every datagram.
//
// Every figure is a ratio of two benchmarks of this run: the median CPU time
// per datagram over the repetitions, which run interleaved in random order so
// that a busy moment of the machine does not fall on one side only. The
// program prints Google Benchmark's table, then one tab-separated RESULT line
// per figure (item, figure, measured, goal, verdict) for scripts/bench.sh.
//
// Thread contract: one thread; the hub's own threads stay idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_datagrams.h"
#include "stream/lz4_decompressor.h"

namespace {

using handcast::bench::DatagramSet;
using handcast::bench::PipelineHub;
using Json = nlohmann::json;

constexpr int kFramesPerSet = 32;
constexpr int kActorCounts[] = {1, 5, 20};
constexpr double kPipelineGoal = 1.15;
constexpr double kNoLibraryGoal = 1.05;

PipelineHub* hub = nullptr;
std::map<std::pair<int, bool>, DatagramSet> sets;

const DatagramSet& Set(int actors, bool lz4) { return sets.at({actors, lz4}); }

std::string Name(const char* what, int actors, bool lz4) {
  return std::string(what) + (lz4 ? "/lz4" : "/plain") + "/actors:" + std::to_string(actors);
}

void Account(benchmark::State& state, const DatagramSet& set) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(set.TextBytes()));
  state.counters["datagram_bytes"] = static_cast<double>(set.DatagramBytes());
}

// The floor: parse (and, for LZ4, one decompression) of the same payloads.
void Floor(benchmark::State& state, const DatagramSet* set) {
  if (set->lz4 && !handcast::bench::UseLz4Library()) {
    state.SkipWithError("the lz4 library beside the program cannot be loaded");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t k = next++ % set->texts.size();
    if (set->lz4) {
      const std::vector<std::uint8_t>& datagram = set->datagrams[k];
      std::vector<std::uint8_t> payload =
          LZ4Decompressor::Decompress(datagram.data(), static_cast<std::int32_t>(datagram.size()));
      const char* text = reinterpret_cast<const char*>(payload.data());
      Json document = Json::parse(text, text + payload.size());
      benchmark::DoNotOptimize(document);
    } else {
      const std::string& text = set->texts[k];
      Json document = Json::parse(text.data(), text.data() + text.size());
      benchmark::DoNotOptimize(document);
    }
  }
  Account(state, *set);
}

enum class Lz4State { kLoaded, kAbsent, kAbsentSearchingEveryCall };

void Pipeline(benchmark::State& state, const DatagramSet* set, Lz4State lz4) {
  if (!hub->Ready()) {
    state.SkipWithError("the hub did not connect");
    return;
  }
  switch (lz4) {
    case Lz4State::kLoaded:
      if (!handcast::bench::UseLz4Library()) {
        state.SkipWithError("the lz4 library beside the program cannot be loaded");
        return;
      }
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
  Account(state, *set);
}

// Keeps Google Benchmark's console table and remembers the CPU time per
// datagram of every repetition, by benchmark name.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds[run.benchmark_name()].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
    }
  }

  // Median seconds per iteration; negative when the benchmark did not run.
  double Median(const std::string& name) const {
    auto found = seconds.find(name);
    if (found == seconds.end() || found->second.empty()) return -1;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> seconds;
};

void PrintResult(const char* item, const std::string& figure, const std::string& measured, const std::string& goal,
                 const char* verdict) {
  std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\n", item, figure.c_str(), measured.c_str(), goal.c_str(), verdict);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// Prints one ratio figure; false when either side is missing.
bool PrintRatio(const char* item, const std::string& figure, double measuredSeconds, double floorSeconds,
                double goal, const char* floorName) {
  if (measuredSeconds <= 0 || floorSeconds <= 0) {
    PrintResult(item, figure, "did not run", Format("<= %.2f", goal), "NO");
    return false;
  }
  const double ratio = measuredSeconds / floorSeconds;
  const std::string measured =
      Format("%.3f (%.1f us vs %.1f us ", ratio, measuredSeconds * 1e6, floorSeconds * 1e6) + floorName + ")";
  PrintResult(item, figure, measured, Format("<= %.2f", goal), ratio <= goal ? "yes" : "NO");
  return true;
}

bool PrintFigures(const FigureReporter& reporter) {
  bool complete = true;
  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) {
      const DatagramSet& set = Set(actors, lz4);
      const double pipeline = reporter.Median(Name("Pipeline", actors, lz4));
      const double floor = reporter.Median(Name(lz4 ? "DecompressAndParse" : "Parse", actors, lz4));
      std::string figure = "pipeline / " + std::string(lz4 ? "(lz4 + parse)" : "parse") + ", " +
                           std::to_string(actors) + (actors == 1 ? " actor" : " actors") + (lz4 ? " LZ4" : " plain") +
                           Format(" (%.1f KB text", static_cast<double>(set.TextBytes()) / 1000.0);
      if (lz4) figure += Format(", %.1f KB datagram", static_cast<double>(set.DatagramBytes()) / 1000.0);
      figure += ")";
      if (floor > 0) {
        figure += Format(", parse at %.0f MB/s", static_cast<double>(set.TextBytes()) / floor / 1e6);
      }
      complete &= PrintRatio("1", figure, pipeline, floor, kPipelineGoal, lz4 ? "lz4+parse" : "parse");
    }
  }

  const double loaded = reporter.Median(Name("Pipeline", 1, false));
  const double absent = reporter.Median(Name("PipelineWithoutLz4Library", 1, false));
  const double everyCall = reporter.Median(Name("PipelineWithoutLz4LibrarySearchingEveryDatagram", 1, false));
  complete &= PrintRatio("2", "pipeline without lz4 library / with it, 1 actor plain (search at most once a second)",
                         absent, loaded, kNoLibraryGoal, "loaded");
  if (everyCall > 0 && loaded > 0) {
    PrintResult("2", "for scale: searching on every datagram, as before the pacing",
                Format("%.2f (+%.1f us per datagram)", everyCall / loaded, (everyCall - loaded) * 1e6), "-", "-");
  } else {
    complete = false;
  }
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that flags given on the command line override them.
  std::vector<char*> args = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.2";
  args.push_back(repetitions);
  args.push_back(interleave);
  args.push_back(minTime);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) sets[{actors, lz4}] = handcast::bench::MakeDatagramSet(actors, lz4, kFramesPerSet);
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

  for (bool lz4 : {false, true}) {
    for (int actors : kActorCounts) {
      const DatagramSet* set = &Set(actors, lz4);
      benchmark::RegisterBenchmark(Name(lz4 ? "DecompressAndParse" : "Parse", actors, lz4).c_str(), Floor, set)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(Name("Pipeline", actors, lz4).c_str(), Pipeline, set, Lz4State::kLoaded)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  const DatagramSet* plainOne = &Set(1, false);
  benchmark::RegisterBenchmark(Name("PipelineWithoutLz4Library", 1, false).c_str(), Pipeline, plainOne,
                               Lz4State::kAbsent)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(Name("PipelineWithoutLz4LibrarySearchingEveryDatagram", 1, false).c_str(), Pipeline,
                               plainOne, Lz4State::kAbsentSearchingEveryCall)
      ->Unit(benchmark::kMicrosecond);

  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  const bool complete = PrintFigures(reporter);
  LZ4Decompressor::ResetForTesting();
  pipelineHub.reset();
  benchmark::Shutdown();
  return complete ? 0 : 1;
}
