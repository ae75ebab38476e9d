// handcast-replay-jitter: how closely `handcast-stream --replay` keeps a
// capture's timing. scripts/replay-jitter.sh captures the sender's 60/s
// stream, replays that capture into a second capture, and hands both files
// here; both were timed by the kernel as the datagrams arrived, on the same
// machine.
//
//   handcast-replay-jitter ORIGINAL.pcap PORT REPLAYED.pcap PORT
//
// The figures: each replayed datagram's offset from the replay's first
// against the same datagram's offset in the capture (the schedule's error,
// which does not add up over the run), each interval between datagrams
// against the capture's, and, for scale, the sender's own intervals against
// its 1/60 s period, which the capture carries and the replay reproduces.
// The replay's interval error over the sender's is the ratio to judge: both
// come from the same machine in the same run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "tools/stream/capture_file.h"

namespace {

using handcast::bench::Format;
using handcast::bench::Percentile;
using handcast::bench::PrintResult;

bool Load(const char* path, const char* port, std::vector<handcast::capture::Datagram>& out) {
  handcast::capture::ReadSummary summary;
  std::string error;
  if (!handcast::capture::ReadCapture(path, static_cast<std::uint16_t>(std::atoi(port)), out,
                                      summary, error)) {
    std::fprintf(stderr, "handcast-replay-jitter: %s\n", error.c_str());
    return false;
  }
  return true;
}

std::string Spread(const std::vector<double>& milliseconds) {
  return Format("p50 %.3f ms, p99 %.3f ms, max %.3f ms", Percentile(milliseconds, 0.5),
                Percentile(milliseconds, 0.99), Percentile(milliseconds, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: handcast-replay-jitter ORIGINAL.pcap PORT REPLAYED.pcap PORT\n");
    return 2;
  }
  std::vector<handcast::capture::Datagram> original, replayed;
  if (!Load(argv[1], argv[2], original) || !Load(argv[3], argv[4], replayed)) return 1;
  if (original.size() < 3 || replayed.size() != original.size()) {
    std::fprintf(stderr, "handcast-replay-jitter: %zu datagrams captured, %zu replayed\n",
                 original.size(), replayed.size());
    return 1;
  }
  std::size_t differing = 0;
  std::vector<double> offsetError, intervalError, senderError;
  const double period = 1000.0 / 60;
  for (std::size_t i = 1; i < original.size(); ++i) {
    if (replayed[i].payload != original[i].payload) ++differing;
    const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
    offsetError.push_back(std::fabs(ms(replayed[i].nanoseconds - replayed[0].nanoseconds) -
                                    ms(original[i].nanoseconds - original[0].nanoseconds)));
    const double interval = ms(original[i].nanoseconds - original[i - 1].nanoseconds);
    intervalError.push_back(
        std::fabs(ms(replayed[i].nanoseconds - replayed[i - 1].nanoseconds) - interval));
    senderError.push_back(std::fabs(interval - period));
  }
  const std::string count = Format("%zu datagrams at 60/s", original.size());
  PrintResult("25", "replay: datagrams byte-identical and in order, " + count,
              Format("%zu differ", differing), "0", differing == 0 ? "yes" : "NO");
  PrintResult("25", "replay: offset from the start against the capture's, " + count,
              Spread(offsetError), "-", "-");
  PrintResult("25", "replay: interval against the capture's, " + count, Spread(intervalError),
              "-", "-");
  PrintResult("25", "for scale: the sender's interval against 1/60 s, " + count,
              Spread(senderError), "-", "-");
  const double senderP99 = Percentile(senderError, 0.99);
  const double replayP99 = Percentile(intervalError, 0.99);
  PrintResult("25", "replay's interval error / the sender's, p99",
              senderP99 > 0 ? Format("%.2f (%.3f vs %.3f ms)", replayP99 / senderP99, replayP99,
                                     senderP99)
                            : "-",
              "-", "-");
  return differing == 0 ? 0 : 1;
}
