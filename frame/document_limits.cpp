// A hand-written scan rather than the JSON library's event parser: the
// library's SAX pass lexes every number and string, about half the cost of a
// full parse on every datagram, and its parse callback adds a fifth to the
// parse. This scan looks at sixteen bytes at a time for the few that matter
// (quotes, backslashes, brackets, commas) and costs about 2 % of a parse.
#include "frame/document_limits.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HANDCAST_SCAN_SSE2 1
#endif

namespace {

enum ByteClass : unsigned char { kOther, kQuote, kBackslash, kOpen, kClose, kComma };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> classes{};
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  classes['{'] = kOpen;
  classes['['] = kOpen;
  classes['}'] = kClose;
  classes[']'] = kClose;
  classes[','] = kComma;
  return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// The position of the lowest set bit of a non-zero mask (de Bruijn), without
// compiler builtins.
int LowestBit(std::uint32_t mask) {
  static constexpr int kPositions[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                         31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};
  return kPositions[((mask & (0u - mask)) * 0x077CB531u) >> 27];
}

class Scan {
 public:
  // Takes the byte at `i` of the text, which is one of the classes above.
  DocumentLimit Take(const unsigned char* text, std::size_t i) {
    if (i == escaped) return DocumentLimit::kWithin;
    const unsigned char byteClass = kClasses[text[i]];
    if (inString) {
      if (byteClass == kQuote) {
        inString = false;
      } else if (byteClass == kBackslash) {
        escaped = i + 1;
      }
      return DocumentLimit::kWithin;
    }
    switch (byteClass) {
      case kQuote:
        inString = true;
        break;
      case kOpen:
        if (++depth > kMaxDocumentDepth) return DocumentLimit::kTooDeep;
        if (++values > kMaxDocumentValues) return DocumentLimit::kTooManyValues;
        break;
      case kClose:
        if (depth > 0) --depth;
        break;
      case kComma:
        if (++values > kMaxDocumentValues) return DocumentLimit::kTooManyValues;
        break;
      default:
        break;
    }
    return DocumentLimit::kWithin;
  }

 private:
  std::size_t values = 1;  // the root
  std::size_t depth = 0;
  bool inString = false;
  std::size_t escaped = SIZE_MAX;  // the byte after a backslash in a string
};

}  // namespace

DocumentLimit CheckDocumentLimits(std::string_view text) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size > kMaxDocumentBytes) return DocumentLimit::kTooLong;
  Scan scan;
  std::size_t i = 0;
#ifdef HANDCAST_SCAN_SSE2
  // '[' and ']' differ from '{' and '}' by the 0x20 bit alone, and no other
  // byte does.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i folded = _mm_or_si128(chunk, caseBit);
    __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, comma));
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(found));
    while (mask != 0) {
      const DocumentLimit limit = scan.Take(bytes, i + static_cast<std::size_t>(LowestBit(mask)));
      if (limit != DocumentLimit::kWithin) return limit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    if (kClasses[bytes[i]] == kOther) continue;
    const DocumentLimit limit = scan.Take(bytes, i);
    if (limit != DocumentLimit::kWithin) return limit;
  }
  return DocumentLimit::kWithin;
}
