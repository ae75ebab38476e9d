#include "plugin/stream_status.h"

#include <cmath>

namespace VaviVaduzPluginDevices {

double StreamRate::Note(std::chrono::nanoseconds now, std::uint64_t arrivals) {
  const int oldest = kept < kLooks ? 0 : next;
  double rate = 0;
  if (kept > 0 && now > times[oldest] && arrivals >= counts[oldest]) {
    rate = static_cast<double>(arrivals - counts[oldest]) / std::chrono::duration<double>(now - times[oldest]).count();
  }
  times[next] = now;
  counts[next] = arrivals;
  next = (next + 1) % kLooks;
  if (kept < kLooks) ++kept;
  return rate;
}

StreamStatus JudgeStream(const StreamObservation& observation, std::chrono::nanoseconds now, double framesPerSecond) {
  StreamStatus status;
  if (observation.seen) {
    const std::chrono::nanoseconds age =
        now > observation.lastData ? now - observation.lastData : std::chrono::nanoseconds(0);
    status.ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
  }
  if (observation.port == StreamPort::kUnavailable) {
    status.state = StreamState::kPortUnavailable;
  } else if (observation.seen && status.ageMs < kStreamQuietAfter.count()) {
    status.state = StreamState::kReceiving;
    status.framesPerSecond = framesPerSecond;
  } else if (observation.framesWithoutActors && now - observation.lastFrameWithoutActors < kStreamQuietAfter) {
    status.state = StreamState::kNoActors;
  } else if (!observation.seen) {
    status.state = StreamState::kListening;
  } else {
    status.state = StreamState::kNoData;
  }
  return status;
}

namespace {

// "59.8" for a count of tenths. Written by hand: the host may have set a C
// locale whose decimal point is a comma, and the value is read by programs.
std::string Tenths(std::int64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// "2.3 s" below a minute, then whole seconds: the value changes no faster
// than the property is written, and a long silence reads plainly.
std::string Seconds(std::int64_t ms) {
  if (ms < 60000) return Tenths(ms / 100) + " s";
  return std::to_string(ms / 1000) + " s";
}

}  // namespace

std::string StreamStatusText(const StreamStatus& status) {
  const std::string age = status.ageMs < 0 ? "none" : std::to_string(status.ageMs);
  switch (status.state) {
    case StreamState::kReceiving: {
      const double tenths = std::floor(status.framesPerSecond * 10 + 0.5);
      const std::string rate = Tenths(tenths > 0 && tenths < 1e12 ? static_cast<std::int64_t>(tenths) : 0);
      return "receiving " + age + " " + rate + ": receiving stream data, " + rate + " frames/s";
    }
    case StreamState::kNoData:
      return "no-data " + age + " 0: no stream data for " + Seconds(status.ageMs);
    case StreamState::kPortUnavailable:
      return "port-unavailable " + age + " 0: UDP port 14043 could not be opened" +
             (status.ageMs < 0 ? "" : "; last stream data " + Seconds(status.ageMs) + " ago");
    case StreamState::kNoActors:
      return "no-actors " + age +
             " 0: stream frames arrive without actors; in Rokoko Studio, add an actor and assign the gloves to it";
    case StreamState::kListening:
      break;
  }
  return "listening " + age + " 0: listening on UDP port 14043, no stream data yet";
}

}  // namespace VaviVaduzPluginDevices
