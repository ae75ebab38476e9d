// handcast-replay-jitter: how closely `handcast-stream --replay` keeps a
// capture's timing. scripts/replay-jitter.sh captures the sender's 60/s
// stream, then replays that capture into a second capture while a second
// sender streams at 60/s into a third, and hands the files here; the kernel
// timed every datagram as it arrived, on the same machine.
//
//   handcast-replay-jitter ORIGINAL.pcap PORT REPLAYED.pcap PORT BESIDE.pcap PORT
//
// The figures: each replayed datagram's offset from the replay's first
// against the same datagram's offset in the capture (the schedule's error,
// which does not add up over the run), each interval between datagrams
// against the capture's, and, for scale, the intervals of the sender that
// ran beside the replay against its 1/60 s period. The replay's interval
// error over that sender's is the ratio to judge: the two ran in the same
// seconds, so the machine's changing load enters both.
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
  if (!handcast::capture::ReadCapture(path, static_cast<std::uint16_t>(std::atoi(port)), out, summary, error)) {
    std::fprintf(stderr, "handcast-replay-jitter: %s\n", error.c_str());
    return false;
  }
  return true;
}

std::string Spread(const std::vector<double>& milliseconds) {
  return Format("p50 %.3f ms, p99 %.3f ms, max %.3f ms", Percentile(milliseconds, 0.5), Percentile(milliseconds, 0.99),
                Percentile(milliseconds, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: handcast-replay-jitter ORIGINAL.pcap PORT REPLAYED.pcap PORT "
                 "BESIDE.pcap PORT\n");
    return 2;
  }
  std::vector<handcast::capture::Datagram> original, replayed, beside;
  if (!Load(argv[1], argv[2], original) || !Load(argv[3], argv[4], replayed) || !Load(argv[5], argv[6], beside)) {
    return 1;
  }
  if (original.size() < 3 || replayed.size() != original.size() || beside.size() < 3) {
    std::fprintf(stderr, "handcast-replay-jitter: %zu datagrams captured, %zu replayed, %zu beside\n", original.size(),
                 replayed.size(), beside.size());
    return 1;
  }
  std::size_t differing = 0;
  std::vector<double> offsetError, intervalError, senderError;
  const double period = 1000.0 / 60;
  const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  if (replayed[0].payload != original[0].payload) ++differing;
  for (std::size_t i = 1; i < original.size(); ++i) {
    if (replayed[i].payload != original[i].payload) ++differing;
    offsetError.push_back(std::fabs(ms(replayed[i].nanoseconds - replayed[0].nanoseconds) -
                                    ms(original[i].nanoseconds - original[0].nanoseconds)));
    const double interval = ms(original[i].nanoseconds - original[i - 1].nanoseconds);
    intervalError.push_back(std::fabs(ms(replayed[i].nanoseconds - replayed[i - 1].nanoseconds) - interval));
  }
  for (std::size_t i = 1; i < beside.size(); ++i) {
    senderError.push_back(std::fabs(ms(beside[i].nanoseconds - beside[i - 1].nanoseconds) - period));
  }
  const std::string count = Format("%zu datagrams at 60/s", original.size());
  PrintResult("replay", "replay: datagrams byte-identical and in order, " + count, Format("%zu differ", differing), "0",
              differing == 0 ? "yes" : "NO");
  PrintResult("replay", "replay: offset from the start against the capture's, " + count, Spread(offsetError), "-", "-");
  PrintResult("replay", "replay: interval against the capture's, " + count, Spread(intervalError), "-", "-");
  PrintResult("replay", "for scale: a sender's interval against 1/60 s, beside the replay, " + count,
              Spread(senderError), "-", "-");
  const double senderP99 = Percentile(senderError, 0.99);
  const double replayP99 = Percentile(intervalError, 0.99);
  PrintResult("replay", "replay's interval error / the sender's beside it, p99",
              senderP99 > 0 ? Format("%.2f (%.3f vs %.3f ms)", replayP99 / senderP99, replayP99, senderP99) : "-", "-",
              "-");
  return differing == 0 ? 0 : 1;
}
