// Both passes look at sixteen bytes at a time: digits and points, and in the
// rewriting pass quotes and backslashes. A run of more than 19 of them is the
// only place where a long number can be, and in a real frame there is none,
// so the first pass, which does not follow strings, settles nearly every
// document alone; the second follows strings (escapes included) and checks
// each long run against JSON's number grammar before it changes anything.
#include "frame/long_numbers.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HANDCAST_NUMBERS_SSE2 1
#endif

namespace {

constexpr std::size_t kNoRun = SIZE_MAX;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrPoint(char c) { return IsDigit(c) || c == '.'; }

// What may stand before a number that is a value: after a key, in an array,
// or after whitespace.
bool CanPrecedeValue(char c) {
  return c == ':' || c == ',' || c == '[' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool CanFollowValue(char c) {
  return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position of the one set bit of `bit` (de Bruijn, without compiler
// builtins).
std::size_t BitIndex(std::uint32_t bit) {
  static constexpr unsigned char kPositions[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                                   15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                                   16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
  return kPositions[(bit * 0x077CB531u) >> 27];
}

// The 16-bit mask of the bytes at `bytes` that are digits or points.
#ifdef HANDCAST_NUMBERS_SSE2
std::uint32_t DigitMask(const char* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // Bytes below '0' wrap round to large values; digits become 0 to 9.
  const __m128i offset = _mm_sub_epi8(chunk, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  const __m128i point = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('.'));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, point)));
}

std::uint32_t QuoteOrBackslashMask(const char* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i found =
      _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
}
#endif

// The value of an exponent's digits `[begin, end)`, at most a billion: any
// exponent that large makes every number of a document (at most some
// millions of digits) zero or infinite, as the billion does.
std::int64_t ExponentValue(const char* begin, const char* end) {
  while (begin < end && *begin == '0') ++begin;
  if (end - begin > 9) return 1000000000;
  std::int64_t value = 0;
  for (; begin < end; ++begin) value = value * 10 + (*begin - '0');
  return value;
}

// Whether a plain integer of `digits` (no sign, no leading zero) is one that
// both JSON libraries hold as a 64-bit integer, exactly.
bool FitsInteger(const char* digits, std::size_t count, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (count != limit.size()) return count < limit.size();
  return std::string_view(digits, count) <= limit;
}

// The common case on its own, checked with as few looks at the bytes as
// possible: a mantissa of one point whose 19th significant digit lies after
// the point, followed by a valid exponent or by what may follow a value. The
// digits after that one are dropped and the exponent moves up. False, with
// nothing changed, for every other run.
bool ShortenFraction(char* text, std::size_t size, std::size_t run, std::size_t runEnd) {
  if (runEnd >= size) return false;
  const char* const begin = text + run;
  const std::size_t runLength = runEnd - run;
  const char* const point = static_cast<const char*>(std::memchr(begin, '.', runLength));
  if (point == nullptr || point == begin) return false;
  const std::size_t pointAt = static_cast<std::size_t>(point - text);
  if (begin[0] == '0' && pointAt - run > 1) return false;
  if (std::memchr(point + 1, '.', runEnd - pointAt - 1) != nullptr) return false;
  // The first significant digit: in the integer part unless that is "0".
  std::size_t first = begin[0] == '0' ? pointAt + 1 : run;
  while (first < runEnd && text[first] == '0') ++first;
  std::size_t cut = first + kMaxSignificantDigits;
  if (first < pointAt) ++cut;  // the point stands among the digits kept
  if (cut <= pointAt + 1 || cut >= runEnd) return false;
  std::size_t end = runEnd;
  if (text[end] == 'e' || text[end] == 'E') {
    ++end;
    if (end < size && (text[end] == '+' || text[end] == '-')) ++end;
    const std::size_t exponentDigits = end;
    while (end < size && IsDigit(text[end])) ++end;
    if (end == exponentDigits) return false;
  }
  if (end >= size || !CanFollowValue(text[end])) return false;
  std::memmove(text + cut, text + runEnd, end - runEnd);
  std::memset(text + cut + (end - runEnd), ' ', runEnd - cut);
  return true;
}

// Shortens the number whose digits and points are `text[run, runEnd)`, if it
// is a well-formed number value of more than kMaxSignificantDigits
// significant digits that is not a 64-bit integer. Everything is checked on
// the text as it stands.
bool ShortenAt(char* text, std::size_t size, std::size_t run, std::size_t runEnd) {
  const bool negative = run > 0 && text[run - 1] == '-';
  const std::size_t start = negative ? run - 1 : run;
  if (start == 0 || !CanPrecedeValue(text[start - 1])) return false;
  if (ShortenFraction(text, size, run, runEnd)) return true;
  // The mantissa: an integer part without leading zeros, then perhaps a
  // point and at least one digit.
  std::size_t p = run;
  while (p < runEnd && IsDigit(text[p])) ++p;
  const std::size_t integerEnd = p;
  if (integerEnd == run || (text[run] == '0' && integerEnd - run > 1)) return false;
  if (p < runEnd) {
    ++p;  // the point
    const std::size_t fraction = p;
    while (p < runEnd && IsDigit(text[p])) ++p;
    if (p == fraction || p != runEnd) return false;
  }
  const bool hasPoint = integerEnd < runEnd;
  // The exponent, kept as text.
  std::size_t end = runEnd;
  std::size_t exponentDigits = runEnd;
  bool exponentNegative = false;
  if (end < size && (text[end] == 'e' || text[end] == 'E')) {
    ++end;
    if (end < size && (text[end] == '+' || text[end] == '-')) exponentNegative = text[end++] == '-';
    exponentDigits = end;
    while (end < size && IsDigit(text[end])) ++end;
    if (end == exponentDigits) return false;
  }
  if (end >= size || !CanFollowValue(text[end])) return false;
  const bool hasExponent = end > runEnd;
  if (!hasPoint && !hasExponent && FitsInteger(text + run, integerEnd - run, negative)) return false;

  // The first significant digit, and the end of the digits kept.
  std::size_t first = run;
  while (first < runEnd && (text[first] == '0' || text[first] == '.')) ++first;
  std::size_t cut = first;
  std::size_t kept = 0;
  while (cut < runEnd && kept < kMaxSignificantDigits) {
    if (text[cut] != '.') ++kept;
    ++cut;
  }
  if (cut == runEnd) return false;  // no more than the digits kept
  // A point among the dropped digits: it may be the byte at the cut itself.
  const std::size_t length = end - start;
  if (hasPoint && cut > integerEnd) {
    // The cut lies in the fraction: the digits after it go, the exponent
    // moves up to it unchanged.
    std::memmove(text + cut, text + runEnd, end - runEnd);
    const std::size_t written = cut - start + (end - runEnd);
    std::memset(text + start + written, ' ', length - written);
    return true;
  }
  // The cut lies in the integer part: the digits after it, and any fraction,
  // go, and the exponent grows by the integer digits dropped. Kept as 19
  // digits where that fits in the old length, else as 18 (a 20-digit integer
  // beyond 64 bits, whose "e1" would need one byte more).
  std::int64_t exponent = 0;
  if (hasExponent) {
    exponent = ExponentValue(text + exponentDigits, text + end);
    if (exponentNegative) exponent = -exponent;
  }
  for (std::size_t keep = cut - run; keep + 1 >= kMaxSignificantDigits; --keep) {
    const std::int64_t shifted = exponent + static_cast<std::int64_t>(integerEnd - run - keep);
    std::array<char, 24> exponentText{};
    const std::to_chars_result converted =
        std::to_chars(exponentText.data(), exponentText.data() + exponentText.size(), shifted);
    const std::size_t exponentLength = static_cast<std::size_t>(converted.ptr - exponentText.data());
    const std::size_t written = (negative ? 1 : 0) + keep + 1 + exponentLength;
    if (written > length) continue;
    // The sign and the digits kept are already in place.
    char* const exponentMark = text + run + keep;
    *exponentMark = 'e';
    std::memcpy(exponentMark + 1, exponentText.data(), exponentLength);
    std::memset(text + start + written, ' ', length - written);
    return true;
  }
  return false;
}

// Where strings are, followed lazily: Advance(to) takes every quote and
// backslash before `to` and says whether `to` lies inside a string.
class StringTracker {
 public:
  explicit StringTracker(const char* document) : text(document) {}

  bool InStringAt(std::size_t to) {
#ifdef HANDCAST_NUMBERS_SSE2
    for (; position + 16 <= to; position += 16) {
      std::uint32_t mask = QuoteOrBackslashMask(text + position);
      for (; mask != 0; mask &= mask - 1) Take(position + BitIndex(mask & (0u - mask)));
    }
#endif
    for (; position < to; ++position) {
      if (text[position] == '"' || text[position] == '\\') Take(position);
    }
    return inString;
  }

  // Moves on to `to` without looking at the bytes before it, which the
  // caller knows hold no quote or backslash.
  void Skip(std::size_t to) {
    if (to > position) position = to;
  }

 private:
  void Take(std::size_t i) {
    if (i == escaped) return;
    if (text[i] == '"') {
      inString = !inString;
    } else if (inString) {
      escaped = i + 1;
    }
  }

  const char* const text;
  std::size_t position = 0;
  bool inString = false;
  std::size_t escaped = SIZE_MAX;  // the byte after a backslash in a string
};

// Where the run of digits and points that holds `at` ends.
std::size_t RunEnd(const char* text, std::size_t size, std::size_t at) {
#ifdef HANDCAST_NUMBERS_SSE2
  for (; at + 16 <= size; at += 16) {
    const std::uint32_t others = ~DigitMask(text + at) & 0xFFFF;
    if (others != 0) return at + BitIndex(others & (0u - others));
  }
#endif
  while (at < size && IsDigitOrPoint(text[at])) ++at;
  return at;
}

// Where the first run of more than kMaxSignificantDigits digits and points
// at or after `from` lies (some byte of it), or kNoRun. As
// MayHoldLongNumbers finds one.
std::size_t NextLongRun(const char* text, std::size_t size, std::size_t from) {
  std::size_t i = from;
#ifdef HANDCAST_NUMBERS_SSE2
  constexpr std::size_t kStep = 64 - (kMaxSignificantDigits + 1);
  for (; i + 64 <= size; i += kStep) {
    const std::uint64_t m = std::uint64_t{DigitMask(text + i)} | std::uint64_t{DigitMask(text + i + 16)} << 16 |
                            std::uint64_t{DigitMask(text + i + 32)} << 32 |
                            std::uint64_t{DigitMask(text + i + 48)} << 48;
    std::uint64_t r = m & (m >> 1);
    r &= r >> 2;
    r &= r >> 4;
    r &= r >> 8;
    r &= (m >> 16) & (m >> 17) & (m >> 18) & (m >> 19);
    if (r != 0) {
      std::size_t bit = 0;
      while (((r >> bit) & 1u) == 0) ++bit;
      return i + bit;
    }
  }
#endif
  std::size_t runLength = 0;
  for (; i < size; ++i) {
    if (!IsDigitOrPoint(text[i])) {
      runLength = 0;
    } else if (++runLength > kMaxSignificantDigits) {
      return i;
    }
  }
  return kNoRun;
}

}  // namespace

bool MayHoldLongNumbers(std::string_view text) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#ifdef HANDCAST_NUMBERS_SSE2
  // Windows of 64 bytes, 44 apart: a run of 20 that begins in the first 45
  // bytes of a window lies wholly in it, so every run of 20 lies in one.
  constexpr std::size_t kRun = kMaxSignificantDigits + 1;
  constexpr std::size_t kStep = 64 - kRun;
  for (; i + 64 <= size; i += kStep) {
    const std::uint64_t m = std::uint64_t{DigitMask(bytes + i)} | std::uint64_t{DigitMask(bytes + i + 16)} << 16 |
                            std::uint64_t{DigitMask(bytes + i + 32)} << 32 |
                            std::uint64_t{DigitMask(bytes + i + 48)} << 48;
    // Bit k set: the bytes k to k + 1, then k + 3, k + 7, k + 15 and k + 19
    // are all digits or points.
    std::uint64_t r = m & (m >> 1);
    r &= r >> 2;
    r &= r >> 4;
    r &= r >> 8;
    r &= (m >> 16) & (m >> 17) & (m >> 18) & (m >> 19);
    if (r != 0) return true;
  }
#endif
  // A run that began before `i` and is long enough lay in the last window.
  std::size_t runLength = 0;
  for (; i < size; ++i) {
    if (!IsDigitOrPoint(bytes[i])) {
      runLength = 0;
    } else if (++runLength > kMaxSignificantDigits) {
      return true;
    }
  }
  return false;
}

std::size_t ShortenLongNumbers(char* text, std::size_t size) {
  StringTracker strings(text);
  std::size_t shortened = 0;
  for (std::size_t at = NextLongRun(text, size, 0); at != kNoRun;) {
    std::size_t run = at;
    while (run > 0 && IsDigitOrPoint(text[run - 1])) --run;
    const std::size_t runEnd = RunEnd(text, size, at);
    if (!strings.InStringAt(run) && ShortenAt(text, size, run, runEnd)) ++shortened;
    // A run holds no quote or backslash; what replaced it neither.
    strings.Skip(runEnd);
    at = NextLongRun(text, size, runEnd);
  }
  return shortened;
}
