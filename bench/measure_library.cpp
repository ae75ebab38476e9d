// handcast-measure's library measurement: the datagram pipeline of a hub of
// this program while no lz4 library can be found, against the same pipeline
// with the library loaded, in paired one-second blocks.

#include <cstddef>
#include <vector>

#include "bench/figures.h"
#include "bench/measurements.h"
#include "stream/lz4_decompressor.h"

namespace handcast::bench::measure {

namespace {

constexpr double kNoLibraryGoal = 1.05;

double PipelineBlockMs(PipelineHub& hub, const DatagramSet& set, double seconds) {
  return RunPipelineBlock(hub, set, seconds).cpuMsPerDatagram;
}

}  // namespace

bool MeasureLibrarySearch(Context& context) {
  PipelineHub& hub = context.hub;
  Progress("library: the pipeline without an lz4 library against the same pipeline with it");
  const DatagramSet set = MakeDatagramSet(1, false, 32);
  if (!UseLz4Library()) {
    PrintResult("library", "pipeline without lz4 library / with it",
                "the lz4 library beside the program cannot be loaded", "<= 1.05", "NO");
    return false;
  }
  hub.Prime(set);
  PipelineBlockMs(hub, set, 0.5);
  // Each state runs in blocks of one second, the pause between searches, so
  // that a block without the library holds the one search a second that the
  // shipped code makes (its first call after the state is set up searches).
  // Blocks come in adjacent pairs, in alternating order, and the figure is the
  // median of the pairs' ratios, so that a change in the machine's load
  // between pairs does not enter it.
  constexpr int kPairs = 10;
  std::vector<double> loaded, absent, ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    double withLibrary = 0, without = 0;
    for (int half = 0; half < 2; ++half) {
      if ((pair + half) % 2 == 0) {
        UseLz4Library();
        withLibrary = PipelineBlockMs(hub, set, 1.0);
      } else {
        UseNoLz4Library();
        without = PipelineBlockMs(hub, set, 1.0);
      }
    }
    loaded.push_back(withLibrary);
    absent.push_back(without);
    ratios.push_back(without / withLibrary);
  }
  UseNoLz4LibrarySearchingEveryCall();
  const double everyCall = PipelineBlockMs(hub, set, 1.0);
  // One whole failed search, for scale.
  constexpr int kSearches = 20;
  const double searchStart = SteadyNowMs();
  for (int i = 0; i < kSearches; ++i) LZ4Decompressor::EnsureLoaded();
  const double searchMs = (SteadyNowMs() - searchStart) / kSearches;
  const std::size_t candidates = LZ4Decompressor::Candidates().size();
  LZ4Decompressor::ResetForTesting();

  const double withLibrary = Median(loaded);
  const double without = Median(absent);
  const double ratio = Median(ratios);
  PrintResult("library", "pipeline without lz4 library / with it, 1 actor plain (search at most once a second)",
              Format("%.3f (median of %d paired 1-s blocks; %.1f us vs %.1f us per datagram)", ratio, kPairs,
                     without * 1000, withLibrary * 1000),
              "<= 1.05", ratio <= kNoLibraryGoal ? "yes" : "NO");
  PrintResult("library", "for scale: searching on every datagram, as before the pacing",
              Format("%.2f (+%.1f us per datagram; one search of %d candidates takes %.3f ms)", everyCall / withLibrary,
                     (everyCall - withLibrary) * 1000, static_cast<int>(candidates), searchMs),
              "-", "-");
  return true;
}

}  // namespace handcast::bench::measure
