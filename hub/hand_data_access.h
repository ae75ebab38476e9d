// How capturing devices read the hub's hand data table without owning the hub.
//
// The hub registers its `connected` flag, its mutex and its table here while
// it lives (GloveHub construction to teardown); each device's collection loop
// reads through CopyRegisteredHandData, and a few times a second looks at
// when the stream last brought its id data (ObserveRegisteredStream), for
// its stream status. Registration and the readers share a
// process-wide gate: Unregister waits until no reader is inside, so a loop
// that still runs while the hub is torn down never touches the hub's mutex or
// table after they are gone (it finds nothing registered and skips).
//
// Thread contract: CopyRegisteredHandData may be called from any thread; it
// holds the gate (shared) and the hub mutex only for one lookup and one copy.
// Register/Unregister run on the host's thread that builds or tears down the
// hub, and never while the caller holds the hub mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "hub/hand_timeline.h"
#include "pose/hand_data.h"

using HandDataTable = std::unordered_map<std::uint64_t, HandData>;
// Per device id: when the stream last brought it hand data (on StreamClock),
// and how many times it has.
// `timeline` places its hands on the stream's timeline, for devices that
// interpolate between frames.
struct StreamArrivals {
  std::chrono::nanoseconds last{0};
  std::uint64_t count = 0;
  HandTimeline timeline;
};
using StreamTimeTable = std::unordered_map<std::uint64_t, StreamArrivals>;

// How the followed sender's stream arrives (hub/stream_quality.h), for
// every device alike: the stream is one.
struct StreamFigures {
  bool known = false;           // loss and jitter mean something ("n/a" otherwise)
  double lossPercent = 0;       // over the last 5 s
  double jitterMs = 0;          // RFC 3550's interarrival jitter
  std::uint64_t reordered = 0;  // frames dropped as older than the last applied, since load
  std::uint64_t ignored = 0;    // datagrams of other senders, since load
};

// Whether the hub can hear the stream: opening (its first attempts are under
// way), open, or unavailable (the attempts gave up, or the receive loop
// failed and listening again has not worked yet).
enum class StreamPort : int { kOpening = 0, kOpen = 1, kUnavailable = 2 };

struct HandDataRegistration {
  const std::atomic<bool>* connected = nullptr;  // the hub streams only while true
  std::recursive_mutex* mutex = nullptr;         // guards *table and *streamTimes
  const HandDataTable* table = nullptr;
  const StreamTimeTable* streamTimes = nullptr;  // null: no stream status
  const std::atomic<int>* port = nullptr;        // a StreamPort; null: opening
  // When a frame without actors last arrived (StreamClock nanoseconds), or
  // -1 when none has; null: never.
  const std::atomic<std::int64_t>* lastFrameWithoutActors = nullptr;
  const StreamFigures* figures = nullptr;  // guarded by *mutex; null: none
};

// What a device can know of its stream at one moment.
struct StreamObservation {
  bool hub = false;  // a hub is registered
  StreamPort port = StreamPort::kOpening;
  bool seen = false;                     // the stream has brought this id data at least once
  std::chrono::nanoseconds lastData{0};  // on StreamClock; when `seen`
  std::uint64_t arrivals = 0;            // hands the stream brought this id
  // Frames without actors have arrived: the stream runs, but brings no
  // hands for any device.
  bool framesWithoutActors = false;
  std::chrono::nanoseconds lastFrameWithoutActors{0};  // on StreamClock; when framesWithoutActors
  StreamFigures figures;                               // the stream's, whether or not this id was seen
};

// The clock stream times are taken on: the steady clock's time since its
// epoch, as the collection loop's default clock counts it.
std::chrono::nanoseconds StreamClock();

// Makes `registration` the one the readers see. The pointed-to objects must
// stay alive until UnregisterHandData returns.
void RegisterHandData(const HandDataRegistration& registration);

// Clears the registration, after waiting for readers that are inside.
void UnregisterHandData();

// Copies the entry for `deviceId`. False (and `out` untouched) when nothing is
// registered, the registered hub is not connected, or the table has no entry.
bool CopyRegisteredHandData(std::uint64_t deviceId, HandData& out);

// The entry for `deviceId` as CopyRegisteredHandData copies it, and its
// timeline (a default one when the hub keeps none), under one lock, so that
// the two belong to the same frame.
bool CopyRegisteredHandSample(std::uint64_t deviceId, HandData& out, HandTimeline& timeline);

// Where the registered hub's stream stands for `deviceId`. Holds the gate
// and the hub mutex for one lookup; any thread.
StreamObservation ObserveRegisteredStream(std::uint64_t deviceId);

// Whether a hub is registered and connected right now (no lock on the
// table). The tests read registration through it.
bool RegisteredHubConnected();
