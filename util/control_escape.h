// Writing text from the stream where a control character would do harm: in
// a host log line a CR or LF forges further lines, and in a device name a
// NUL cuts the name short where the host reads it as a C string (so that
// actor "nul\u0000after" would name the same devices as actor "nul"). Some
// characters do harm without being ASCII controls: a bidirectional control
// (U+202E and its kin) makes "evil\u202egnp.exe" read "evilexe.png" in a
// pane that honours it, a zero-width character makes two names that look
// alike differ, and U+2028/U+2029 break lines where Unicode line breaking
// is honoured.
//
// The escape is fixed, and part of what users see, written as JSON would:
// - every byte below 0x20, and 0x7F, becomes the six characters \u00XX, XX
//   its value in two lower-case hexadecimal digits (a line feed reads
//   \u000a, a NUL \u0000, DEL \u007f);
// - every well-formed UTF-8 sequence of a C1 control (U+0080 to U+009F), a
//   bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069), a zero-width character (U+200B to U+200D, U+FEFF) or
//   a line or paragraph separator (U+2028, U+2029) becomes \uXXXX, its code
//   point in four lower-case hexadecimal digits (\u202e).
// Every other byte is kept as it is, so names with spaces, accents or other
// scripts are unchanged, and two names that differ stay different, with
// one accepted exception: a name that already holds the escape's text, such
// as the seven characters "a\u000a", reads the same as "a" followed by a
// line feed. Backslashes are not escaped themselves, so that the ordinary
// names people type keep their look.
//
// Header-only and standard-library-only; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace handcast {

constexpr bool IsControlCharacter(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The characters beyond ASCII that are escaped (see above).
constexpr bool IsEscapedCodePoint(std::uint32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x061C ||
         (codePoint >= 0x200B && codePoint <= 0x200F) || (codePoint >= 0x2028 && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0xFEFF;
}

namespace control_escape_detail {

// One character of `text` at `i`: its length in bytes (a lead byte
// 11xxxxxx takes the continuation bytes 10xxxxxx that follow it, at most
// three; any other byte stands alone) and whether it is escaped, with the
// code point to write then.
struct Character {
  std::size_t length = 1;
  bool escaped = false;
  std::uint32_t codePoint = 0;
};

constexpr Character At(std::string_view text, std::size_t i) {
  Character c;
  const unsigned char byte = static_cast<unsigned char>(text[i]);
  if (IsControlCharacter(byte)) {
    c.escaped = true;
    c.codePoint = byte;
    return c;
  }
  if (byte < 0xC0) return c;
  while (c.length < 4 && i + c.length < text.size() &&
         (static_cast<unsigned char>(text[i + c.length]) & 0xC0) == 0x80) {
    ++c.length;
  }
  // Only a sequence of the length its lead byte announces is a character
  // that a reader would show as one.
  const std::size_t announced = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (c.length != announced || announced == 4) return c;
  std::uint32_t codePoint = byte & (announced == 2 ? 0x1F : 0x0F);
  for (std::size_t k = 1; k < announced; ++k) {
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  if (IsEscapedCodePoint(codePoint)) {
    c.escaped = true;
    c.codePoint = codePoint;
  }
  return c;
}

}  // namespace control_escape_detail

constexpr bool HasControlCharacters(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const control_escape_detail::Character c = control_escape_detail::At(text, i);
    if (c.escaped) return true;
    i += c.length;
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
    const control_escape_detail::Character c = control_escape_detail::At(text, i);
    if (c.escaped) {
      if (out.size() + 6 > maxBytes) break;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c.codePoint >> shift) & 0x0F];
    } else {
      if (out.size() + c.length > maxBytes) break;
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

}  // namespace handcast
