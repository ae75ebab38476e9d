/*
 * Records UDP datagrams into a capture file and sends a capture's datagrams back out, each as one
 * blocking run that returns an exit status. Recording binds the socket first, opens the writer
 * next, then moves one datagram at a time from socket to file until a limit, a write failure or a
 * signal. Sending gives PlayCapture a source that reopens the file, a pacer that tells time and
 * sleeps, and a callback that owns the socket call. Both runs share the caller's signal flag,
 * which ends their waits and later words the closing line.
 */
#include "tools/stream/capture_tool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "platform/arrival_socket.h"
#include "platform/udp_sender.h"
#include "platform/winsock.h"
#include "tools/stream/capture_replay.h"

namespace handcast::capture {

namespace {

constexpr const char* kProgram = "handcast-stream";
// A UDP datagram over IPv4 carries at most 65,507 bytes; one byte more shows
// a datagram that did not fit (it cannot happen, but must not be stored cut).
constexpr std::size_t kReceiveBuffer = 65508;

// The first IPv4 address of `host` into `address`; false, said on standard
// error, when it names none.
bool Resolve(const std::string& host, std::uint32_t& address) {
  const std::vector<std::uint32_t> addresses = platform::ResolveIPv4(host);
  if (addresses.empty()) {
    std::fprintf(stderr, "%s: cannot find an IPv4 address for \"%s\"\n", kProgram, host.c_str());
    return false;
  }
  // The address stays in network byte order, as the sockets and Endpoint take it. On failure the
  // caller's value is left untouched.
  address = addresses.front();
  return true;
}

std::string Endpoint(std::uint32_t address, int port) {
  return platform::IPv4ToText(address) + ":" + std::to_string(port);
}

// Only a count of exactly 1 takes the singular, so zero reads "0 datagrams".
std::string Plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The replay's clock: the steady clock from the replay's start, with sleeps
// that look at Ctrl-C every 100 ms at the latest.
class SteadyPacer final : public Pacer {
 public:
  // The clock's zero is the moment of construction, so build the pacer just before playing; any
  // setup done after it would count as lateness.
  explicit SteadyPacer(const volatile std::sig_atomic_t& interrupted)
      : interrupted_(interrupted), start_(std::chrono::steady_clock::now()) {}

  double Now() override { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

  // The flag is tested before the deadline, so an interrupt wins even when the deadline has
  // already passed. A wait of 250 ms sleeps in steps of 100, 100 and 50 ms.
  bool SleepUntil(double seconds) override {
    // The cast brings the deadline to the clock's own duration type, which std::min below needs to
    // compare it with now plus 100 ms.
    const auto deadline = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(seconds));
    while (!interrupted_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(100)));
    }
    return false;
  }

 private:
  // Refers to the signal handler's flag rather than a copy, and volatile makes each turn of the
  // sleep loop read it again. The flag must outlive the pacer.
  const volatile std::sig_atomic_t& interrupted_;
  const std::chrono::steady_clock::time_point start_;
};

// The capture file, opened afresh for each pass.
class FileSource final : public DatagramSource {
 public:
  FileSource(std::string path, std::uint16_t port) : path_(std::move(path)), port_(port) {}
  // Must succeed before the first Next, because reader_ is null until then. A new reader for each
  // pass carries no position or state over from the last one.
  bool Rewind(std::string& error) override {
    reader_ = std::make_unique<CaptureReader>();
    return reader_->Open(path_, port_, error);
  }
  bool Next(Datagram& out, std::string& error) override { return reader_->Next(out, error); }

 private:
  const std::string path_;
  const std::uint16_t port_;
  std::unique_ptr<CaptureReader> reader_;
};

}  // namespace

std::string DescribeOtherTraffic(const ReadSummary& summary) {
  std::string text;
  if (!summary.otherPorts.empty()) {
    // The ports with the most datagrams first: the stream is the steady one.
    std::vector<std::pair<std::uint16_t, std::int64_t>> ports(summary.otherPorts.begin(), summary.otherPorts.end());
    // Stable, so ports with equal counts keep the order they have in the summary. Counts of 12 for
    // port 9000 and 2 for port 5353 give "port 9000 (12), port 5353 (2)"; a fifth port would only
    // show as ", ...".
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    text = "UDP datagrams to ";
    const std::size_t shown = std::min<std::size_t>(ports.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) {
      text += (i > 0 ? ", " : "") + std::string("port ") + std::to_string(ports[i].first) + " (" +
              std::to_string(ports[i].second) + ")";
    }
    if (ports.size() > shown) text += ", ...";
    text += "; choose one with --port";
  }
  // Each later part puts "; " in front only when text is already there, so the result never starts
  // with a separator, whichever parts are present.
  if (summary.truncated > 0) {
    text += std::string(text.empty() ? "" : "; ") + Plural(summary.truncated, "packet", "packets") +
            " cut short by the capture's snap length (capture with tcpdump -s 0)";
  }
  if (summary.incompleteFragments > 0) {
    text += std::string(text.empty() ? "" : "; ") + Plural(summary.incompleteFragments, "datagram", "datagrams") +
            " whose IP fragments did not all arrive";
  }
  return text;
}

std::string StoppedBy(int signal) {
  // Every value other than SIGTERM reads as Ctrl-C, so call this only once a signal has been seen.
  if (signal == SIGTERM) return "stopped by SIGTERM";
  return "stopped by Ctrl-C";
}

int RunCapture(const CaptureRun& run, const volatile std::sig_atomic_t& interrupted) {
  std::uint32_t address = htonl(INADDR_ANY);
  if (run.host != "0.0.0.0" && !Resolve(run.host, address)) return kExitFailed;
  platform::ArrivalSocket socket;
  if (!socket.Open(address, static_cast<std::uint16_t>(run.port))) {
    std::fprintf(stderr, "%s: %s%s\n", kProgram, socket.ErrorText().c_str(),
                 socket.AddressInUse() ? "; something else holds the port (handcast-host, or Motive with the "
                                         "plug-in): capture where no host listens, or on a second stream "
                                         "target"
                                       : "");
    return kExitFailed;
  }
  // Asks the socket for its port instead of using run.port, which may be 0 when the system
  // chooses.
  const std::string listening = Endpoint(address, socket.Port());

  // Opened only after the bind succeeded, so a port that is taken ends the run before the output
  // file is touched.
  CaptureWriter writer;
  std::string error;
  if (!writer.Open(run.path, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  // With 500 datagrams and 2.5 seconds given, this becomes "; stops after 500 datagrams or 2.5 s".
  std::string until = "; Ctrl-C stops";
  if (run.duration || run.datagrams) {
    until = "; stops after ";
    if (run.datagrams) until += Plural(*run.datagrams, "datagram", "datagrams");
    if (run.duration && run.datagrams) until += " or ";
    if (run.duration) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g s", *run.duration);
      until += seconds;
    }
  }
  std::printf("%s: capturing datagrams on %s into \"%s\"%s\n", kProgram, listening.c_str(), run.path.c_str(),
              until.c_str());
  // Stdout is usually fully buffered when piped, so without the flush a caller waiting for this
  // line would not see it until much later.
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end =
      run.duration ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*run.duration))
                   : Clock::time_point::max();
  std::vector<char> data(kReceiveBuffer);
  std::int64_t count = 0, bytes = 0, cut = 0;
  // Distinct address and port pairs, so one machine sending from two ports counts as two senders.
  // The set orders them by value, not by arrival.
  std::set<std::pair<std::uint32_t, std::uint16_t>> senders;
  bool failed = false;
  // Takes one datagram off the socket into the file, waiting at most
  // `waitMs`; false when none came.
  const auto receiveOne = [&](int waitMs) {
    platform::ArrivalSocket::Arrival arrival;
    const int received = socket.Receive(data.data(), data.size(), waitMs, arrival);
    // A failed read is an ICMP error queued on the socket, or EINTR.
    if (received < 0) return true;
    if (received == 0) return false;
    // The buffer is one byte larger than the largest payload, so a length that fills it cannot be
    // a whole datagram. It is counted and reported, but still returns true because something did
    // arrive.
    if (arrival.tooLong || arrival.length >= kReceiveBuffer) {
      ++cut;
      return true;
    }
    Datagram datagram;
    datagram.nanoseconds = arrival.nanoseconds;
    datagram.source = arrival.source;
    datagram.sourcePort = arrival.sourcePort;
    datagram.destination = arrival.destination;
    datagram.destinationPort = socket.Port();
    datagram.payload.assign(data.data(), arrival.length);
    // A write failure ends both receive loops through `failed`. The totals below change only after
    // a successful write, so the summary describes what was written.
    if (!writer.Write(datagram, error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      failed = true;
      return false;
    }
    ++count;
    bytes += static_cast<std::int64_t>(arrival.length);
    senders.emplace(datagram.source, datagram.sourcePort);
    return true;
  };
  const std::int64_t limit = run.datagrams.value_or(INT64_MAX);
  // The result of receiveOne is ignored here: false means either a quiet interval, which is no
  // reason to stop, or a write error, which `failed` catches.
  while (!interrupted && !failed && count < limit) {
    const auto now = Clock::now();
    if (now >= end) break;
    // Nothing within 100 ms: time to look at the clock and Ctrl-C.
    const auto wait = std::min<Clock::duration>(end - now, std::chrono::milliseconds(100));
    // Rounded up, because a remainder of 0.4 ms cut to 0 would make the loop spin without waiting
    // until the end; it waits 1 ms instead.
    receiveOne(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
  // What had arrived when Ctrl-C came is part of the capture.
  if (interrupted) {
    // A wait of 0 takes only what is already queued and stops at the first empty read. The
    // datagram limit still holds here.
    while (!failed && count < limit && receiveOne(0)) {
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  socket.Close();
  // Close runs even after a failed write, since it is the left operand; `failed` only keeps a
  // second error message from being printed.
  if (!writer.Close(error) && !failed) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    failed = true;
  }

  std::string from;
  std::size_t shown = 0;
  for (const auto& [sender, port] : senders) {
    // Three senders are named; a fourth turns into ", ..." and ends the list.
    if (shown++ == 3) {
      from += ", ...";
      break;
    }
    from += (from.empty() ? " from " : ", ") + Endpoint(sender, port);
  }
  std::string notes;
  if (count == 0) notes += "; nothing arrived on " + listening;
  if (cut > 0) notes += "; " + Plural(cut, "datagram", "datagrams") + " too long, not kept";
  if (interrupted) notes += "; " + StoppedBy(interrupted);
  std::printf("%s: captured %s (%lld bytes)%s into \"%s\" in %.3f s%s\n", kProgram,
              Plural(count, "datagram", "datagrams").c_str(), static_cast<long long>(bytes), from.c_str(),
              run.path.c_str(), elapsed, notes.c_str());
  // Datagrams that were too long, or a capture with nothing in it, do not make the run fail; only
  // a write or close error does.
  return failed ? kExitFailed : 0;
}

int RunCaptureReplay(const CaptureReplayRun& run, const volatile std::sig_atomic_t& interrupted) {
  std::uint32_t address = 0;
  if (!Resolve(run.host, address)) return kExitFailed;
  const std::string destination = Endpoint(address, run.port);
  platform::UdpSender socket;
  platform::UdpSender::Options socketOptions;
  // Lets --to name a broadcast address, as a studio network may use.
  socketOptions.broadcast = true;
  if (!socket.Open(address, run.port, socketOptions)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, socket.ErrorText().c_str());
    return kExitFailed;
  }

  // The capture's own length in seconds, not divided by the speed: 2,500,000,000 ns prints as
  // 2.500 s even at 2 x speed.
  const double span = static_cast<double>(run.timing.latestNs - run.timing.firstNs) / 1e9;
  char speed[32];
  std::snprintf(speed, sizeof speed, "%g", run.speed);
  std::string plan = "the " + Plural(run.timing.datagrams, "datagram", "datagrams") + " to port " +
                     std::to_string(run.capturePort) + " of \"" + run.path + "\"";
  char timing[96];
  std::snprintf(timing, sizeof timing, " (%.3f s) with their own timing", span);
  plan += timing;
  if (run.speed != 1) plan += std::string(" at ") + speed + " x speed";
  if (run.loop) plan += " in a loop";
  std::printf("%s: sending %s to %s%s\n", kProgram, plan.c_str(), destination.c_str(),
              run.loop && !run.frames && !run.duration ? "; Ctrl-C stops" : "");
  std::fflush(stdout);

  ReplayPlan replay;
  replay.speed = run.speed;
  replay.loop = run.loop;
  // Without --frames the plan keeps its own default for maxDatagrams.
  if (run.frames) replay.maxDatagrams = *run.frames;
  replay.duration = run.duration;
  std::int64_t bytes = 0;
  bool reported = false;
  SteadyPacer pacer(interrupted);
  FileSource source(run.path, run.capturePort);
  // The callback's false marks a datagram as not sent without ending the run itself. `bytes` grows
  // only on success, and `reported` limits the error output to the first failure.
  const ReplayResult result = PlayCapture(source, run.timing, replay, pacer, [&](const std::string& payload) {
    if (!socket.Send(payload)) {
      if (!reported) {
        reported = true;
        std::fprintf(stderr, "%s: sending to %s failed: %s; further failures are only counted\n", kProgram,
                     destination.c_str(), socket.ErrorText().c_str());
      }
      return false;
    }
    bytes += static_cast<std::int64_t>(payload.size());
    return true;
  });
  const double elapsed = pacer.Now();
  socket.Close();

  if (!result.error.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, result.error.c_str());
  std::string notes;
  if (result.failed > 0) notes += "; " + std::to_string(result.failed) + " failed to send";
  // The flag holds the signal's number, so it can be turned into words directly.
  if (result.stopped) notes += "; " + StoppedBy(interrupted);
  std::printf(
      "%s: sent %s (%lld bytes) to %s in %.3f s, at most %.2f ms behind the "
      "capture's timing%s\n",
      kProgram, Plural(result.sent, "datagram", "datagrams").c_str(), static_cast<long long>(bytes),
      destination.c_str(), elapsed, result.worstLateness * 1e3, notes.c_str());
  // A stop by signal alone still returns 0; a failed send or a replay error does not.
  return result.failed > 0 || !result.error.empty() ? kExitFailed : 0;
}

}  // namespace handcast::capture
