// EscapeControlCharacters: control characters become \u00XX text, everything
// else is kept byte for byte, and a length limit never splits an escape or a
// character.
#include "util/control_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(ControlEscape, EscapesControlCharactersAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The s suffix keeps a NUL as data: built from a plain literal, the string would end at the
  // first NUL and "\0" would be just another empty case. The bytes above 0x7F are negative where
  // char is signed, so a bare comparison with 0x20 would wrongly escape them.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handcast::EscapeControlCharacters(c.text), c.expected);
    // Escaping changes a text exactly when it holds a control character, so the same row gives the
    // answer here; the kept backslashes must yield false.
    EXPECT_EQ(handcast::HasControlCharacters(c.text), c.text != c.expected);
  }
}

TEST(ControlEscape, LimitCutsBeforeAnEscapeOrCharacterThatDoesNotFitWhole) {
  const std::string e = "\xC3\xA9";             // é, 2 bytes
  const std::string hand = "\xF0\x9F\x96\x90";  // 🖐, 4 bytes
  struct Case {
    const char* name;
    std::string text;
    // Counts bytes of the escaped result, not of the input: "ab\n" is 3 bytes but needs 2 + 6 = 8.
    std::size_t maxBytes;
    std::string expected;
  };
  // Output ends at the first piece that doesn't fit: with limit 7, "ab\nc" drops the 6-byte escape
  // and also the c, which alone would have fitted.
  const std::vector<Case> cases = {
      {"fits", "ab\n", 8, "ab\\u000a"},
      {"escape one byte short", "ab\nc", 7, "ab"},
      {"nothing after a cut escape", "\n\n", 11, "\\u000a"},
      {"ascii cut", "Annabel", 3, "Ann"},
      {"2-byte character one byte short", "ab" + e, 3, "ab"},
      {"4-byte character whole", "a" + hand, 5, "a" + hand},
      {"4-byte character two bytes short", "a" + hand + "b", 3, "a"},
      {"zero", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string escaped = handcast::EscapeControlCharacters(c.text, c.maxBytes);
    EXPECT_EQ(escaped, c.expected);
    EXPECT_LE(escaped.size(), c.maxBytes);
  }
}

}  // namespace
