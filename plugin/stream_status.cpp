#include "plugin/stream_status.h"

#include <cstdio>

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

StreamStatus JudgeStream(const StreamObservation& observation, std::chrono::nanoseconds now,
                         double framesPerSecond) {
  StreamStatus status;
  if (observation.seen) {
    const std::chrono::nanoseconds age = now > observation.lastData ? now - observation.lastData
                                                                   : std::chrono::nanoseconds(0);
    status.ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
  }
  if (observation.port == StreamPort::kUnavailable) {
    status.state = StreamState::kPortUnavailable;
  } else if (!observation.seen) {
    status.state = StreamState::kListening;
  } else if (status.ageMs < kStreamQuietAfter.count()) {
    status.state = StreamState::kReceiving;
    status.framesPerSecond = framesPerSecond;
  } else {
    status.state = StreamState::kNoData;
  }
  return status;
}

namespace {

// "2.3 s" below a minute, then whole seconds: the value changes no faster
// than the property is written, and a long silence reads plainly.
std::string Seconds(std::int64_t ms) {
  char text[32];
  if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms / 100) / 10.0);
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  }
  return text;
}

}  // namespace

std::string StreamStatusText(const StreamStatus& status) {
  const std::string age = status.ageMs < 0 ? "none" : std::to_string(status.ageMs);
  switch (status.state) {
    case StreamState::kReceiving: {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", status.framesPerSecond);
      return "receiving " + age + " " + rate + ": receiving stream data, " + rate + " frames/s";
    }
    case StreamState::kNoData:
      return "no-data " + age + " 0: no stream data for " + Seconds(status.ageMs);
    case StreamState::kPortUnavailable:
      return "port-unavailable " + age + " 0: UDP port 14043 could not be opened" +
             (status.ageMs < 0 ? "" : "; last stream data " + Seconds(status.ageMs) + " ago");
    case StreamState::kListening:
      break;
  }
  return "listening " + age + " 0: listening on UDP port 14043, no stream data yet";
}

}  // namespace VaviVaduzPluginDevices
