// WaitEvent on POSIX systems: a flag under a mutex and a condition variable.
#include "platform/wait_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace handcast::platform {

struct WaitEvent::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;  // guarded by mutex
};

WaitEvent::WaitEvent() : state(std::make_unique<State>()) {}

WaitEvent::~WaitEvent() = default;

bool WaitEvent::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(state->mutex);
  // libstdc++ waits on the monotonic clock for a steady-clock time limit.
  return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return state->set; });
}

void WaitEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->set = true;
  }
  state->changed.notify_all();
}

void WaitEvent::Reset() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->set = false;
}

}  // namespace handcast::platform
