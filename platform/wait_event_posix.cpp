// WaitEvent on POSIX systems: a flag under a mutex and a condition variable.
#include "platform/wait_event.h"

#include <chrono>
#include <condition_variable>

#include "util/annotated_mutex.h"

namespace handcast::platform {

struct WaitEvent::State {
  Mutex mutex;
  std::condition_variable changed;
  bool set GUARDED_BY(mutex) = false;
};

WaitEvent::WaitEvent() : state(std::make_unique<State>()) {}

WaitEvent::~WaitEvent() = default;

bool WaitEvent::Wait(unsigned timeoutMs) {
  MutexLock lock(state->mutex);
  // libstdc++ waits on the monotonic clock for a steady-clock time limit.
  return state->changed.wait_for(lock.ForWait(), std::chrono::milliseconds(timeoutMs),
                                 [this]() REQUIRES(state->mutex) { return state->set; });
}

void WaitEvent::Set() {
  {
    MutexLock lock(state->mutex);
    state->set = true;
  }
  state->changed.notify_all();
}

void WaitEvent::Reset() {
  MutexLock lock(state->mutex);
  state->set = false;
}

}  // namespace handcast::platform
