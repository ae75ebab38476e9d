// The stream status rules of a glove device: which state the hub's report
// gives at a moment, and the property text a program splits and a person
// reads.
#include "plugin/stream_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace VaviVaduzPluginDevices {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A fixed moment stands in for the clock, so every age is exact and the limits can be tested to
// the millisecond.
constexpr nanoseconds kNow = std::chrono::seconds(100);

// Hands last arrived `ago` before kNow. A negative `ago` gives a stamp later than kNow, which one
// case below uses.
StreamObservation Seen(nanoseconds ago, StreamPort port = StreamPort::kOpen) {
  StreamObservation observation;
  observation.hub = true;
  observation.port = port;
  observation.seen = true;
  observation.lastData = kNow - ago;
  return observation;
}

// `observation` with frames without actors arriving `ago` before kNow.
StreamObservation WithoutActors(StreamObservation observation, nanoseconds ago) {
  // The observation is a copy, and its last hand data is left alone, so this can be laid over both
  // Seen and Never.
  observation.framesWithoutActors = true;
  observation.lastFrameWithoutActors = kNow - ago;
  return observation;
}

// The hub is there and the port has a state, but no data is recorded; the age then reads "none".
StreamObservation Never(StreamPort port) {
  StreamObservation observation;
  observation.hub = true;
  observation.port = port;
  return observation;
}

// The stream's figures go before the colon, after the first three fields;
// loss and jitter only while receiving and when known.
TEST(StreamStatus, FiguresFollowTheFirstThreeFields) {
  StreamObservation observation = Seen(milliseconds(16));
  observation.figures = StreamFigures{true, 4.96, 1.25, 12, 3456};
  // 4.96 is written 5.0 and 1.25 is written 1.3. As 1.25 is exact in binary, this needs halves
  // rounded away from zero; rounding halves to even would give 1.2.
  EXPECT_EQ(StreamStatusText(JudgeStream(observation, kNow, 59.8)),
            "receiving 16 59.8 5.0 1.3 12 3456: receiving stream data, 59.8 frames/s, loss 5.0%, jitter 1.3 ms");
  // Without known figures, loss and jitter turn to "n/a" before the colon and drop out of the
  // sentence, but the two counts stay.
  observation.figures.known = false;
  EXPECT_EQ(StreamStatusText(JudgeStream(observation, kNow, 59.8)),
            "receiving 16 59.8 n/a n/a 12 3456: receiving stream data, 59.8 frames/s");
  observation = Seen(milliseconds(2350));
  // The figures are known here, yet loss and jitter must still read "n/a", because the data is
  // 2350 ms old and the state is no longer receiving.
  observation.figures = StreamFigures{true, 4.96, 1.25, 12, 3456};
  EXPECT_EQ(StreamStatusText(JudgeStream(observation, kNow, 0)),
            "no-data 2350 0 n/a n/a 12 3456: no stream data for 2.3 s");
  // The longest value there can be stays under 255 characters.
  observation = Never(StreamPort::kUnavailable);
  observation.seen = true;
  // A hundred years of 365 days is 3,153,600,000,000 ms, 13 digits, and as nanoseconds about
  // 3.2e18, which still fits a signed 64-bit count. The two counts add 20 digits each.
  observation.lastData = kNow - std::chrono::hours(24 * 365 * 100);
  observation.figures = StreamFigures{true, 100, 1e9, UINT64_MAX, UINT64_MAX};
  EXPECT_LT(StreamStatusText(JudgeStream(observation, kNow, 1e9)).size(), 255u);
}

// The cases fix an order of precedence: an unavailable port comes first, then fresh hands, then
// recent frames without actors, and last the plain no-data or listening state.
TEST(StreamStatus, StateAndTextFollowTheAgeOfTheLastDataAndThePort) {
  // Data is fresh below 500 ms: 499 is receiving, 500 is not, and the same limit ends the
  // no-actors state. Ages are cut, never rounded: 999999 ns is 0 ms and 2399 ms is 2.3 s, while
  // 125900 ms is given in whole seconds as 125. A stamp after now counts as age 0.
  const struct Case {
    const char* what;
    StreamObservation observation;
    const char* text;
  } cases[] = {
      {"nothing yet, port opening", Never(StreamPort::kOpening),
       "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"},
      {"nothing yet, port open", Never(StreamPort::kOpen),
       "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"},
      {"fresh data", Seen(milliseconds(16)), "receiving 16 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
      {"sub-millisecond age", Seen(nanoseconds(999999)),
       "receiving 0 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
      {"just under the quiet limit", Seen(milliseconds(499)),
       "receiving 499 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
      {"at the quiet limit", Seen(milliseconds(500)), "no-data 500 0 n/a n/a 0 0: no stream data for 0.5 s"},
      {"seconds of silence, cut not rounded", Seen(milliseconds(2399)),
       "no-data 2399 0 n/a n/a 0 0: no stream data for 2.3 s"},
      {"over a minute", Seen(milliseconds(125900)), "no-data 125900 0 n/a n/a 0 0: no stream data for 125 s"},
      {"data stamped after now", Seen(-milliseconds(5)),
       "receiving 0 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
      {"port lost after data", Seen(milliseconds(2300), StreamPort::kUnavailable),
       "port-unavailable 2300 0 n/a n/a 0 0: UDP port 14043 could not be opened; last stream data 2.3 s ago"},
      {"port lost just after data", Seen(milliseconds(20), StreamPort::kUnavailable),
       "port-unavailable 20 0 n/a n/a 0 0: UDP port 14043 could not be opened; last stream data 0.0 s ago"},
      {"port never opened", Never(StreamPort::kUnavailable),
       "port-unavailable none 0 n/a n/a 0 0: UDP port 14043 could not be opened"},
      {"frames without actors, no hands ever", WithoutActors(Never(StreamPort::kOpen), milliseconds(20)),
       "no-actors none 0 n/a n/a 0 0: stream frames arrive without actors; in Rokoko Studio, add an actor and assign "
       "the "
       "gloves to it"},
      {"frames without actors after the actors left", WithoutActors(Seen(milliseconds(2300)), milliseconds(20)),
       "no-actors 2300 0 n/a n/a 0 0: stream frames arrive without actors; in Rokoko Studio, add an actor and assign "
       "the "
       "gloves to it"},
      {"frames without actors that stopped", WithoutActors(Never(StreamPort::kOpen), milliseconds(500)),
       "listening none 0 n/a n/a 0 0: listening on UDP port 14043, no stream data yet"},
      {"fresh hands outweigh frames without actors", WithoutActors(Seen(milliseconds(16)), milliseconds(5)),
       "receiving 16 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
      {"a lost port outweighs frames without actors", WithoutActors(Never(StreamPort::kUnavailable), milliseconds(5)),
       "port-unavailable none 0 n/a n/a 0 0: UDP port 14043 could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same rate of 59.8 goes into every case, so the 0 expected outside the receiving state
    // shows that the rate is dropped there.
    EXPECT_EQ(StreamStatusText(JudgeStream(c.observation, kNow, 59.8)), c.text);
  }
}

// Unlike ages, rates are rounded: 59.96 becomes 60.0. The field and the sentence must show the
// same digits, and a rate that rounds to 0.0 doesn't change the state from receiving.
TEST(StreamStatus, RateIsWrittenToTheNearestTenth) {
  const struct Case {
    double framesPerSecond;
    const char* text;
  } cases[] = {{59.84, "receiving 16 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s"},
               {59.96, "receiving 16 60.0 n/a n/a 0 0: receiving stream data, 60.0 frames/s"},
               {0.04, "receiving 16 0.0 n/a n/a 0 0: receiving stream data, 0.0 frames/s"},
               {1234.5, "receiving 16 1234.5 n/a n/a 0 0: receiving stream data, 1234.5 frames/s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framesPerSecond);
    EXPECT_EQ(StreamStatusText(JudgeStream(Seen(milliseconds(16)), kNow, c.framesPerSecond)), c.text);
  }
}

TEST(StreamStatus, RateIsTheArrivalsOverAboutTheLastSecondOfLooks) {
  StreamRate rate;
  // Four looks of 250 ms make up one second. Note takes the running total of arrivals, not the
  // number since the last look.
  const milliseconds look{250};
  EXPECT_EQ(rate.Note(kNow, 100), 0.0);  // one look says nothing yet
  // 15 arrivals in 0.25 s are 60 per second.
  EXPECT_DOUBLE_EQ(rate.Note(kNow + look, 115), 60.0);
  // A second of 60 per second, then the stream halves: the rate follows
  // within the window and forgets the old pace once it has slid past it.
  std::uint64_t count = 115;
  // The results are ignored here; the calls only fill the window, bringing the total to 160 at one
  // second.
  for (int i = 2; i <= 4; ++i) rate.Note(kNow + i * look, count += 15);
  double last = 0;
  // Five looks of 7 arrivals bring the total to 195 at 2.25 s. Over the last second that is 195 -
  // 167 = 28. A window that still reached back to the look at 0.75 s would give 50 / 1.5, about
  // 33, and fail.
  for (int i = 5; i <= 9; ++i) last = rate.Note(kNow + i * look, count += 7);
  EXPECT_NEAR(last, 28.0, 1e-9);
  // Looks that came no time apart give no rate rather than a division by 0.
  StreamRate same;
  // Four arrivals in no time at all must give 0, not infinity.
  same.Note(kNow, 1);
  EXPECT_EQ(same.Note(kNow, 5), 0.0);
}

}  // namespace
}  // namespace VaviVaduzPluginDevices
