// The collection loop's interruptible pause and the counted request for a
// fine system timer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/timer_resolution.h"
#include "platform/wait_event.h"

namespace {

using namespace handcast::platform;

TEST(PlatformWaitEvent, WaitWithoutSetTimesOut) {
  WaitEvent event;
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(5));
}

TEST(PlatformWaitEvent, SetEndsAWaitingThreadAndStaysSetUntilReset) {
  WaitEvent event;
  std::atomic<bool> woken{false};
  // A wait far longer than the test: only Set can end it.
  std::thread waiter([&] { woken = event.Wait(600000); });
  event.Set();
  waiter.join();
  EXPECT_TRUE(woken.load());
  // Still set: a later wait returns at once, however long it may be.
  EXPECT_TRUE(event.Wait(600000));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(PlatformWaitEvent, SetBeforeTheWaitIsNotLost) {
  WaitEvent event;
  event.Set();
  std::thread waiter([&] { EXPECT_TRUE(event.Wait(600000)); });
  waiter.join();
}

// The system calls behind a counter, counted.
std::atomic<int> begins{0};
std::atomic<int> ends{0};
void CountBegin() { begins.fetch_add(1); }
void CountEnd() { ends.fetch_add(1); }

class TimerResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    begins = 0;
    ends = 0;
  }
  TimerResolutionCounter counter{CountBegin, CountEnd};
};

TEST_F(TimerResolution, FirstHolderBeginsAndLastEnds) {
  counter.Acquire();
  counter.Acquire();
  counter.Acquire();
  EXPECT_EQ(begins.load(), 1);
  EXPECT_EQ(counter.Holders(), 3);
  counter.Release();
  counter.Release();
  EXPECT_EQ(ends.load(), 0);
  counter.Release();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(counter.Holders(), 0);
  // A new holder asks again.
  counter.Acquire();
  EXPECT_EQ(begins.load(), 2);
  counter.Release();
  EXPECT_EQ(ends.load(), 2);
}

TEST_F(TimerResolution, ReleaseWithoutHolderDoesNotUnbalance) {
  counter.Release();
  EXPECT_EQ(ends.load(), 0);
  counter.Acquire();
  EXPECT_EQ(begins.load(), 1);
  counter.Release();
  EXPECT_EQ(ends.load(), 1);
}

TEST_F(TimerResolution, ManyThreadsStartingAndStoppingStayBalanced) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 2000; ++i) {
        counter.Acquire();
        counter.Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Holders(), 0);
  EXPECT_EQ(begins.load(), ends.load());
  EXPECT_GE(begins.load(), 1);
}

TEST(ProcessTimerResolution, HoldsWhileAHolderLives) {
  const int before = ProcessTimerResolution().Holders();
  {
    FineTimerResolution hold;
    EXPECT_EQ(ProcessTimerResolution().Holders(), before + 1);
  }
  EXPECT_EQ(ProcessTimerResolution().Holders(), before);
}

}  // namespace
