// Test helpers for glove devices: a hand data table registered the way the
// hub registers its own, hands with recognisable values, and a scripted
// collection clock that lets the collection loop run on its thread without
// real time passing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "hub/hand_data_access.h"
#include "plugin/collection_loop.h"
#include "pose/hand_data.h"

namespace handcast_test {

// A hand whose every value tells where it came from: joint j of hand `seed`
// has x = seed + j + 0.1, y = ... + 0.2, z = ... + 0.3, w = ... + 0.4.
inline HandData MakeHand(std::uint64_t deviceId, float seed) {
  HandData hand;
  hand.deviceId = deviceId;
  for (int j = 0; j < kFingerJointCount; ++j) {
    const float base = seed + static_cast<float>(j);
    hand.joints.push_back(FingerJointRotation{j, base + 0.1f, base + 0.2f, base + 0.3f, base + 0.4f});
  }
  return hand;
}

// The hub's side of hub/hand_data_access.h, registered while it lives.
class RegisteredHandTable {
 public:
  explicit RegisteredHandTable(bool isConnected = true) : connected(isConnected) {
    RegisterHandData(HandDataRegistration{&connected, &mutex, &table, &streamTimes, &port});
  }
  ~RegisteredHandTable() { UnregisterHandData(); }

  RegisteredHandTable(const RegisteredHandTable&) = delete;
  RegisteredHandTable& operator=(const RegisteredHandTable&) = delete;

  void Put(const HandData& hand) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    table[hand.deviceId] = hand;
  }
  void Remove(std::uint64_t deviceId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    table.erase(deviceId);
  }
  void SetConnected(bool value) { connected = value; }
  // The stream brought `deviceId` data at `when` (on the loop's clock).
  void Arrived(std::uint64_t deviceId, std::chrono::nanoseconds when) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    StreamArrivals& arrivals = streamTimes[deviceId];
    arrivals.last = when;
    ++arrivals.count;
  }
  void SetPort(StreamPort state) { port = static_cast<int>(state); }

 private:
  std::atomic<bool> connected;
  std::atomic<int> port{static_cast<int>(StreamPort::kOpen)};
  std::recursive_mutex mutex;
  HandDataTable table;
  StreamTimeTable streamTimes;
};

// A clock whose time moves only when the loop sleeps. Each Sleep takes the
// next step of the script: time advances by the step's `elapsed` (or by the
// requested duration for kAsRequested) and the step's action runs on the
// loop's thread. When the script is used up the clock reports done and the
// loop's sleep lasts until capture stops; time then stands still.
class ScriptedClock : public VaviVaduzPluginDevices::CollectionClock {
 public:
  static constexpr std::chrono::nanoseconds kAsRequested{-1};

  struct Step {
    std::chrono::nanoseconds elapsed;
    std::function<void()> action;
  };

  // No script: the first sleep already finds the clock done.
  ScriptedClock() = default;
  explicit ScriptedClock(std::vector<Step> steps) : script(std::move(steps)) {}

  std::chrono::nanoseconds Now() override {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }

  void Sleep(std::chrono::nanoseconds duration, VaviVaduzPluginDevices::CollectionWake& wake) override {
    std::function<void()> action;
    bool scripted = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requested.push_back(duration);
      if (next < script.size()) {
        const Step& step = script[next++];
        now += step.elapsed == kAsRequested ? duration : step.elapsed;
        action = step.action;
        scripted = true;
      } else {
        done = true;
      }
    }
    if (scripted) {
      if (action) action();
      return;
    }
    changed.notify_all();
    // Bounded, so that a loop that is never stopped cannot hang the suite.
    wake.WaitFor(std::chrono::seconds(60));
    std::lock_guard<std::mutex> lock(mutex);
    returnedAfterDone = true;
  }

  // Waits until the loop has used up the script and sleeps; true if so
  // within `timeout`. The loop makes no host call until capture stops.
  bool WaitUntilDone(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return done; });
  }

  // Durations the loop asked to sleep, in order.
  std::vector<std::chrono::nanoseconds> Requested() {
    std::lock_guard<std::mutex> lock(mutex);
    return requested;
  }

  bool ReturnedAfterDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return returnedAfterDone;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Step> script;  // guarded by mutex (its index `next`)
  std::size_t next = 0;
  std::chrono::nanoseconds now{1000000000};
  std::vector<std::chrono::nanoseconds> requested;
  bool done = false;
  bool returnedAfterDone = false;
};

// Steps that each last `elapsed` and do nothing else.
inline std::vector<ScriptedClock::Step> Steps(std::vector<std::chrono::nanoseconds> elapsed) {
  std::vector<ScriptedClock::Step> steps;
  for (std::chrono::nanoseconds e : elapsed) steps.push_back(ScriptedClock::Step{e, nullptr});
  return steps;
}

}  // namespace handcast_test
