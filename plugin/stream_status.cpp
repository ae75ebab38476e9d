// FIXED: design. The tests pin the "Stream Status" texts written here word for
// word; change one with its test and a noted reason.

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
  status.figures = observation.figures;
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

// A non-negative value in tenths, rounded; 0 for anything else.
std::int64_t Rounded(double tenths) {
  const double rounded = std::floor(tenths + 0.5);
  return rounded > 0 && rounded < 1e12 ? static_cast<std::int64_t>(rounded) : 0;
}

// "2.3 s" below a minute, then whole seconds: the value changes no faster
// than the property is written, and a long silence reads plainly.
std::string Seconds(std::int64_t ms) {
  if (ms < 60000) return Tenths(ms / 100) + " s";
  return std::to_string(ms / 1000) + " s";
}

}  // namespace

std::string StreamStatusText(const StreamStatus& status) {
  const std::string age = status.ageMs < 0 ? "none" : std::to_string(status.ageMs);
  const StreamFigures& figures = status.figures;
  const bool known = figures.known && status.state == StreamState::kReceiving;
  const std::string loss = known ? Tenths(Rounded(figures.lossPercent * 10)) : "n/a";
  const std::string jitter = known ? Tenths(Rounded(figures.jitterMs * 10)) : "n/a";
  const std::string counts = " " + loss + " " + jitter + " " + std::to_string(figures.reordered) + " " +
                             std::to_string(figures.ignored) + ": ";
  switch (status.state) {
    case StreamState::kReceiving: {
      const std::string rate = Tenths(Rounded(status.framesPerSecond * 10));
      std::string text = "receiving " + age + " " + rate + counts + "receiving stream data, " + rate + " frames/s";
      if (known) text += ", loss " + loss + "%, jitter " + jitter + " ms";
      return text;
    }
    case StreamState::kNoData:
      return "no-data " + age + " 0" + counts + "no stream data for " + Seconds(status.ageMs);
    case StreamState::kPortUnavailable:
      return "port-unavailable " + age + " 0" + counts + "UDP port 14043 could not be opened" +
             (status.ageMs < 0 ? "" : "; last stream data " + Seconds(status.ageMs) + " ago");
    case StreamState::kNoActors:
      return "no-actors " + age + " 0" + counts +
             "stream frames arrive without actors; in Rokoko Studio, add an actor and assign the gloves to it";
    case StreamState::kListening:
      break;
  }
  return "listening " + age + " 0" + counts + "listening on UDP port 14043, no stream data yet";
}

}  // namespace VaviVaduzPluginDevices
