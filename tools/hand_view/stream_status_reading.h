// What a device's "Stream Status" property says, as handcast-host reads it:
// the plug-in writes a state word, the milliseconds since the stream last
// brought the device data ("none" when never), the stream's frames per
// second, then ": " and a sentence for people, e.g.
//   "receiving 16 59.8: receiving stream data, 59.8 frames/s",
// and, from plug-ins that measure the stream, four more fields before the
// colon: loss in per cent and jitter in ms over the last 5 s ("n/a" when not
// known), frames dropped as reordered and datagrams of other senders ignored:
//   "receiving 16 59.8 0.4 1.2 3 0: receiving stream data, ...".
// The host simulator learns the stream's state only from this property, as
// the host's own properties pane would; a plug-in without it, or with a
// value in another form, has no stream status.
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace handcast::desk {

constexpr const char* kStreamStatusProperty = "Stream Status";

enum class StreamState { kUnknown, kListening, kReceiving, kNoData, kPortUnavailable, kNoActors };

struct StreamStatusReading {
  StreamState state = StreamState::kUnknown;
  long long ageMs = -1;  // -1: never had stream data
  double framesPerSecond = 0;
  bool measured = false;    // the four figures below were given
  double lossPercent = -1;  // -1: "n/a"
  double jitterMs = -1;     // -1: "n/a"
  long long reordered = 0;
  long long ignored = 0;
  std::string sentence;  // the part after ": " (the whole text when unknown)
};

// False, with `reading` the unknown state and the text as its sentence,
// when `text` is not in the form above.
bool ParseStreamStatus(const std::string& text, StreamStatusReading& reading);

// The state word as the page and the joints JSON carry it: "listening",
// "receiving", "no-data", "port-unavailable", "no-actors" (frames arrive,
// but without actors) or "unknown".
const char* StreamStateWord(StreamState state);

}  // namespace handcast::desk
