// Linux: /proc/self/statm for the resident size, /proc/self/status for its
// peak; the C library's mallinfo2,
// or the sanitizer runtime's count in a sanitizer build (where mallinfo2
// reports nothing), for the heap. Windows: the working set and its peak, and the busy
// blocks of the process's heaps (where the C runtime's malloc allocates).
#include "platform/memory.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

#include <vector>
#else
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#endif

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HANDCAST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HANDCAST_SANITIZER_HEAP 1
#endif
#endif

#ifdef HANDCAST_SANITIZER_HEAP
// Exported by the ASan and TSan runtimes (sanitizer/allocator_interface.h,
// which GCC does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace handcast::platform {

#ifdef _WIN32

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

#else

MemoryUse CurrentMemoryUse() {
  MemoryUse use;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long long size = 0;
    long long resident = 0;
    if (std::fscanf(statm, "%lld %lld", &size, &resident) == 2) {
      use.residentBytes = resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
    }
    std::fclose(statm);
  }
  // VmHWM, the peak resident size, is in kB.
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      long long kilobytes = 0;
      if (std::sscanf(line, "VmHWM: %lld kB", &kilobytes) == 1) {
        use.peakResidentBytes = kilobytes * 1024;
        break;
      }
    }
    std::fclose(status);
  }
#ifdef HANDCAST_SANITIZER_HEAP
  use.heapBytes = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  use.heapBytes = static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
  return use;
}

// Writing 5 to clear_refs resets VmHWM to the current resident size (Linux
// 4.0 and later). A sanitizer build's resident size is mostly the
// sanitizer's own (shadow memory, freed blocks in quarantine), so its peak
// says nothing about the program's and is not offered.
bool ResetPeakResident() {
#ifdef HANDCAST_SANITIZER_HEAP
  return false;
#else
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
#endif
}

#endif

}  // namespace handcast::platform
