// LZ4Decompressor: decompression of LZ4-compressed live-stream payloads
// through an external lz4 library (lz4.dll, lz4.so on POSIX) found at run
// time, so that the plug-in ships and works without it for plain payloads.
//
// The library is looked for under these names, in order ("\" is "/" on POSIX):
//   1. "lz4.dll", through the system's standard library search;
//   2. ".\lz4.dll";
//   3. "x64\Debug\lz4.dll";
//   4. the developer's project folder, from the environment variable
//      HANDCAST_DEV_PROJECT_DIR, followed by
//      "Assets\External\Rokoko\Scripts\Plugins\LZ4\x86_64\lz4.dll" (skipped
//      while the variable is unset or empty, which would turn it into a
//      relative path);
//   5. "lz4.dll" in the folder of the plug-in library itself, where a user
//      naturally puts it.
// The first one that exports both Unity_LZ4_uncompressSize and
// Unity_LZ4_decompress is kept for the rest of the process; one lacking
// either is released again. Our own library also exports
// Handcast_LZ4_uncompressSizeWithin (lz4/unity_lz4.h), which is used when
// present, so that a payload without a declared size is counted only up to
// the caller's limit; a foreign library without it works as well, counted
// up to kMaxDecompressedSize by its own size function. While none is found the search is repeated at
// most about once a second, so that a library installed later is picked up
// without a load attempt for every datagram.
//
// Failures are silent: the caller learns from an empty result that the bytes
// are not a payload this library accepts and tries other readings of them.
//
// Thread contract: the process-wide state has no lock. Calls come from one
// thread at a time: the plug-in's receive thread, of which at most one
// exists, each started after the previous one was joined.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class LZ4Decompressor {
 public:
  // Decompressed payloads above this size are refused.
  static constexpr int32_t kMaxDecompressedSize = 10485760;

  // While no library has been found, a search is repeated no sooner than
  // this after the previous one failed.
  static constexpr std::chrono::milliseconds kRetryInterval{1000};

  using Clock = std::chrono::steady_clock;
  using ClockFunction = Clock::time_point (*)();

  // True when a library with both functions is loaded, loading it first if
  // none is yet (subject to the retry interval).
  static bool EnsureLoaded();

  // The decompressed bytes of `data[0, length)`, exactly as many as the
  // library reports; empty for absent or empty input (the library is not
  // even looked for), when no library is available, or when the library
  // refuses the data, reports a size outside 1..kMaxDecompressedSize, or
  // fails to decompress.
  static std::vector<uint8_t> Decompress(const uint8_t* data, int32_t length);

  // The same into `output`, which keeps its storage when it is large enough,
  // so that a caller decompressing datagram after datagram allocates nothing
  // per datagram. True on success, with `output` holding exactly the
  // decompressed bytes; false in every case above that gives an empty
  // result, with `output` empty (its storage kept).
  static bool Decompress(const uint8_t* data, int32_t length, std::vector<uint8_t>& output);

  enum class Outcome { kDecompressed, kNotDecompressed, kTooLong };

  // The same with a smaller limit than kMaxDecompressedSize (`maxSize`, at
  // most that): a payload that would decompress to more is kTooLong, found
  // before anything is allocated or decompressed into `output`. A frame
  // that declares its size is judged by that; one that does not is counted
  // by the library, which reads it into a small buffer of its own and stops
  // counting once past `maxSize` (past kMaxDecompressedSize with a library
  // that lacks Handcast_LZ4_uncompressSizeWithin). kNotDecompressed in every
  // case in which Decompress gives false for other reasons. `output` is as
  // above.
  static Outcome DecompressWithin(const uint8_t* data, int32_t length, int32_t maxSize, std::vector<uint8_t>& output);

  // The library files searched, in order: the list above, or the one a test
  // set.
  static std::vector<std::wstring> Candidates();

  // True once a library with both functions is loaded; searches nothing.
  static bool IsLoaded();

  // True when the loaded library also offers
  // Handcast_LZ4_uncompressSizeWithin; searches nothing.
  static bool CountsWithinALimit();

  // The candidates as one line of text, for telling a user where the library
  // was looked for.
  static std::string CandidatesText();

  // For tests: releases the library, forgets the last failed search, and
  // restores the default candidates and clock.
  static void ResetForTesting();
  // For tests: replaces the candidate list (tried in the given order).
  static void SetCandidatesForTesting(std::vector<std::wstring> candidates);
  // For tests: replaces the clock that paces repeated searches.
  static void SetClockForTesting(ClockFunction testClock);

  LZ4Decompressor() = delete;
};
