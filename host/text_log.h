// Internal to analogsystem: a numbered log of text lines, each with a code,
// keeping the newest kCapacity lines. Line numbers count from 0 and never
// repeat, so a reader that remembers how many it has seen can fetch exactly
// the new ones; lines older than the kept ones are gone.
//
// Thread contract: any thread; one mutex guards the lines and wakes waiters.
#pragma once

#include <condition_variable>
#include <deque>
#include <string>

#include "util/annotated_mutex.h"

namespace AnalogSystem::internal {

class TextLog {
 public:
  static constexpr int kCapacity = 4096;

  // False when memory ran out (the line is lost).
  bool Append(const char* text, int code);

  // Number of lines appended so far.
  int Count() const;

  // Copies line `number`; -1 when it does not exist (yet, or any more).
  int Copy(int number, char* text, int capacity, int* code) const;

  // The newest line; -1 when there is none.
  int CopyLast(char* text, int capacity, int* code) const;

  // Waits until Count() >= count or `timeoutMs` passed; true in the first case.
  bool WaitForCount(int count, int timeoutMs) const;

 private:
  struct Line {
    std::string text;
    int code;
  };

  mutable handcast::Mutex mutex;
  mutable std::condition_variable grown;
  std::deque<Line> lines GUARDED_BY(mutex);  // lines first .. count - 1
  int first GUARDED_BY(mutex) = 0;           // number of lines.front()
  int count GUARDED_BY(mutex) = 0;
};

}  // namespace AnalogSystem::internal
