// EscapeControlCharacters: control characters become \u00XX text, everything
// else is kept byte for byte, and a length limit never splits an escape or a
// character.
#include "util/control_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Rows whose expected text equals the input are as important as the others: they pin what must
// pass through untouched, including malformed UTF-8 and neighbours of the escaped ranges.
TEST(ControlEscape, EscapesControlCharactersAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ordinary", "Ann Lee", "Ann Lee"},
      {"accents and other scripts", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x96\x90",
       "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x96\x90"},
      {"line feed", "a\nb", "a\\u000ab"},
      {"forged line", "x\r\n[Handcast] y", "x\\u000d\\u000a[Handcast] y"},
      {"NUL inside", "nul\0after"s, "nul\\u0000after"},
      {"NUL alone", "\0"s, "\\u0000"},
      {"tab, unit separator, DEL", "\t\x1F\x7F", "\\u0009\\u001f\\u007f"},
      {"space and tilde are printable", " ~", " ~"},
      {"bytes above 0x7F, well-formed or not", "\x80\xFF\xC3", "\x80\xFF\xC3"},
      {"backslashes are kept", "a\\u000a", "a\\u000a"},
      // Characters that change how a name reads without being seen.
      {"right-to-left override", "evil\xE2\x80\xAEgnp.exe", "evil\\u202egnp.exe"},
      {"arabic letter mark, LRM, RLM", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061c\\u200e\\u200f"},
      {"embeddings and isolates, first and last", "\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u2066\\u2069"},
      {"zero-width space, joiners, BOM", "a\xE2\x80\x8B\xE2\x80\x8D\xEF\xBB\xBF", "a\\u200b\\u200d\\ufeff"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"C1 controls, first and last", "\xC2\x80x\xC2\x9F", "\\u0080x\\u009f"},
      // Their neighbours stay: U+00A0, U+2000, U+205F, U+2026, U+2065, U+206A.
      {"neighbours kept", "\xC2\xA0\xE2\x80\x80\xE2\x81\x9F\xE2\x80\xA6\xE2\x81\xA5\xE2\x81\xAA",
       "\xC2\xA0\xE2\x80\x80\xE2\x81\x9F\xE2\x80\xA6\xE2\x81\xA5\xE2\x81\xAA"},
      {"a cut sequence is not a character", "\xE2\x80", "\xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handcast::EscapeControlCharacters(c.text), c.expected);
    // The expected answer is derived, not listed: the check must report true exactly when escaping
    // changes the text, which keeps the two functions in agreement on every row.
    EXPECT_EQ(handcast::HasControlCharacters(c.text), c.text != c.expected);
  }
}

// The limit counts bytes of output, not of input: "ab\n" is 3 bytes but needs 2 + 6 = 8.
TEST(ControlEscape, LimitCutsBeforeAnEscapeOrCharacterThatDoesNotFitWhole) {
  const std::string e = "\xC3\xA9";             // é, 2 bytes
  const std::string hand = "\xF0\x9F\x96\x90";  // 🖐, 4 bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  // Output ends at the first piece that does not fit, even if a later one would: with "ab\nc" and
  // 7, the escape would end at byte 8, so c is dropped too. With "\n\n" and 11, the second escape
  // would end at 12, leaving 6 bytes. The last row's literal is split because b is a hex digit and
  // would otherwise be read as part of \xAE.
  const std::vector<Case> cases = {
      {"fits", "ab\n", 8, "ab\\u000a"},
      {"escape one byte short", "ab\nc", 7, "ab"},
      {"nothing after a cut escape", "\n\n", 11, "\\u000a"},
      {"ascii cut", "Annabel", 3, "Ann"},
      {"2-byte character one byte short", "ab" + e, 3, "ab"},
      {"4-byte character whole", "a" + hand, 5, "a" + hand},
      {"4-byte character two bytes short", "a" + hand + "b", 3, "a"},
      {"zero", "abc", 0, ""},
      {"override escape fits", "a\xE2\x80\xAE", 7, "a\\u202e"},
      {"override escape one byte short",
       "a\xE2\x80\xAE"
       "b",
       6, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string escaped = handcast::EscapeControlCharacters(c.text, c.maxBytes);
    EXPECT_EQ(escaped, c.expected);
    // Once the texts match, this can fail only if a row's own expected text exceeds its limit, so
    // it guards the table as well.
    EXPECT_LE(escaped.size(), c.maxBytes);
  }
}

}  // namespace
