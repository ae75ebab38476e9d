// JSON string literals for the desk tools that write their documents by
// hand: the synthetic scene, which the stream sender sends, and the host
// simulator's hand view. Header-only, as the two link no library in common.
//
// Thread contract: a pure function of its arguments; safe on any thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace handcast {

// Appends `text` to `out` in double quotes, with quotes and backslashes
// escaped and every control character below 0x20 written as \u00XX; with
// `escapeDelete`, 0x7f as well. Every other byte, UTF-8 included, goes
// through as it is.
inline void AppendJsonString(std::string& out, std::string_view text, bool escapeDelete = false) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || (escapeDelete && c == 0x7f)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace handcast
