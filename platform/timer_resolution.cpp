/*
 * Counts holders and calls one function when the count leaves zero and another when it returns
 * there, with one shared counter bound to the Windows multimedia timer.
 */
#include "platform/timer_resolution.h"

#ifdef _WIN32
// windows.h first: mmsystem.h uses its types without including it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on
#endif

namespace handcast::platform {

TimerResolutionCounter::TimerResolutionCounter(SystemCall beginCall, SystemCall endCall)
    : begin(beginCall), end(endCall) {}

void TimerResolutionCounter::Acquire() {
  std::lock_guard<std::mutex> lock(mutex);
  // The count rises even with a null begin; of two acquires in a row, only the first sees 0 and
  // calls it.
  if (holders++ == 0 && begin != nullptr) begin();
}

void TimerResolutionCounter::Release() {
  std::lock_guard<std::mutex> lock(mutex);
  // Without this return the count would reach -1, and the next Acquire would skip begin.
  if (holders == 0) return;
  if (--holders == 0 && end != nullptr) end();
}

int TimerResolutionCounter::Holders() const {
  std::lock_guard<std::mutex> lock(mutex);
  return holders;
}

namespace {

#ifdef _WIN32
void BeginFinePeriod() { ::timeBeginPeriod(1); }
void EndFinePeriod() { ::timeEndPeriod(1); }
#else
constexpr TimerResolutionCounter::SystemCall BeginFinePeriod = nullptr;
constexpr TimerResolutionCounter::SystemCall EndFinePeriod = nullptr;
#endif

}  // namespace

TimerResolutionCounter& ProcessTimerResolution() {
  static TimerResolutionCounter& counter = *new TimerResolutionCounter(BeginFinePeriod, EndFinePeriod);
  return counter;
}

}  // namespace handcast::platform
