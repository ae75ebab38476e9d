// Threads on POSIX systems (pthreads); a wait with a time limit is a
// condition variable that the thread signals as it ends.
#include "platform/thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <new>

#include "util/annotated_mutex.h"

namespace handcast::platform {

// The record is shared by the thread and its owner; whichever lets go last
// frees it (the owner by CloseThread, the thread when it ends detached).
struct ThreadRecord {
  pthread_t thread{};
  ThreadEntry entry = nullptr;
  void* parameter = nullptr;
  Mutex mutex;
  std::condition_variable ended;
  bool done GUARDED_BY(mutex) = false;
  bool released GUARDED_BY(mutex) = false;  // the owner closed the handle
  unsigned exitCode GUARDED_BY(mutex) = 0;  // written with done
  bool joined = false;                      // owner only
};

namespace {
void* RunThread(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  unsigned code = record->entry(record->parameter);
  bool freeRecord = false;
  {
    MutexLock lock(record->mutex);
    record->exitCode = code;
    record->done = true;
    freeRecord = record->released;
    record->ended.notify_all();
  }
  if (freeRecord) delete record;
  return nullptr;
}
}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* parameter) {
  auto* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->entry = entry;
  record->parameter = parameter;
  if (::pthread_create(&record->thread, nullptr, RunThread, record) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

WaitResult WaitForThread(ThreadHandle thread, unsigned timeoutMs) {
  if (thread == nullptr) return WaitResult::kFailed;
  {
    MutexLock lock(thread->mutex);
    if (!thread->ended.wait_for(lock.ForWait(), std::chrono::milliseconds(timeoutMs),
                                [thread]() REQUIRES(thread->mutex) { return thread->done; })) {
      return WaitResult::kTimedOut;
    }
  }
  if (!thread->joined) {
    ::pthread_join(thread->thread, nullptr);
    thread->joined = true;
  }
  return WaitResult::kEnded;
}

unsigned ThreadExitCode(ThreadHandle thread) {
  if (thread == nullptr) return 0;
  MutexLock lock(thread->mutex);
  return thread->exitCode;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  if (thread->joined) {
    delete thread;
    return;
  }
  bool freeRecord = false;
  const pthread_t id = thread->thread;
  {
    MutexLock lock(thread->mutex);
    thread->released = true;
    freeRecord = thread->done;
  }
  if (freeRecord) {
    ::pthread_join(id, nullptr);
    delete thread;
  } else {
    // From here the thread owns the record and may free it at any moment.
    ::pthread_detach(id);
  }
}

}  // namespace handcast::platform
