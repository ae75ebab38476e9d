// How handcast-host reads a device's "Stream Status": the plug-in's texts
// in every state, and values from other plug-ins that are not in that form.
#include "tools/hand_view/stream_status_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace handcast::desk {
namespace {

// The text before the first colon is split into state, age in milliseconds and rate; the sentence
// is what follows the colon and its blank. An age of "none" is read as -1, which can't be mistaken
// for a real age because negative ages are refused.
TEST(StreamStatusReading, PlugInTextsGiveStateAgeRateAndSentence) {
  const struct Case {
    const char* text;
    StreamState state;
    long long ageMs;
    double framesPerSecond;
    const char* sentence;
  } cases[] = {
      {"listening none 0: listening on UDP port 14043, no stream data yet", StreamState::kListening, -1, 0,
       "listening on UDP port 14043, no stream data yet"},
      {"receiving 16 59.8: receiving stream data, 59.8 frames/s", StreamState::kReceiving, 16, 59.8,
       "receiving stream data, 59.8 frames/s"},
      {"no-data 125900 0: no stream data for 125 s", StreamState::kNoData, 125900, 0, "no stream data for 125 s"},
      {"port-unavailable 20 0: UDP port 14043 could not be opened; last stream data 0.0 s ago",
       StreamState::kPortUnavailable, 20, 0, "UDP port 14043 could not be opened; last stream data 0.0 s ago"},
      {"no-actors none 0: stream frames arrive without actors; in Rokoko Studio, add an actor and assign the "
       "gloves to it",
       StreamState::kNoActors, -1, 0,
       "stream frames arrive without actors; in Rokoko Studio, add an actor and assign the gloves to it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StreamStatusReading reading;
    ASSERT_TRUE(ParseStreamStatus(c.text, reading));
    EXPECT_EQ(reading.state, c.state);
    EXPECT_EQ(reading.ageMs, c.ageMs);
    EXPECT_DOUBLE_EQ(reading.framesPerSecond, c.framesPerSecond);
    EXPECT_EQ(reading.sentence, c.sentence);
  }
}

// The measured stream's four figures: loss, jitter ("n/a" when not known),
// reordered and ignored counts.
TEST(StreamStatusReading, MeasuredFiguresAreReadAndNaIsNotKnown) {
  // The value has either three fields before the colon or seven, with loss, jitter, reordered and
  // ignored added. "n/a" becomes -1 for loss and jitter, while the two counts are still read.
  const struct Case {
    const char* text;
    double loss, jitter;
    long long reordered, ignored;
  } cases[] = {
      {"receiving 16 59.8 0.4 1.2 3 17: receiving stream data, 59.8 frames/s, loss 0.4%, jitter 1.2 ms", 0.4, 1.2, 3,
       17},
      {"receiving 16 59.8 n/a n/a 0 0: receiving stream data, 59.8 frames/s", -1, -1, 0, 0},
      {"no-data 2350 0 n/a n/a 5 2: no stream data for 2.3 s", -1, -1, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StreamStatusReading reading;
    ASSERT_TRUE(ParseStreamStatus(c.text, reading));
    // `measured` tells that the four figures were present, not that they are known: it's true for
    // the "n/a" rows as well.
    EXPECT_TRUE(reading.measured);
    EXPECT_DOUBLE_EQ(reading.lossPercent, c.loss);
    EXPECT_DOUBLE_EQ(reading.jitterMs, c.jitter);
    EXPECT_EQ(reading.reordered, c.reordered);
    EXPECT_EQ(reading.ignored, c.ignored);
  }
  // The three-field form must still parse, with `measured` false as the sign that no figures came
  // with it.
  StreamStatusReading old;
  ASSERT_TRUE(ParseStreamStatus("receiving 16 59.8: receiving stream data, 59.8 frames/s", old));
  EXPECT_FALSE(old.measured);
}

TEST(StreamStatusReading, OtherTextsAreUnknownAndShownAsTheyAre) {
  // Each text breaks one rule: no colon, a state not known or in another case, a sign, a number
  // that isn't plain digits with an optional fraction, or a wrong number of fields.
  // 99999999999999999999 is above the 64-bit maximum of about 9.2e18, so it must be refused rather
  // than wrapped or clamped. Six and eight fields are both refused.
  for (const char* text : {"",
                           "receiving",
                           "receiving 16 59.8",
                           "streaming 16 59.8: fine",
                           "receiving 16: old form",
                           "receiving -5 1: negative age",
                           "receiving +5 1: signed age",
                           "receiving 5x 1: not a number",
                           "receiving 5 fast: no rate",
                           "receiving 5 -1: negative rate",
                           "receiving 99999999999999999999 1: too large",
                           "Receiving 16 59.8: another case",
                           "receiving 16 59,8: a comma",
                           "receiving 16 .5: no whole part",
                           "receiving 16 5.: no fraction",
                           "receiving 16 1e3: an exponent",
                           "receiving 16 59.8 0.4 1.2 3: a figure short",
                           "receiving 16 59.8 0.4 1.2 3 0 9: a figure too many",
                           "receiving 16 59.8 -1 1.2 3 0: negative loss",
                           "receiving 16 59.8 0.4 none 3 0: not n/a"}) {
    SCOPED_TRACE(text);
    StreamStatusReading reading;
    // The age is set to 7 beforehand so that the check for -1 below proves a failed parse resets
    // the reading, rather than leaving old values in it.
    reading.ageMs = 7;
    EXPECT_FALSE(ParseStreamStatus(text, reading));
    EXPECT_EQ(reading.state, StreamState::kUnknown);
    EXPECT_EQ(reading.ageMs, -1);
    // On failure the whole text is kept, colon and all, so "receiving 16: old form" is shown
    // complete, whereas a successful parse keeps only the part after the colon.
    EXPECT_EQ(reading.sentence, text);
  }
}

}  // namespace
}  // namespace handcast::desk
