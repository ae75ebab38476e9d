// CPU time on Windows: GetProcessTimes and GetThreadTimes.
#include "platform/process_time.h"

#include <windows.h>

namespace handcast::platform {

namespace {

// FILETIME counts 100-nanosecond ticks.
double Seconds(const FILETIME& time) {
  // The halves go through the union because a FILETIME is not guaranteed the alignment of a 64-bit
  // integer. High 1 with low 0 is 4,294,967,296 ticks, about 429.5 seconds.
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<double>(ticks.QuadPart) * 1e-7;
}

}  // namespace

double ProcessCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  // Kernel and user are durations and can be summed; creation and exit are points in time,
  // received and ignored.
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return -1;
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return -1;
  return Seconds(kernel) + Seconds(user);
}

}  // namespace handcast::platform
