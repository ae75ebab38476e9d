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

ReplayResult PlayCapture(const std::vector<Datagram>& datagrams, const ReplayPlan& plan, Pacer& pacer,
                         const std::function<bool(const std::string&)>& send) {
  ReplayResult result;
  if (datagrams.empty()) return result;
  const std::vector<double> offsets = ReplayOffsets(datagrams, plan.speed);
  // One pass of a loop lasts the capture plus one mean interval between its
  // datagrams; a capture of one datagram (or of datagrams that all bear
  // the same time) repeats at 60/s, the stream's usual rate.
  const double span = offsets.back();
  double gap = datagrams.size() > 1 ? span / static_cast<double>(datagrams.size() - 1) : 0;
  if (gap <= 0) gap = 1.0 / 60 / plan.speed;
  const double pass = span + gap;

  double shift = 0;  // what stalls have moved the schedule by
  std::int64_t attempted = 0;
  for (std::int64_t round = 0;; ++round) {
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      if (attempted >= plan.maxDatagrams) return result;
      const double due = static_cast<double>(round) * pass + offsets[i] + shift;
      if (plan.duration && due >= *plan.duration) return result;
      if (!pacer.SleepUntil(due)) {
        result.stopped = true;
        return result;
      }
      const double late = pacer.Now() - due;
      if (late > kStallSeconds) shift += late;
      result.worstLateness = std::max(result.worstLateness, late > kStallSeconds ? 0 : late);
      ++attempted;
      if (send(datagrams[i].payload)) {
        ++result.sent;
      } else {
        ++result.failed;
      }
    }
    if (!plan.loop) return result;
  }
}

}  // namespace handcast::capture
