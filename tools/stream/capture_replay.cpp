#include "tools/stream/capture_replay.h"

#include <algorithm>

namespace handcast::capture {

namespace {

// A send this late means the process was not running (suspended, or the
// machine asleep): the schedule starts afresh from there.
constexpr double kStallSeconds = 1.0;

}  // namespace

std::vector<double> ReplayOffsets(const std::vector<Datagram>& datagrams, double speed) {
  std::vector<double> offsets;
  offsets.reserve(datagrams.size());
  if (datagrams.empty()) return offsets;
  const std::int64_t first = datagrams.front().nanoseconds;
  double previous = 0;
  for (const Datagram& datagram : datagrams) {
    const double offset = static_cast<double>(datagram.nanoseconds - first) / 1e9 / speed;
    previous = std::max(previous, offset);
    offsets.push_back(previous);
  }
  return offsets;
}

void AddToTiming(CaptureTiming& timing, const Datagram& datagram) {
  if (timing.datagrams++ == 0) {
    timing.firstNs = timing.latestNs = datagram.nanoseconds;
  } else {
    timing.latestNs = std::max(timing.latestNs, datagram.nanoseconds);
  }
}

namespace {

class MemorySource final : public DatagramSource {
 public:
  explicit MemorySource(const std::vector<Datagram>& datagrams) : datagrams_(datagrams) {}
  bool Rewind(std::string&) override {
    next_ = 0;
    return true;
  }
  bool Next(Datagram& out, std::string&) override {
    if (next_ == datagrams_.size()) return false;
    out = datagrams_[next_++];
    return true;
  }

 private:
  const std::vector<Datagram>& datagrams_;
  std::size_t next_ = 0;
};

}  // namespace

ReplayResult PlayCapture(const std::vector<Datagram>& datagrams, const ReplayPlan& plan, Pacer& pacer,
                         const std::function<bool(const std::string&)>& send) {
  CaptureTiming timing;
  for (const Datagram& datagram : datagrams) AddToTiming(timing, datagram);
  MemorySource source(datagrams);
  return PlayCapture(source, timing, plan, pacer, send);
}

ReplayResult PlayCapture(DatagramSource& source, const CaptureTiming& timing, const ReplayPlan& plan, Pacer& pacer,
                         const std::function<bool(const std::string&)>& send) {
  ReplayResult result;
  if (timing.datagrams == 0) return result;
  // One pass of a loop lasts the capture plus one mean interval between its
  // datagrams; a capture of one datagram (or of datagrams that all bear
  // the same time) repeats at 60/s, the stream's usual rate.
  const double span =
      static_cast<double>(std::max<std::int64_t>(timing.latestNs - timing.firstNs, 0)) / 1e9 / plan.speed;
  double gap = timing.datagrams > 1 ? span / static_cast<double>(timing.datagrams - 1) : 0;
  if (gap <= 0) gap = 1.0 / 60 / plan.speed;
  const double pass = span + gap;

  double shift = 0;  // what stalls have moved the schedule by
  std::int64_t attempted = 0;
  Datagram datagram;
  for (std::int64_t round = 0;; ++round) {
    if (!source.Rewind(result.error)) return result;
    // A capture whose clock stepped back (or records out of time order)
    // keeps its order: such a datagram is due with the one before it.
    double previous = 0;
    bool any = false;
    while (source.Next(datagram, result.error)) {
      any = true;
      if (attempted >= plan.maxDatagrams) return result;
      previous = std::max(previous, static_cast<double>(datagram.nanoseconds - timing.firstNs) / 1e9 / plan.speed);
      const double due = static_cast<double>(round) * pass + previous + shift;
      if (plan.duration && due >= *plan.duration) return result;
      if (!pacer.SleepUntil(due)) {
        result.stopped = true;
        return result;
      }
      const double late = pacer.Now() - due;
      if (late > kStallSeconds) shift += late;
      result.worstLateness = std::max(result.worstLateness, late > kStallSeconds ? 0 : late);
      ++attempted;
      if (send(datagram.payload)) {
        ++result.sent;
      } else {
        ++result.failed;
      }
    }
    // A pass that read nothing would loop without end.
    if (!result.error.empty() || !plan.loop || !any) return result;
  }
}

}  // namespace handcast::capture
