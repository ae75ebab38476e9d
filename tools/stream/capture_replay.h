// Replaying a capture with its own timing: each datagram is due at its
// arrival time's offset from the first datagram's, divided by the speed, on
// the replay's clock. The clock and the sleeps come through a Pacer, so that
// tests check the schedule itself and no test has to time anything.
//
// Thread contract: one thread; PlayCapture calls the pacer and `send` on it.
#ifndef HANDCAST_TOOLS_STREAM_CAPTURE_REPLAY_H_
#define HANDCAST_TOOLS_STREAM_CAPTURE_REPLAY_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tools/stream/capture_file.h"

namespace handcast::capture {

// The replay's clock, in seconds since the replay started.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual double Now() = 0;
  // Returns at `seconds` or later; false when the replay is to stop (Ctrl-C).
  virtual bool SleepUntil(double seconds) = 0;
};

struct ReplayPlan {
  double speed = 1;  // 2 plays twice as fast
  bool loop = false;
  std::int64_t maxDatagrams = std::numeric_limits<std::int64_t>::max();
  std::optional<double> duration;  // seconds of replay, not of the capture
};

struct ReplayResult {
  std::int64_t sent = 0;     // datagrams that `send` took
  std::int64_t failed = 0;   // datagrams that `send` refused
  double worstLateness = 0;  // seconds, the most a send came after its time
  bool stopped = false;      // the pacer said stop
  std::string error;         // the source's, when it could not be read on
};

// The datagrams of a capture, one pass at a time, each read when it is due:
// a capture file is never held whole.
class DatagramSource {
 public:
  virtual ~DatagramSource() = default;
  // Starts a pass at the first datagram; false, with `error` set, when the
  // capture cannot be read again.
  virtual bool Rewind(std::string& error) = 0;
  // The pass's next datagram; false at its end, or with `error` set when the
  // rest cannot be read.
  virtual bool Next(Datagram& out, std::string& error) = 0;
};

// What the schedule needs of the whole capture before it starts, from a
// first pass over it.
struct CaptureTiming {
  std::int64_t datagrams = 0;
  std::int64_t firstNs = 0;
  std::int64_t latestNs = 0;  // the latest arrival time of any datagram
};

// Takes the datagrams of a first pass, in order.
void AddToTiming(CaptureTiming& timing, const Datagram& datagram);

// The offset of each datagram from the replay's start, in seconds, at
// `speed`. A capture whose clock stepped back (or records out of time
// order) keeps its order: such a datagram is due with the one before it.
std::vector<double> ReplayOffsets(const std::vector<Datagram>& datagrams, double speed);

// Sends `datagrams` in order through `send` (false: that one failed), each at
// its offset. With `loop`, the capture starts again one mean datagram
// interval after its last datagram. A send that comes more than a second late
// (a suspended process) moves the rest of the schedule by as much, rather
// than sending what was missed in one burst.
ReplayResult PlayCapture(DatagramSource& source, const CaptureTiming& timing, const ReplayPlan& plan, Pacer& pacer,
                         const std::function<bool(const std::string&)>& send);
// The same on datagrams in memory.
ReplayResult PlayCapture(const std::vector<Datagram>& datagrams, const ReplayPlan& plan, Pacer& pacer,
                         const std::function<bool(const std::string&)>& send);

}  // namespace handcast::capture

#endif  // HANDCAST_TOOLS_STREAM_CAPTURE_REPLAY_H_
