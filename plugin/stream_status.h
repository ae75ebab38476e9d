// A glove device's stream status: whether the live stream still brings its
// hand data, shown in the read-only device property "Stream Status" (group
// "Stream"), so that the host's properties pane, and any tool that loads the
// plug-in, can tell a device streaming fresh data from one that only repeats
// its last values because the stream stopped.
//
// The property's value is one line that a program can split and a person can
// read: a state word, the milliseconds since the stream last brought the
// device data ("none" when it never has), the stream's frames per second
// for this device over about the last second, then the stream's loss in per
// cent and jitter in milliseconds over the last 5 s ("n/a" when the
// timestamps do not run with arrival time), the frames dropped as reordered
// and the datagrams of other senders ignored since load, separated by
// spaces; then a colon and a sentence:
//   "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"
//   "receiving 16 59.8 0.0 1.2 0 0: receiving stream data, 59.8 frames/s, loss 0.0%, jitter 1.2 ms"
//   "no-data 2350 0 n/a n/a 3 0: no stream data for 2.3 s"
//   "port-unavailable none 0 n/a n/a 0 0: UDP port 14043 could not be opened"
//   "no-actors none 0 n/a n/a 0 0: stream frames arrive without actors; ..."
// The last is the commonest set-up fault once datagrams arrive: Studio
// streams, but no actor in its scene, so no device gets hands. Programs
// written for the first three fields read them as before. The whole value
// stays under 255 characters.
// The collection loop looks at the stream at most every kStreamStatusInterval
// and writes the property only when its text changes, so at most four
// times a second; the per-frame work of the loop is unchanged.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "hub/hand_data_access.h"

namespace VaviVaduzPluginDevices {

// FIXED: host. Motive shows these names and keeps them in its profiles.
constexpr const char* kStreamGroup = "Stream";
constexpr const char* kStreamStatusPropName = "Stream Status";

// Data older than this counts as the stream having stopped: Studio sends 30
// or 60 frames a second, so this is many frames missed in a row, and with
// the look every kStreamStatusInterval the property says so within 0.75 s.
constexpr std::chrono::milliseconds kStreamQuietAfter{500};
constexpr std::chrono::milliseconds kStreamStatusInterval{250};

enum class StreamState { kListening, kReceiving, kNoData, kPortUnavailable, kNoActors };

struct StreamStatus {
  StreamState state = StreamState::kListening;
  std::int64_t ageMs = -1;     // -1: the stream never brought this device data
  double framesPerSecond = 0;  // while receiving; 0 otherwise
  StreamFigures figures;       // the stream's, as the hub last measured them
};

// The stream's rate for one device from the hub's arrival counts at the
// loop's looks: over the looks of about the last second.
class StreamRate {
 public:
  // Notes the count at `now`; returns frames per second since the oldest
  // look kept (0 until there are two).
  double Note(std::chrono::nanoseconds now, std::uint64_t arrivals);

 private:
  static constexpr int kLooks = 5;  // 1 s of looks every kStreamStatusInterval
  std::chrono::nanoseconds times[kLooks] = {};
  std::uint64_t counts[kLooks] = {};
  int kept = 0;
  int next = 0;
};

// The status at `now` (on StreamClock) from what the hub reports and the
// stream's rate. A port that cannot be opened outweighs the age of old data;
// a time ahead of `now` counts as just arrived. A device without fresh data
// while frames without actors keep arriving is in kNoActors.
StreamStatus JudgeStream(const StreamObservation& observation, std::chrono::nanoseconds now, double framesPerSecond);

// The property's value for `status` (the format at the top of this file).
std::string StreamStatusText(const StreamStatus& status);

}  // namespace VaviVaduzPluginDevices
