// RepeatLimiter: keeps a line that can repeat per datagram, per frame or per
// period from flooding a log. The first occurrence of a cause is written at
// once; after that, at most one line of that cause per window (5 s by
// default), carrying how many were held back since the last one written:
// "… (and 1,234 more like this in the last 5 s)".
//
// A cause is a 64-bit key of the caller's choosing: the kind of fault and a
// fixed part of its line, never text that a sender chooses (actor names,
// quoted input, dumped bytes, numbers), or every distinct datagram would be a
// cause of its own and write its own line. KeyOf hashes a fixed text,
// MaskedKeyOf the part of a line before its first quote, without digits.
// Different problems thus keep showing, while one problem repeated with
// varying details counts as one cause.
//
// Header-only and standard-library-only, so that every layer can use it (the
// frame decoder included). Admit never allocates and never throws: it runs in
// failure paths, memory exhaustion included. The table of causes is fixed in
// size; when it is full, the cause whose last line is oldest makes room.
//
// Thread contract: every operation may be called from any thread; one mutex
// per limiter guards its table. Time is a monotonic count of nanoseconds,
// given by the caller or read from the process-wide repeat clock (the steady
// clock unless a test installs another with SetRepeatClockForTesting).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/annotated_mutex.h"

namespace handcast {

// A monotonic time source in nanoseconds.
using RepeatClock = std::chrono::nanoseconds (*)();

namespace repeat_detail {
inline std::atomic<RepeatClock> clockForTesting{nullptr};
}  // namespace repeat_detail

// Makes every limiter read `clock` instead of the steady clock; null puts the
// steady clock back. For tests, which then move time by hand.
inline void SetRepeatClockForTesting(RepeatClock clock) { repeat_detail::clockForTesting.store(clock); }

// The process-wide repeat clock.
inline std::chrono::nanoseconds RepeatClockNow() {
  if (RepeatClock clock = repeat_detail::clockForTesting.load()) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

class RepeatLimiter {
 public:
  static constexpr std::chrono::nanoseconds kDefaultWindow = std::chrono::seconds(5);
  // Far more than the system has lines; each slot is 32 bytes.
  static constexpr std::size_t kCauseCapacity = 64;

  // What to do with one occurrence.
  struct Verdict {
    bool write = false;          // write the line now
    std::uint64_t heldBack = 0;  // lines of this cause held back since the last one written
    std::int64_t seconds = 0;    // whole seconds since that last line (when heldBack > 0)
  };

  explicit RepeatLimiter(std::chrono::nanoseconds window = kDefaultWindow) : window_(window) {}

  RepeatLimiter(const RepeatLimiter&) = delete;
  RepeatLimiter& operator=(const RepeatLimiter&) = delete;

  // A window of zero or less writes every line.
  void SetWindow(std::chrono::nanoseconds window) {
    MutexLock lock(mutex_);
    window_ = window;
  }

  // One occurrence of `cause` at the repeat clock's time.
  Verdict Admit(std::uint64_t cause) noexcept { return Admit(cause, RepeatClockNow()); }

  // One occurrence of `cause` at `now`.
  Verdict Admit(std::uint64_t cause, std::chrono::nanoseconds now) noexcept {
    MutexLock lock(mutex_);
    Verdict verdict;
    if (window_.count() <= 0) {
      verdict.write = true;
      return verdict;
    }
    Slot* slot = Find(cause);
    if (slot == nullptr) {
      slot = MakeRoom();
      slot->used = true;
      slot->cause = cause;
      slot->lastWritten = now;
      slot->heldBack = 0;
      verdict.write = true;
      return verdict;
    }
    if (now - slot->lastWritten < window_) {
      ++slot->heldBack;
      return verdict;
    }
    verdict.write = true;
    verdict.heldBack = slot->heldBack;
    verdict.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - slot->lastWritten).count();
    slot->lastWritten = now;
    slot->heldBack = 0;
    return verdict;
  }

  // Writes " (and 1,234 more like this in the last 5 s)" for a verdict that
  // held lines back, else an empty text, into `buffer` (always terminated).
  static void FormatSuffix(const Verdict& verdict, char* buffer, std::size_t capacity) noexcept {
    if (capacity == 0) return;
    buffer[0] = '\0';
    if (verdict.heldBack == 0) return;
    char count[32];
    GroupThousands(verdict.heldBack, count, sizeof(count));
    char whole[96];
    std::snprintf(whole, sizeof(whole), " (and %s more like this in the last %lld s)", count,
                  static_cast<long long>(verdict.seconds));
    std::size_t i = 0;
    for (; i + 1 < capacity && whole[i] != '\0'; ++i) buffer[i] = whole[i];
    buffer[i] = '\0';
  }

  // The suffix as a string (may allocate; for callers that build strings anyway).
  static std::string Suffix(const Verdict& verdict) {
    char buffer[96];
    FormatSuffix(verdict, buffer, sizeof(buffer));
    return buffer;
  }

  // A key for a fixed text (64-bit FNV-1a). A key of several parts is made
  // by chaining, passing the previous key as `seed`.
  static constexpr std::uint64_t KeyOf(std::string_view text, std::uint64_t seed = kFnvOffset) noexcept {
    std::uint64_t hash = seed;
    for (char c : text) hash = Mix(hash, c);
    return hash;
  }

  // A key for a line whose digits vary and which may quote what a sender
  // chose: the digits are left out, and so is everything from the first
  // single or double quote on. A quoted part is never searched for its end:
  // the sender's text may hold quotes of its own (the JSON library quotes the
  // input it last read, apostrophes included), and any closing quote found
  // could be one of them. Chains like KeyOf.
  static constexpr std::uint64_t MaskedKeyOf(std::string_view text, std::uint64_t seed = kFnvOffset) noexcept {
    std::uint64_t hash = seed;
    for (char c : text) {
      if (c == '\'' || c == '"') break;
      if (c >= '0' && c <= '9') continue;
      hash = Mix(hash, c);
    }
    return hash;
  }

 private:
  static constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
  static constexpr std::uint64_t kFnvPrime = 1099511628211ull;

  static constexpr std::uint64_t Mix(std::uint64_t hash, char c) noexcept {
    return (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }

  static void GroupThousands(std::uint64_t value, char* out, std::size_t capacity) noexcept {
    char digits[24];
    int n = std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(value));
    if (n <= 0) {
      out[0] = '\0';
      return;
    }
    std::size_t j = 0;
    for (int i = 0; i < n && j + 1 < capacity; ++i) {
      if (i > 0 && (n - i) % 3 == 0 && j + 2 < capacity) out[j++] = ',';
      out[j++] = digits[i];
    }
    out[j] = '\0';
  }

  struct Slot {
    std::uint64_t cause = 0;
    std::chrono::nanoseconds lastWritten{0};
    std::uint64_t heldBack = 0;
    bool used = false;
  };

  Slot* Find(std::uint64_t cause) noexcept REQUIRES(mutex_) {
    for (Slot& slot : slots_) {
      if (slot.used && slot.cause == cause) return &slot;
    }
    return nullptr;
  }

  // A free slot, or the one whose last line is oldest (its held-back count
  // is lost: a cause that rare is no flood).
  Slot* MakeRoom() noexcept REQUIRES(mutex_) {
    Slot* oldest = &slots_[0];
    for (Slot& slot : slots_) {
      if (!slot.used) return &slot;
      if (slot.lastWritten < oldest->lastWritten) oldest = &slot;
    }
    return oldest;
  }

  Mutex mutex_;
  std::chrono::nanoseconds window_ GUARDED_BY(mutex_);
  std::array<Slot, kCauseCapacity> slots_ GUARDED_BY(mutex_){};
};

}  // namespace handcast
