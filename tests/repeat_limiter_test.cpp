// RepeatLimiter: the first line of a cause at once, then one per window with
// the count held back; causes kept apart; keys that ignore what varies; the
// process-wide test clock; several threads at once.
#include "util/repeat_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using handcast::RepeatLimiter;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Feeds lines to a RepeatLimiter and checks which ones it lets through. Most tests hand Admit the
// time themselves, so minutes pass without any sleeping; the one-argument Admit reads the
// process-wide clock, which one test replaces and then puts back. A key from KeyOf or MaskedKeyOf
// names the cause, Admit returns a Verdict for it, and Suffix turns the Verdict's held-back count
// and seconds into the words added to the line. Steps on one limiter build on each other, so their
// order matters.
TEST(RepeatLimiter, FirstLineAtOnceThenOnePerWindowWithTheCountHeldBack) {
  RepeatLimiter limiter;
  const std::uint64_t cause = RepeatLimiter::KeyOf("[Handcast] No actors found in frame");
  struct Step {
    nanoseconds at;
    bool write;
    std::uint64_t heldBack;
    const char* suffix;
  };
  // The line at 100 s opens a window of 5 s. Those at 100.001, 102 and 104.999 s are held back,
  // and at exactly 105 s the window is over, so that line is written and reports 3. The one held
  // at 106 s is reported at 170 s, 65 s after the last written line. Nothing is held between 170
  // and 180 s, so the last suffix is empty.
  const std::vector<Step> steps = {
      {seconds(100), true, 0, ""},
      {seconds(100) + milliseconds(1), false, 0, ""},
      {seconds(102), false, 0, ""},
      {seconds(104) + milliseconds(999), false, 0, ""},
      {seconds(105), true, 3, " (and 3 more like this in the last 5 s)"},
      {seconds(106), false, 0, ""},
      // A long quiet spell: the line says how long it really was.
      {seconds(170), true, 1, " (and 1 more like this in the last 65 s)"},
      {seconds(180), true, 0, ""},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const RepeatLimiter::Verdict verdict = limiter.Admit(cause, steps[i].at);
    EXPECT_EQ(verdict.write, steps[i].write);
    // A held-back line has no suffix to print, so the count and text in its row are not compared.
    if (!verdict.write) continue;
    EXPECT_EQ(verdict.heldBack, steps[i].heldBack);
    EXPECT_EQ(RepeatLimiter::Suffix(verdict), steps[i].suffix);
  }
}

TEST(RepeatLimiter, SuffixGroupsThousands) {
  struct Case {
    std::uint64_t heldBack;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {999, " (and 999 more like this in the last 5 s)"},
      {1234, " (and 1,234 more like this in the last 5 s)"},
      {1000000, " (and 1,000,000 more like this in the last 5 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldBack);
    // Filled in by hand, so that large counts need no million calls to Admit.
    RepeatLimiter::Verdict verdict;
    verdict.write = true;
    verdict.heldBack = c.heldBack;
    verdict.seconds = 5;
    EXPECT_EQ(RepeatLimiter::Suffix(verdict), c.suffix);
  }
  // A buffer too small is cut, not overrun, and stays terminated.
  RepeatLimiter::Verdict verdict{true, 12, 5};
  // Room for seven characters and the terminator: " (and 12 more" is cut after the 1.
  char small[8];
  RepeatLimiter::FormatSuffix(verdict, small, sizeof(small));
  EXPECT_EQ(std::string(small), " (and 1");
}

TEST(RepeatLimiter, CausesAreLimitedApart) {
  RepeatLimiter limiter;
  const std::uint64_t left = RepeatLimiter::KeyOf("[Handcast] Left reference joint not available");
  const std::uint64_t right = RepeatLimiter::KeyOf("[Handcast] Right reference joint not available");
  EXPECT_TRUE(limiter.Admit(left, seconds(1)).write);
  EXPECT_TRUE(limiter.Admit(right, seconds(1)).write);
  EXPECT_FALSE(limiter.Admit(left, seconds(2)).write);
  EXPECT_FALSE(limiter.Admit(right, seconds(2)).write);
}

TEST(RepeatLimiter, ZeroWindowWritesEveryLine) {
  RepeatLimiter limiter(nanoseconds(0));
  for (int i = 0; i < 5; ++i) {
    // The time stands still, yet each line is written: no time at all is enough to end a window of
    // zero.
    const RepeatLimiter::Verdict verdict = limiter.Admit(1, seconds(1));
    EXPECT_TRUE(verdict.write);
    EXPECT_EQ(verdict.heldBack, 0u);
  }
  // The lines written under the zero window leave nothing open. The next one, also at second 1, is
  // written and starts the 5 s window that holds back second 2.
  limiter.SetWindow(seconds(5));
  EXPECT_TRUE(limiter.Admit(1, seconds(1)).write);
  EXPECT_FALSE(limiter.Admit(1, seconds(2)).write);
}

TEST(RepeatLimiter, MaskedKeysIgnoreDigitsAndEverythingFromTheFirstQuote) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // A run of digits counts as one whatever its length, so 70 and 12345 give the same key. Signs
  // and words still count: 3.7 and -3.3 differ by the minus.
  const std::vector<Case> cases = {
      {"Frame refused: 70 actors exceed the limit of 64", "Frame refused: 12345 actors exceed the limit of 64", true},
      {"parse error at line 1, column 5: invalid literal; last read: 'abc'",
       "parse error at line 9, column 77: invalid literal; last read: 'zzzzzz'", true},
      {"select() error: 10038", "select() error: 10050", true},
      {"type must be number, but is string", "type must be number, but is array", false},
      {"[Handcast] Left reference joint not available", "[Handcast] Right reference joint not available", false},
      {"said \"one\" thing", "said \"two\" thing", true},
      // The JSON library quotes the input it last read as it came: a quote
      // inside must not end the masked part, or the text after it, which
      // the sender chose, becomes the key.
      {"invalid string; last read: '\"O'Brien take abc'", "invalid string; last read: '\"O'Brien take xyz'", true},
      {"last read: 'a'b'c'd'", "last read: 'e'", true},
      {"off by  3.7 ms", "off by  -3.3 ms", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(RepeatLimiter::MaskedKeyOf(c.a) == RepeatLimiter::MaskedKeyOf(c.b), c.same);
  }
  // Chained parts key like the whole.
  EXPECT_EQ(RepeatLimiter::MaskedKeyOf("select() error: 5"),
            RepeatLimiter::MaskedKeyOf("error: 5", RepeatLimiter::MaskedKeyOf("select() ")));
}

TEST(RepeatLimiter, FullTableMakesRoomAndKeepsAdmittingNewCauses) {
  RepeatLimiter limiter;
  // Ten more distinct causes than the capacity, each seen for the first time, so each must be
  // written even once the table is full. The times are 1 ms apart, which gives the causes an order
  // of age.
  for (std::uint64_t cause = 0; cause < RepeatLimiter::kCauseCapacity + 10; ++cause) {
    EXPECT_TRUE(limiter.Admit(cause, seconds(1) + milliseconds(static_cast<int>(cause))).write) << cause;
  }
  // The newest causes are still held to their window.
  EXPECT_FALSE(limiter.Admit(RepeatLimiter::kCauseCapacity + 9, seconds(2)).write);
}

// Kept outside the test because the clock is a plain function pointer and cannot capture a local.
std::atomic<std::int64_t> testNow{0};
nanoseconds TestNow() { return nanoseconds(testNow.load()); }

TEST(RepeatLimiter, ProcessClockCanBeReplacedForTests) {
  // The replacement holds for the whole process until nullptr restores the real clock below. The
  // checks in between are EXPECT and not ASSERT, so a failed one does not skip that step.
  handcast::SetRepeatClockForTesting(&TestNow);
  testNow.store(std::chrono::duration_cast<nanoseconds>(seconds(1000)).count());
  RepeatLimiter limiter;
  EXPECT_TRUE(limiter.Admit(7).write);
  EXPECT_FALSE(limiter.Admit(7).write);
  // Exactly 5 s after the first line, the earliest time at which the default window lets another
  // through.
  testNow.store(std::chrono::duration_cast<nanoseconds>(seconds(1005)).count());
  const RepeatLimiter::Verdict verdict = limiter.Admit(7);
  EXPECT_TRUE(verdict.write);
  EXPECT_EQ(verdict.heldBack, 1u);
  handcast::SetRepeatClockForTesting(nullptr);
  EXPECT_GT(handcast::RepeatClockNow().count(), 0);
}

// All 40,000 calls carry the same cause and time, so whichever comes first is written and the
// other 39,999 are counted. A lost update would show in the total reported at second 6, when the
// window has ended.
TEST(RepeatLimiter, ThreadsTogetherWriteOneLineAndCountEveryOtherOnce) {
  RepeatLimiter limiter;
  constexpr int kThreads = 4;
  constexpr int kEach = 10000;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (limiter.Admit(42, seconds(1)).write) ++written;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(written.load(), 1);
  const RepeatLimiter::Verdict verdict = limiter.Admit(42, seconds(6));
  EXPECT_TRUE(verdict.write);
  EXPECT_EQ(verdict.heldBack, static_cast<std::uint64_t>(kThreads * kEach - 1));
}

}  // namespace
