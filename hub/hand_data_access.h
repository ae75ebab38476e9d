// How capturing devices read the hub's hand data table without owning the hub.
//
// The hub registers its `connected` flag, its mutex and its table here while
// it lives (GloveHub construction to teardown); each device's collection loop
// reads through CopyRegisteredHandData. Registration and the readers share a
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
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "pose/hand_data.h"

using HandDataTable = std::unordered_map<std::uint64_t, HandData>;

struct HandDataRegistration {
  const std::atomic<bool>* connected = nullptr;  // the hub streams only while true
  std::recursive_mutex* mutex = nullptr;         // guards *table
  const HandDataTable* table = nullptr;
};

// Makes `registration` the one the readers see. The pointed-to objects must
// stay alive until UnregisterHandData returns.
void RegisterHandData(const HandDataRegistration& registration);

// Clears the registration, after waiting for readers that are inside.
void UnregisterHandData();

// Copies the entry for `deviceId`. False (and `out` untouched) when nothing is
// registered, the registered hub is not connected, or the table has no entry.
bool CopyRegisteredHandData(std::uint64_t deviceId, HandData& out);

// Whether a hub is registered and connected right now (no lock on the
// table). The tests read registration through it.
bool RegisteredHubConnected();
