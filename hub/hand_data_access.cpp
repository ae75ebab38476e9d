/*
 * Holds one process-wide set of pointers into a hub's live state and copies data out through them
 * for readers on other threads. Registration swaps the whole set under an exclusive gate; readers
 * hold the gate shared for as long as they follow the pointers. Readers of the tables lock the
 * gate first and the hub mutex second, and hand back copies only.
 */
#include "hub/hand_data_access.h"

#include <shared_mutex>

namespace {

// The gate outlives every hub and is never destroyed, so that a collection
// loop still running while the library unloads finds it intact.
std::shared_mutex& Gate() {
  static std::shared_mutex& gate = *new std::shared_mutex;
  return gate;
}

// Guarded by Gate().
HandDataRegistration current;

}  // namespace

void RegisterHandData(const HandDataRegistration& registration) {
  std::unique_lock<std::shared_mutex> lock(Gate());
  current = registration;
}

void UnregisterHandData() {
  // A caller holding the hub mutex would deadlock here: a reader inside the gate may be waiting
  // for that mutex, while this waits for the reader to leave.
  std::unique_lock<std::shared_mutex> lock(Gate());
  current = HandDataRegistration{};
}

bool RegisteredHubConnected() {
  std::shared_lock<std::shared_mutex> lock(Gate());
  return current.connected != nullptr && current.connected->load();
}

namespace {

// The entry for `deviceId`, and with `timeline` its timeline, under one
// lock of the hub mutex (see CopyRegisteredHandData).
bool CopyEntry(std::uint64_t deviceId, HandData& out, HandTimeline* timeline) {
  std::shared_lock<std::shared_mutex> gate(Gate());
  if (current.table == nullptr || current.mutex == nullptr || current.connected == nullptr ||
      !current.connected->load()) {
    return false;
  }
  // Declared after the gate's lock, so it is released first: the mutex is unlocked before an
  // unregistering thread can get through and let it be destroyed.
  std::lock_guard<std::recursive_mutex> lock(*current.mutex);
  auto it = current.table->find(deviceId);
  if (it == current.table->end()) return false;
  out = it->second;
  if (timeline == nullptr) return true;
  *timeline = HandTimeline();
  if (current.streamTimes != nullptr) {
    auto times = current.streamTimes->find(deviceId);
    if (times != current.streamTimes->end()) *timeline = times->second.timeline;
  }
  return true;
}

}  // namespace

bool CopyRegisteredHandData(std::uint64_t deviceId, HandData& out) { return CopyEntry(deviceId, out, nullptr); }

bool CopyRegisteredHandSample(std::uint64_t deviceId, HandData& out, HandTimeline& timeline) {
  return CopyEntry(deviceId, out, &timeline);
}

std::chrono::nanoseconds StreamClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

StreamObservation ObserveRegisteredStream(std::uint64_t deviceId) {
  StreamObservation seen;
  std::shared_lock<std::shared_mutex> gate(Gate());
  // The connected flag is not tested, unlike in CopyEntry, so the port state and last arrival can
  // still be read while the hub is disconnected.
  if (current.mutex == nullptr) return seen;
  seen.hub = true;
  if (current.port != nullptr) seen.port = static_cast<StreamPort>(current.port->load());
  if (current.lastFrameWithoutActors != nullptr) {
    const std::int64_t last = current.lastFrameWithoutActors->load();
    // The load is taken once, so the test and the stored time agree; -1 leaves both fields at
    // their defaults.
    if (last >= 0) {
      seen.framesWithoutActors = true;
      seen.lastFrameWithoutActors = std::chrono::nanoseconds(last);
    }
  }
  if (current.streamTimes == nullptr) return seen;
  std::lock_guard<std::recursive_mutex> lock(*current.mutex);
  if (current.figures != nullptr) seen.figures = *current.figures;
  auto it = current.streamTimes->find(deviceId);
  if (it == current.streamTimes->end()) return seen;
  seen.seen = true;
  seen.lastData = it->second.last;
  seen.arrivals = it->second.count;
  return seen;
}
