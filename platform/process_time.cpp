/*
 * Adds user and kernel CPU time into one figure in seconds, from the Windows calls or the POSIX
 * ones as the build selects. No state is kept between calls, so a cost is the difference of two
 * readings. A failed system call gives -1, which a caller has to test for before subtracting.
 */
#include "platform/process_time.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <time.h>
#endif

namespace handcast::platform {

#ifdef _WIN32

namespace {

// FILETIME counts 100-nanosecond ticks.
double Seconds(const FILETIME& time) {
  // The union joins the two 32-bit halves into one 64-bit count; 10,000,000 ticks come out as 1.0
  // second.
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<double>(ticks.QuadPart) * 1e-7;
}

}  // namespace

double ProcessCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return -1;
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return -1;
  return Seconds(kernel) + Seconds(user);
}

#else

double ProcessCpuSeconds() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec time;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0) return -1;
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

#endif

}  // namespace handcast::platform
