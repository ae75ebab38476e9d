// handcast-measure: what the plug-in costs the process it shares with the
// host, measured on the whole process. It builds with every toolchain, so
// that the figures that depend on the system (library search, sleeps,
// sockets) are taken under Wine as well as on Linux.
//
// Measurements, each in bench/measure_<name>.cpp and printed as tab-separated
// RESULT lines whose first column is its name (bench/measurements.h):
//   library   the datagram pipeline without an lz4 library against the same
//             pipeline with it;
//   idle      CPU time of the whole process, ten devices capturing, against
//             the idle floor and with a stream;
//   pacing    frames per second and gaps between frames of one device at
//             60, 120 and 240 samples per second;
//   latency   from a datagram leaving the sender to its rotations standing in
//             the device's newest host frame;
//   capacity  the highest loss-free rate of 5-actor LZ4 datagrams, as a
//             fraction of what the pipeline alone sustains;
//   overload  (only when asked for) the highest loss-free rate of 1- and
//             5-actor LZ4 datagrams, and the latency at 120 datagrams/s, to
//             compare two builds of the plug-in (scripts/bench-overload.sh);
//   desk      (only when asked for) the CPU of a running handcast-host
//             (--desk-pid) against the idle floor;
//   adversarial a real 60 frames/s stream's poses per second while a second
//             sender floods the plug-in with admitted adversarial datagrams;
//   smoothing (only when asked for) a 30 frames/s stream into one device at
//             120/s with "Smoothing" Off and Interpolate: the largest angle
//             step between consecutive samples, and the latency.
// idle, pacing, latency and capacity load the built plug-in library like the
// host loads it, its hub on UDP port 14043, with a paced sender on loopback
// in this process.
// Progress goes to standard error. The exit code is 0 when every measurement
// ran, whether or not it met its goal, and 1 when one could not be made.
//
//   handcast-measure [--seconds S] [--only NAME,NAME...] [--trials N]
//                    [--latency-datagrams N] [--wineserver-pid PID]
//                    [--desk-pid PID [--desk-label TEXT] [--desk-goal RATIO]]
//
// Under Wine, --wineserver-pid names the wineserver of this program's
// prefix: its CPU is counted beside the process's in the CPU figures.
//
// Thread contract: the main thread runs the measurements one after another.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/measurements.h"

namespace {

using namespace handcast::bench;
using namespace handcast::bench::measure;

struct Measurement {
  const char* name;
  bool byDefault;    // run when --only is not given
  bool loadsPlugin;  // runs with the plug-in library loaded and a loopback sender
  bool (*run)(Context&);
};

// In the order they run, whatever the order of --only. The measurements
// without the plug-in come first, so that its hub holds port 14043 only for
// those that need it.
constexpr Measurement kMeasurements[] = {
    {"library", true, false, MeasureLibrarySearch},
    {"desk", false, false, MeasureDesk},
    {"idle", true, true, MeasureIdle},
    {"pacing", true, true, MeasurePacing},
    {"latency", true, true, MeasureLatency},
    {"capacity", true, true, MeasureCapacity},
    {"overload", false, true, MeasureOverload},
    {"adversarial", true, true, MeasureAdversarial},
    {"smoothing", false, true, MeasureSmoothing},
};

const Measurement* FindMeasurement(const std::string& name) {
  for (const Measurement& measurement : kMeasurements) {
    if (name == measurement.name) return &measurement;
  }
  return nullptr;
}

bool Wants(const Options& options, const std::string& name) {
  return std::find(options.measurements.begin(), options.measurements.end(), name) != options.measurements.end();
}

std::string MeasurementList() {
  std::string list;
  for (const Measurement& measurement : kMeasurements) {
    if (!list.empty()) list += ',';
    list += measurement.name;
  }
  return list;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(
      to,
      "usage: %s [--seconds S] [--only %s] [--trials N] "
      "[--latency-datagrams N] [--wineserver-pid PID] [--desk-pid PID [--desk-label TEXT] [--desk-goal RATIO]]\n",
      kProgram, MeasurementList().c_str());
}

void PrintHelp() {
  PrintUsage(stdout);
  std::printf(
      "\n"
      "Measures what the Handcast plug-in costs the process it shares with the host: the\n"
      "library search (library), idle CPU with ten capturing devices (idle), frame pacing\n"
      "(pacing), datagram-to-frame latency (latency) and the highest loss-free stream rate\n"
      "(capacity); with --desk-pid, the CPU of a running handcast-host (desk); when asked\n"
      "for, the loss-free rates of 1- and 5-actor LZ4 and the latency at 120/s (overload);\n"
      "a real stream's poses per second beside a flood of the costliest admitted datagrams\n"
      "from 127.0.0.2 (adversarial); when asked for, a 30 frames/s stream into one device\n"
      "with \"Smoothing\" Off and Interpolate: the largest step between samples and the\n"
      "latency (smoothing).\n"
      "All but library and desk bind UDP port 14043. Every figure is a tab-separated\n"
      "RESULT line on standard output, its first column the measurement's name; progress\n"
      "goes to standard error.\n"
      "\n"
      "  --seconds S             length of each measurement window (default 10)\n"
      "  --only NAME,...         the measurements to run (default all but desk, overload and smoothing)\n"
      "  --trials N              repetitions where a measurement repeats (default 6)\n"
      "  --latency-datagrams N   datagrams sent for the latency measurement (default 1200)\n"
      "  --wineserver-pid PID    under Wine: count this wineserver's CPU beside the process's\n"
      "  --desk-pid PID          the handcast-host process that the desk measurement measures\n"
      "  --desk-label TEXT       what the desk measurement's process runs, for its figure\n"
      "  --desk-goal RATIO       the desk measurement's goal against the idle floor; 0 for none\n"
      "  -h, --help              show this help and exit\n"
      "\n"
      "Exit status: 0 when every measurement ran (met its goal or not), 1 when one could\n"
      "not be made, 2 for a bad command line.\n");
}

// The value of option `name` as a number above 0 (or, with `zeroAllowed`,
// of 0 or more); false, with the reason on standard error, when it is not
// one.
bool NumberValue(const std::string& name, const char* text, bool zeroAllowed, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  if (end != text && *end == '\0' && std::isfinite(value) && (value > 0 || (zeroAllowed && value == 0))) return true;
  std::fprintf(stderr, "%s: %s needs a number %s, not \"%s\"\n", kProgram, name.c_str(),
               zeroAllowed ? "of 0 or more" : "above 0", text);
  return false;
}

// The same for a whole number of at least 1.
template <typename Whole>
bool WholeValue(const std::string& name, const char* text, Whole& value) {
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(number >= 1) || number != std::floor(number) ||
      number > static_cast<double>(std::numeric_limits<Whole>::max())) {
    std::fprintf(stderr, "%s: %s needs a whole number of at least 1, not \"%s\"\n", kProgram, name.c_str(), text);
    return false;
  }
  value = static_cast<Whole>(number);
  return true;
}

enum class Parsed { kRun, kHelp, kBad };

Parsed ParseOptions(int argc, char** argv, Options& options) {
  bool only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") return Parsed::kHelp;
    const bool takesValue = argument == "--seconds" || argument == "--trials" || argument == "--wineserver-pid" ||
                            argument == "--desk-pid" || argument == "--desk-goal" || argument == "--desk-label" ||
                            argument == "--latency-datagrams" || argument == "--only";
    if (!takesValue) {
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n", kProgram, argument.c_str());
      PrintUsage(stderr);
      return Parsed::kBad;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", kProgram, argument.c_str());
      return Parsed::kBad;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (argument == "--seconds") {
      ok = NumberValue(argument, value, /*zeroAllowed=*/false, options.seconds);
    } else if (argument == "--trials") {
      ok = WholeValue(argument, value, options.trials);
    } else if (argument == "--wineserver-pid") {
      ok = WholeValue(argument, value, options.wineserverPid);
    } else if (argument == "--desk-pid") {
      ok = WholeValue(argument, value, options.deskPid);
    } else if (argument == "--desk-goal") {
      ok = NumberValue(argument, value, /*zeroAllowed=*/true, options.deskGoal);
    } else if (argument == "--desk-label") {
      options.deskLabel = value;
    } else if (argument == "--latency-datagrams") {
      ok = WholeValue(argument, value, options.latencyDatagrams);
    } else {
      options.measurements.clear();
      const std::string list = value;
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        if (FindMeasurement(name) == nullptr) {
          std::fprintf(stderr, "%s: unknown measurement \"%s\" (%s)\n", kProgram, name.c_str(),
                       MeasurementList().c_str());
          return Parsed::kBad;
        }
        options.measurements.push_back(name);
        start = comma + 1;
      }
    }
    if (!ok) return Parsed::kBad;
    only = only || argument == "--only";
  }
  if (!only) {
    for (const Measurement& measurement : kMeasurements) {
      if (measurement.byDefault) options.measurements.push_back(measurement.name);
    }
  }
  if (Wants(options, "desk") && options.deskPid <= 0) {
    std::fprintf(stderr, "%s: the desk measurement needs --desk-pid\n", kProgram);
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, options)) {
    case Parsed::kHelp:
      PrintHelp();
      return 0;
    case Parsed::kBad:
      return 2;
    case Parsed::kRun:
      break;
  }
  bool complete = true;

  PipelineHub hub;
  if (!hub.Ready()) {
    std::fprintf(stderr, "%s: the in-process hub did not connect\n", kProgram);
    return 1;
  }
  SetWineserverPid(options.wineserverPid);
  // Loaded before the first measurement that needs it, and kept for the rest.
  std::unique_ptr<LoadedPlugin> plugin;
  std::unique_ptr<LoopbackSender> sender;
  for (const Measurement& measurement : kMeasurements) {
    if (!Wants(options, measurement.name)) continue;
    Context context{options, hub};
    if (measurement.loadsPlugin) {
      if (plugin == nullptr) {
        plugin = std::make_unique<LoadedPlugin>();
        std::string error;
        if (!plugin->Start(error)) {
          std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
          return 1;
        }
        sender = std::make_unique<LoopbackSender>();
        if (!sender->Ok()) {
          std::fprintf(stderr, "%s: no UDP socket on 127.0.0.1\n", kProgram);
          return 1;
        }
      }
      context.plugin = plugin.get();
      context.sender = sender.get();
    }
    complete &= measurement.run(context);
  }
  if (!complete) std::fprintf(stderr, "%s: some measurements could not be made\n", kProgram);
  return complete ? 0 : 1;
}
