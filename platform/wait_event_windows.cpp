// WaitEvent on Windows: a manual-reset event object.
#include "platform/wait_event.h"

#include <windows.h>

namespace handcast::platform {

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

}  // namespace handcast::platform
