// A hand-written scan rather than the JSON library's event parser: the
// library's SAX pass lexes every number and string, which costs about half a
// full parse on every datagram; counting brackets and commas costs a few per
// cent.
#include "frame/document_limits.h"

#include <cstring>

DocumentLimit CheckDocumentLimits(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t values = 1;
  std::size_t depth = 0;
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"': {
        const char* const start = p + 1;
        const char* q = start;
        for (;;) {
          q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
          if (q == nullptr) {
            q = end;
            break;
          }
          // A quote is escaped when an odd number of backslashes precede it.
          const char* b = q;
          while (b > start && b[-1] == '\\') --b;
          if ((q - b) % 2 == 0) break;
          ++q;
        }
        if (static_cast<std::size_t>(q - start) > kMaxDocumentStringBytes) return DocumentLimit::kStringTooLong;
        p = q;
        if (p == end) return DocumentLimit::kWithin;
        break;
      }
      case '{':
      case '[':
        if (++depth > kMaxDocumentDepth) return DocumentLimit::kTooDeep;
        if (++values > kMaxDocumentValues) return DocumentLimit::kTooManyValues;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      case ',':
        if (++values > kMaxDocumentValues) return DocumentLimit::kTooManyValues;
        break;
      default:
        break;
    }
  }
  return DocumentLimit::kWithin;
}
