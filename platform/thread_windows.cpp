// Threads on Windows: CreateThread, and waits on the thread's handle.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace handcast::platform {

struct ThreadRecord {
  HANDLE handle = nullptr;
};

namespace {

// What the new thread needs, owned by that thread: the owner may close its
// handle (and free its record) before the thread has even started.
struct StartInfo {
  ThreadEntry entry;
  void* parameter;
};

DWORD WINAPI RunThread(LPVOID start) {
  const StartInfo info = *static_cast<StartInfo*>(start);
  delete static_cast<StartInfo*>(start);
  return static_cast<DWORD>(info.entry(info.parameter));
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* parameter) {
  auto* record = new (std::nothrow) ThreadRecord;
  auto* start = new (std::nothrow) StartInfo{entry, parameter};
  if (record == nullptr || start == nullptr) {
    delete record;
    delete start;
    return nullptr;
  }
  record->handle = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (record->handle == nullptr) {
    delete record;
    delete start;
    return nullptr;
  }
  return record;
}

WaitResult WaitForThread(ThreadHandle thread, unsigned timeoutMs) {
  if (thread == nullptr || thread->handle == nullptr) return WaitResult::kFailed;
  switch (::WaitForSingleObject(thread->handle, timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kEnded;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

unsigned ThreadExitCode(ThreadHandle thread) {
  DWORD code = 0;
  if (thread == nullptr || !::GetExitCodeThread(thread->handle, &code)) return 0;
  return static_cast<unsigned>(code);
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  ::CloseHandle(thread->handle);
  delete thread;
}

}  // namespace handcast::platform
