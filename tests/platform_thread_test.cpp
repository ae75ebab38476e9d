// The collection thread primitives: start, wait with a time limit, close.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace {

using namespace handcast::platform;

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> ran{0};

  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  void WaitOpen() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
};

unsigned WaitsForGate(void* parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->WaitOpen();
  gate->ran.fetch_add(1);
  return 7;
}

TEST(PlatformThread, WaitPassesWhenThreadEnds) {
  Gate gate;
  gate.Open();
  ThreadHandle thread = StartThread(WaitsForGate, &gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForThread(thread, 5000), WaitResult::kEnded);
  EXPECT_EQ(ThreadExitCode(thread), 7u);
  EXPECT_EQ(gate.ran.load(), 1);
  CloseThread(thread);
}

TEST(PlatformThread, WaitExpiresWhileThreadRunsThenPasses) {
  Gate gate;
  ThreadHandle thread = StartThread(WaitsForGate, &gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForThread(thread, 20), WaitResult::kTimedOut);
  EXPECT_EQ(gate.ran.load(), 0);
  gate.Open();
  EXPECT_EQ(WaitForThread(thread, 5000), WaitResult::kEnded);
  EXPECT_EQ(WaitForThread(thread, 0), WaitResult::kEnded);
  CloseThread(thread);
}

TEST(PlatformThread, NullHandleFailsAndClosesQuietly) {
  EXPECT_EQ(WaitForThread(nullptr, 10), WaitResult::kFailed);
  CloseThread(nullptr);
}

// A thread that waits for `start`, does its work, and says so through `done`.
struct StartAndDone {
  Gate start;
  Gate done;
};

unsigned WorksOnceStarted(void* parameter) {
  auto* gates = static_cast<StartAndDone*>(parameter);
  gates->start.WaitOpen();
  gates->start.ran.fetch_add(1);
  gates->done.Open();
  return 3;
}

TEST(PlatformThread, ClosingRunningThreadLetsItFinish) {
  static StartAndDone gates;  // outlives the detached thread
  ThreadHandle thread = StartThread(WorksOnceStarted, &gates);
  ASSERT_NE(thread, nullptr);
  CloseThread(thread);
  EXPECT_EQ(gates.start.ran.load(), 0);
  gates.start.Open();
  // The closed handle cannot be waited on; the thread's own signal shows it
  // ran its work to the end after the close.
  gates.done.WaitOpen();
  EXPECT_EQ(gates.start.ran.load(), 1);
}

}  // namespace
