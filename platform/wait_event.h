// An event that one thread waits on with a time limit and another sets to cut
// the wait short: the pause of a device's collection loop.
//
// On Windows it is a manual-reset event and WaitForSingleObject, whose timed
// waits last what they ask for (to the system's timer resolution, see
// timer_resolution.h). On POSIX it is a mutex and a condition variable on the
// monotonic clock, which measured closest to the asked-for time among the
// interruptible waits there (ppoll on an eventfd, poll, a bare condition
// variable).
//
// Thread contract: any thread may Set or Reset; waiters and setters may run at
// the same time. The event outlives every thread that uses it.
#pragma once

#include <memory>

namespace handcast::platform {

class WaitEvent {
 public:
  WaitEvent();
  ~WaitEvent();

  WaitEvent(const WaitEvent&) = delete;
  WaitEvent& operator=(const WaitEvent&) = delete;

  // Waits until the event is set or `timeoutMs` have passed; returns at once
  // when it is set already. True when it is set.
  bool Wait(unsigned timeoutMs);

  // Sets the event, waking every waiter; it stays set until Reset.
  void Set();
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace handcast::platform
