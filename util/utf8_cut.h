// Cutting text that may hold UTF-8 to a number of bytes without splitting a
// character: a name from the stream that is longer than what a device name,
// a serial or a log line should carry is shortened to a valid prefix.
//
// Header-only and standard-library-only; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace handcast {

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// character boundary: a cut that would fall inside a multi-byte sequence
// moves back to the sequence's first byte. Text that is not UTF-8 is cut at
// `maxBytes`, or up to three bytes before it.
constexpr std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character
  // before it; a sequence is at most four bytes long.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;
  return text.substr(0, cut);
}

}  // namespace handcast
