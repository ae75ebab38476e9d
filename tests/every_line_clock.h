// For suites that check every line a repeated failure writes: a process-wide
// repeat clock (util/repeat_limiter.h) that moves on by more than a
// window at every reading, so that no line is held back and none carries a
// count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "util/repeat_limiter.h"

namespace handcast_test {

inline std::chrono::nanoseconds EveryLineClockNow() {
  static std::atomic<std::int64_t> readings{0};
  return std::chrono::seconds(10) * (readings.fetch_add(1) + 1);
}

inline void WriteEveryRepeatedLine() { handcast::SetRepeatClockForTesting(&EveryLineClockNow); }

}  // namespace handcast_test
