// Writing text from the stream where a control character would do harm: in
// a host log line a CR or LF forges further lines, and in a device name a
// NUL cuts the name short where the host reads it as a C string (so that
// actor "nul\u0000after" would name the same devices as actor "nul").
//
// The escape is fixed, and part of what users see: every byte below 0x20,
// and 0x7F, becomes the six characters \u00XX, with XX its value in two
// lower-case hexadecimal digits (a line feed reads \u000a, a NUL \u0000, DEL
// \u007f), as JSON would write it. Every other byte is kept as it is, so
// names with spaces, accents or other scripts are unchanged, and two names
// that differ stay different, with one accepted exception: a name that
// already holds the escape's text, such as the seven characters "a\u000a",
// reads the same as "a" followed by a line feed. Backslashes are not escaped
// themselves, so that the ordinary names people type keep their look.
//
// Header-only and standard-library-only; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace handcast {

constexpr bool IsControlCharacter(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

constexpr bool HasControlCharacters(std::string_view text) {
  for (char c : text) {
    if (IsControlCharacter(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// `text` with its control characters escaped, at most `maxBytes` long: the
// text ends before the first escape or UTF-8 character that would not fit
// whole (a byte that is not part of a well-formed sequence counts as a
// character of its own).
inline std::string EscapeControlCharacters(std::string_view text, std::size_t maxBytes = std::string::npos) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (IsControlCharacter(byte)) {
      if (out.size() + 6 > maxBytes) break;
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
      ++i;
      continue;
    }
    // A lead byte (11xxxxxx) takes the continuation bytes (10xxxxxx) that
    // follow it, at most three.
    std::size_t length = 1;
    if (byte >= 0xC0) {
      while (length < 4 && i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    if (out.size() + length > maxBytes) break;
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace handcast
