// Memory use on Windows: the working set and its peak, and the busy blocks of
// the process's heaps (where the C runtime's malloc allocates).
#include "platform/memory.h"

// windows.h first: psapi.h uses its types without including it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstddef>
#include <vector>

namespace handcast::platform {

namespace {

std::int64_t BusyHeapBytes() {
  const DWORD count = GetProcessHeaps(0, nullptr);
  std::vector<HANDLE> heaps(count + 8);
  const DWORD listed = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (listed == 0 || listed > heaps.size()) return -1;
  std::int64_t busy = 0;
  for (DWORD i = 0; i < listed; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += static_cast<std::int64_t>(entry.cbData);
    }
    HeapUnlock(heaps[i]);
  }
  return busy;
}

}  // namespace

MemoryUse CurrentMemoryUse() {
  MemoryUse use;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    use.residentBytes = static_cast<std::int64_t>(counters.WorkingSetSize);
    use.peakResidentBytes = static_cast<std::int64_t>(counters.PeakWorkingSetSize);
  }
  use.heapBytes = BusyHeapBytes();
  return use;
}

bool ResetPeakResident() { return false; }

}  // namespace handcast::platform
