// Memory use on Linux: /proc/self/statm for the resident size,
// /proc/self/status for its peak; for the heap the C library's mallinfo2, or
// the sanitizer runtime's count in a sanitizer build (where mallinfo2 reports
// nothing).
#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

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

}  // namespace handcast::platform
