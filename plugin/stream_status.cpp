#include "plugin/stream_status.h"

#include <cstdio>

namespace VaviVaduzPluginDevices {

StreamStatus JudgeStream(const StreamObservation& observation, std::chrono::nanoseconds now) {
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
    case StreamState::kReceiving:
      return "receiving " + age + ": receiving stream data";
    case StreamState::kNoData:
      return "no-data " + age + ": no stream data for " + Seconds(status.ageMs);
    case StreamState::kPortUnavailable:
      return "port-unavailable " + age + ": UDP port 14043 could not be opened" +
             (status.ageMs < 0 ? "" : "; last stream data " + Seconds(status.ageMs) + " ago");
    case StreamState::kListening:
      break;
  }
  return "listening " + age + ": listening on UDP port 14043, no stream data yet";
}

}  // namespace VaviVaduzPluginDevices
