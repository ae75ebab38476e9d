/*
 * Stores numbered lines in a deque under one mutex. Appending adds at the back and, beyond
 * kCapacity, drops the front. `first` and `count` move along, so a line's index is its number
 * minus `first`.
 */
#include "host/text_log.h"

#include <chrono>
#include <new>

#include "host/text_copy.h"

namespace AnalogSystem::internal {

bool TextLog::Append(const char* text, int code) {
  try {
    handcast::MutexLock lock(mutex);
    // Comes before `++count`, so that when it throws no number is used up.
    lines.push_back(Line{text != nullptr ? text : "", code});
    ++count;
    if (lines.size() > static_cast<std::size_t>(kCapacity)) {
      lines.pop_front();
      ++first;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  grown.notify_all();
  return true;
}

int TextLog::Count() const {
  handcast::MutexLock lock(mutex);
  return count;
}

int TextLog::Copy(int number, char* text, int capacity, int* code) const {
  handcast::MutexLock lock(mutex);
  if (number < first || number >= count) return -1;
  const Line& line = lines[static_cast<std::size_t>(number - first)];
  if (code != nullptr) *code = line.code;
  return CopyText(line.text, text, capacity);
}

int TextLog::CopyLast(char* text, int capacity, int* code) const {
  handcast::MutexLock lock(mutex);
  if (lines.empty()) return -1;
  if (code != nullptr) *code = lines.back().code;
  return CopyText(lines.back().text, text, capacity);
}

bool TextLog::WaitForCount(int wanted, int timeoutMs) const {
  handcast::MutexLock lock(mutex);
  // `count` never shrinks, so lines already dropped still count towards `wanted`.
  return grown.wait_for(lock.ForWait(), std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                        [&]() REQUIRES(mutex) { return count >= wanted; });
}

}  // namespace AnalogSystem::internal
