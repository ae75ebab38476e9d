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
#include <string_view>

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
  static constexpr unsigned char kPositions[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                                   31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};
  return kPositions[(bit * 0x077CB531u) >> 27];
}

// The position of the lowest set bit of a non-zero `mask` (de Bruijn,
// without compiler builtins).
std::size_t LowestBit64(std::uint64_t mask) {
  static constexpr unsigned char kPositions[64] = {0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,
                                                   62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
                                                   63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11,
                                                   46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
  return kPositions[((mask & (0 - mask)) * 0x03F79D71B4CB0A89ull) >> 58];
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

// The 16-bit mask of the bytes at `bytes` that are the digits 1 to 9: where
// a number's significant digits can begin.
std::uint32_t LeadingDigitMask(const char* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i offset = _mm_sub_epi8(chunk, _mm_set1_epi8('1'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(8)), offset);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(digit));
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

// The decimal digits of 2^1024 - 2^970, the midpoint between the largest
// double and the next power of two: a decimal number of this magnitude or
// more reads as infinite when rounded to nearest (ties to even, and the
// largest double is odd), and the decoder of record refuses it.
constexpr std::string_view kOverflowThreshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070"
    "9633028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447"
    "5730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
// Its power of ten: 1.797...e308.
constexpr std::int64_t kOverflowMagnitude = 308;

// Whether the well-formed number whose digits and points are
// `text[run, runEnd)`, its point at `point` (runEnd without one) and its
// exponent's digits at `[exponentDigits, end)` (empty without one), rounds
// beyond the largest double. Its shortened form would read as a finite
// number near the largest double where the full text reads as none, so
// such a number is left as it stands, for the parsers to refuse as they
// refuse it in a short document.
bool RoundsBeyondLargestDouble(const char* text, std::size_t run, std::size_t runEnd, std::size_t point,
                               std::size_t exponentDigits, std::size_t end, bool exponentNegative) {
  std::size_t first = run;
  while (first < runEnd && (text[first] == '0' || text[first] == '.')) ++first;
  if (first == runEnd) return false;  // zero
  std::int64_t magnitude =
      first < point ? static_cast<std::int64_t>(point - first) - 1 : -static_cast<std::int64_t>(first - point);
  if (exponentDigits < end) {
    const std::int64_t exponent = ExponentValue(text + exponentDigits, text + end);
    magnitude += exponentNegative ? -exponent : exponent;
  }
  if (magnitude != kOverflowMagnitude) return magnitude > kOverflowMagnitude;
  std::size_t k = 0;
  for (std::size_t i = first; i < runEnd; ++i) {
    if (text[i] == '.') continue;
    const char limit = k < kOverflowThreshold.size() ? kOverflowThreshold[k] : '0';
    if (text[i] != limit) return text[i] > limit;
    ++k;
  }
  // Equal so far: the digits left of the threshold, which ends in a non-zero
  // digit, make it the larger, unless none are left (exactly the midpoint).
  return k >= kOverflowThreshold.size();
}

// Whether a plain integer of `digits` (no sign, no leading zero) is one that
// both JSON libraries hold as a 64-bit integer, exactly.
bool FitsInteger(const char* digits, std::size_t count, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (count != limit.size()) return count < limit.size();
  return std::string_view(digits, count) <= limit;
}

// Shortens the number whose digits and points are `text[run, runEnd)`, if it
// is a well-formed number value of more than kMaxSignificantDigits
// significant digits that is not a 64-bit integer, and gives true; else
// leaves it and gives false. Everything is checked on the text as it stands,
// with as few looks at each byte as will do: a number is only ever changed
// in a way that keeps a well-formed one well-formed and a malformed one
// malformed.
bool ShortenAt(char* text, std::size_t size, std::size_t run, std::size_t runEnd) {
  if (runEnd >= size) return false;
  const bool negative = run > 0 && text[run - 1] == '-';
  const std::size_t start = negative ? run - 1 : run;
  if (start == 0 || !CanPrecedeValue(text[start - 1])) return false;
  // The mantissa: an integer part without leading zeros, then perhaps a
  // point and at least one digit.
  std::size_t point = run;
  while (point < runEnd && text[point] != '.') ++point;
  const std::size_t integerDigits = point - run;
  if (integerDigits == 0 || (text[run] == '0' && integerDigits > 1)) return false;
  const bool hasPoint = point < runEnd;
  if (hasPoint && point + 1 == runEnd) return false;
  // The exponent, kept as text for now.
  std::size_t end = runEnd;
  std::size_t exponentDigits = runEnd;
  bool exponentNegative = false;
  if (text[end] == 'e' || text[end] == 'E') {
    ++end;
    if (end < size && (text[end] == '+' || text[end] == '-')) exponentNegative = text[end++] == '-';
    exponentDigits = end;
    while (end < size && IsDigit(text[end])) ++end;
    if (end == exponentDigits) return false;
  }
  if (end >= size || !CanFollowValue(text[end])) return false;
  const std::size_t length = end - start;
  if (RoundsBeyondLargestDouble(text, run, runEnd, point, exponentDigits, end, exponentNegative)) return false;

  if (integerDigits < kMaxSignificantDigits) {
    // The cut lies in the fraction: the digits after it go, the exponent
    // moves up to it unchanged.
    if (!hasPoint) return false;
    std::size_t first = text[run] == '0' ? point + 1 : run;
    while (first < runEnd && text[first] == '0') ++first;
    std::size_t cut = first + kMaxSignificantDigits;
    if (first < point) ++cut;  // the point stands among the digits kept
    if (cut >= runEnd) return false;
    // A second point among the digits kept leaves the number as malformed
    // as it was; among those dropped, it would mend it.
    for (std::size_t i = cut; i < runEnd; ++i) {
      if (text[i] == '.') return false;
    }
    if (end > runEnd) std::memmove(text + cut, text + runEnd, end - runEnd);
    std::memset(text + cut + (end - runEnd), ' ', runEnd - cut);
    return true;
  }

  // The cut lies in the integer part: the digits after it, and any fraction,
  // go, and the exponent grows by the integer digits dropped.
  if (hasPoint) {
    for (std::size_t i = point + 1; i < runEnd; ++i) {
      if (text[i] == '.') return false;
    }
  } else if (end == runEnd && FitsInteger(text + run, integerDigits, negative)) {
    return false;
  }
  std::int64_t exponent = 0;
  if (end > runEnd) {
    exponent = ExponentValue(text + exponentDigits, text + end);
    if (exponentNegative) exponent = -exponent;
  }
  // Kept as 19 digits where that fits in the old length, else as 18 (a
  // 20-digit integer beyond 64 bits, whose "e1" would need one byte more).
  for (std::size_t keep = kMaxSignificantDigits; keep + 1 >= kMaxSignificantDigits; --keep) {
    const std::int64_t shifted = exponent + static_cast<std::int64_t>(integerDigits - keep);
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

#ifdef HANDCAST_NUMBERS_SSE2
// The digits and points of the 64 bytes at `bytes`, one bit each.
std::uint64_t DigitMask64(const char* bytes) {
  return std::uint64_t{DigitMask(bytes)} | std::uint64_t{DigitMask(bytes + 16)} << 16 |
         std::uint64_t{DigitMask(bytes + 32)} << 32 | std::uint64_t{DigitMask(bytes + 48)} << 48;
}

std::uint64_t LeadingDigitMask64(const char* bytes) {
  return std::uint64_t{LeadingDigitMask(bytes)} | std::uint64_t{LeadingDigitMask(bytes + 16)} << 16 |
         std::uint64_t{LeadingDigitMask(bytes + 32)} << 32 | std::uint64_t{LeadingDigitMask(bytes + 48)} << 48;
}

// Bit k set where the bytes k to k + 19 of the mask's window are all digits
// or points: a run too long for the fast path begins there or before.
std::uint64_t LongRunBits(std::uint64_t m) {
  std::uint64_t r = m & (m >> 1);
  r &= r >> 2;
  r &= r >> 4;
  r &= r >> 8;
  return r & (m >> 16) & (m >> 17) & (m >> 18) & (m >> 19);
}

// Windows of 64 bytes this far apart: a run of 20 that begins in the first
// 45 bytes of a window lies wholly in it, so every run of 20 lies in one.
constexpr std::size_t kWindowStep = 64 - (kMaxSignificantDigits + 1);
#endif

}  // namespace

bool MayHoldLongNumbers(std::string_view text) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#ifdef HANDCAST_NUMBERS_SSE2
  // A number's significant digits begin at a digit 1 to 9, so a long one
  // holds 20 digits and points from such a digit on. Counting from the run's
  // first byte instead would take every number written with leading zeros
  // (0.000157188987941481, 17 significant digits) for a long one.
  for (; i + 64 <= size; i += kWindowStep) {
    if ((LongRunBits(DigitMask64(bytes + i)) & LeadingDigitMask64(bytes + i)) != 0) return true;
  }
#endif
  // A run that began before `i` and is long enough lay in the last window.
  std::size_t runLength = 0;
  for (; i < size; ++i) {
    const char c = bytes[i];
    if (!IsDigitOrPoint(c)) {
      runLength = 0;
    } else if ((runLength > 0 || (c >= '1' && c <= '9')) && ++runLength > kMaxSignificantDigits) {
      return true;
    }
  }
  return false;
}

std::size_t ShortenLongNumbers(char* text, std::size_t size) {
  StringTracker strings(text);
  std::size_t shortened = 0;
  // Every run that begins at `from` or later is still to be looked at.
  std::size_t from = 0;
  const auto take = [&](std::size_t run, std::size_t runEnd) {
    if (!strings.InStringAt(run) && ShortenAt(text, size, run, runEnd)) ++shortened;
    // A run holds no quote or backslash; what replaced it neither.
    strings.Skip(runEnd);
  };
#ifdef HANDCAST_NUMBERS_SSE2
  while (from + 64 <= size) {
    const std::uint64_t m = DigitMask64(text + from);
    std::uint64_t starts = m & ~(m << 1);
    // A run going on from before `from` was looked at already.
    if (from > 0 && IsDigitOrPoint(text[from - 1])) starts &= ~std::uint64_t{1};
    std::uint64_t longStarts = starts & LongRunBits(m);
    std::size_t next = from + kWindowStep;
    // The last byte of each run within the window; bit 63 may go on.
    const std::uint64_t lasts = m & ~(m >> 1);
    while (longStarts != 0) {
      const std::size_t bit = LowestBit64(longStarts);
      longStarts &= longStarts - 1;
      const std::uint64_t after = lasts & (~std::uint64_t{0} << bit);
      const std::size_t last = LowestBit64(after);
      const std::size_t runEnd = last < 63 ? from + last + 1 : RunEnd(text, size, from + 63);
      take(from + bit, runEnd);
      if (runEnd > next) next = runEnd;
      if (runEnd >= from + 64) break;
    }
    from = next;
  }
#endif
  bool goingOn = from > 0 && IsDigitOrPoint(text[from - 1]);
  std::size_t run = kNoRun;
  for (std::size_t i = from; i < size; ++i) {
    if (IsDigitOrPoint(text[i])) {
      if (run == kNoRun && !goingOn) run = i;
      continue;
    }
    goingOn = false;
    if (run != kNoRun && i - run > kMaxSignificantDigits) take(run, i);
    run = kNoRun;
  }
  return shortened;
}
