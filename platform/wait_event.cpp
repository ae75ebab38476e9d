#include "platform/wait_event.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

namespace handcast::platform {

#ifdef _WIN32

struct WaitEvent::State {
  // Null when the system refused an event; waits then only sleep.
  HANDLE event = nullptr;
};

WaitEvent::WaitEvent() : state(std::make_unique<State>()) {
  state->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WaitEvent::~WaitEvent() {
  if (state->event != nullptr) ::CloseHandle(state->event);
}

bool WaitEvent::Wait(unsigned timeoutMs) {
  if (state->event == nullptr) {
    ::Sleep(timeoutMs);
    return false;
  }
  switch (::WaitForSingleObject(state->event, timeoutMs)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      // A wait that fails at once must not turn the caller's pause into a spin.
      ::Sleep(timeoutMs);
      return false;
  }
}

void WaitEvent::Set() {
  if (state->event != nullptr) ::SetEvent(state->event);
}

void WaitEvent::Reset() {
  if (state->event != nullptr) ::ResetEvent(state->event);
}

#else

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

#endif

}  // namespace handcast::platform
