// The system timer's resolution while devices capture.
//
// Windows' default timer tick is 15.6 ms, so an 8 ms wait (one period at 120
// samples per second) would last 15.6 ms. The process asks for 1 ms
// resolution with timeBeginPeriod(1) while at least one holder exists and
// gives it back with timeEndPeriod(1) when the last one goes: the calls are
// counted, so they stay balanced however many devices start and stop, and
// nothing is asked for while nothing captures. Elsewhere timed waits already
// have sub-millisecond resolution and the calls do nothing.
//
// Thread contract: any thread may acquire and release; the count is guarded
// by the counter's mutex, and the system calls are made under it, so a begin
// and an end never cross.
#pragma once

#include "util/annotated_mutex.h"

namespace handcast::platform {

class TimerResolutionCounter {
 public:
  using SystemCall = void (*)();

  // `begin` asks for the fine resolution, `end` gives it back.
  TimerResolutionCounter(SystemCall begin, SystemCall end);

  TimerResolutionCounter(const TimerResolutionCounter&) = delete;
  TimerResolutionCounter& operator=(const TimerResolutionCounter&) = delete;

  // The first holder calls `begin`.
  void Acquire();
  // The last holder calls `end`; a release without a holder does nothing.
  void Release();
  int Holders() const;

 private:
  const SystemCall begin;
  const SystemCall end;
  mutable Mutex mutex;
  int holders GUARDED_BY(mutex) = 0;
};

// The process's counter, on timeBeginPeriod(1)/timeEndPeriod(1) on Windows.
// Never destroyed, so that a thread still holding it at process end finds it.
TimerResolutionCounter& ProcessTimerResolution();

// Holds the process's fine timer resolution for its lifetime.
class FineTimerResolution {
 public:
  FineTimerResolution() { ProcessTimerResolution().Acquire(); }
  ~FineTimerResolution() { ProcessTimerResolution().Release(); }

  FineTimerResolution(const FineTimerResolution&) = delete;
  FineTimerResolution& operator=(const FineTimerResolution&) = delete;
};

}  // namespace handcast::platform
