// How much memory this process holds, for the tests that check that a long
// run of datagrams leaves the plug-in's memory where it was.
//
// Two figures: the heap bytes in use (what the allocator has handed out and
// not had back; the sanitizers' allocator in a sanitizer build, whose
// quarantine of freed blocks would make the resident size meaningless), and
// the resident size (working set on Windows). Any thread may call this.
#pragma once

#include <cstdint>

namespace handcast::platform {

struct MemoryUse {
  std::int64_t heapBytes = -1;          // -1 when the system cannot tell
  std::int64_t residentBytes = -1;      // -1 when the system cannot tell
  std::int64_t peakResidentBytes = -1;  // since the start or the last reset; -1 when the system cannot tell
};

MemoryUse CurrentMemoryUse();

// Starts the peak resident size afresh from the current resident size; false
// when the system offers no such reset (Windows), in which case the peak
// stays the process's peak since it started, and in a sanitizer build.
bool ResetPeakResident();

}  // namespace handcast::platform
