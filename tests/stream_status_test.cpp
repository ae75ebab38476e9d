// The stream status rules of a glove device: which state the hub's report
// gives at a moment, and the property text a program splits and a person
// reads.
#include "plugin/stream_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace VaviVaduzPluginDevices {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kNow = std::chrono::seconds(100);

StreamObservation Seen(nanoseconds ago, StreamPort port = StreamPort::kOpen) {
  StreamObservation observation;
  observation.hub = true;
  observation.port = port;
  observation.seen = true;
  observation.lastData = kNow - ago;
  return observation;
}

StreamObservation Never(StreamPort port) {
  StreamObservation observation;
  observation.hub = true;
  observation.port = port;
  return observation;
}

TEST(StreamStatus, StateAndTextFollowTheAgeOfTheLastDataAndThePort) {
  const struct Case {
    const char* what;
    StreamObservation observation;
    const char* text;
  } cases[] = {
      {"nothing yet, port opening", Never(StreamPort::kOpening),
       "listening none: listening on UDP port 14043, no stream data yet"},
      {"nothing yet, port open", Never(StreamPort::kOpen),
       "listening none: listening on UDP port 14043, no stream data yet"},
      {"fresh data", Seen(milliseconds(16)), "receiving 16: receiving stream data"},
      {"sub-millisecond age", Seen(nanoseconds(999999)), "receiving 0: receiving stream data"},
      {"just under the quiet limit", Seen(milliseconds(499)), "receiving 499: receiving stream data"},
      {"at the quiet limit", Seen(milliseconds(500)), "no-data 500: no stream data for 0.5 s"},
      {"seconds of silence, cut not rounded", Seen(milliseconds(2399)), "no-data 2399: no stream data for 2.3 s"},
      {"over a minute", Seen(milliseconds(125900)), "no-data 125900: no stream data for 125 s"},
      {"data stamped after now", Seen(-milliseconds(5)), "receiving 0: receiving stream data"},
      {"port lost after data", Seen(milliseconds(2300), StreamPort::kUnavailable),
       "port-unavailable 2300: UDP port 14043 could not be opened; last stream data 2.3 s ago"},
      {"port lost just after data", Seen(milliseconds(20), StreamPort::kUnavailable),
       "port-unavailable 20: UDP port 14043 could not be opened; last stream data 0.0 s ago"},
      {"port never opened", Never(StreamPort::kUnavailable),
       "port-unavailable none: UDP port 14043 could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StreamStatusText(JudgeStream(c.observation, kNow)), c.text);
  }
}

}  // namespace
}  // namespace VaviVaduzPluginDevices
