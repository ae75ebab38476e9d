// Utf8Prefix: cuts within the limit keep whole characters of every length;
// short text and text that is not UTF-8 are handled.
#include "util/utf8_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8Prefix, CutsBetweenCharactersOfEveryLength) {
  const std::string e = "\xC3\xA9";             // é, 2 bytes
  const std::string euro = "\xE2\x82\xAC";      // €, 3 bytes
  const std::string hand = "\xF0\x9F\x96\x90";  // 🖐, 4 bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fits", "Ann", 5, "Ann"},
      {"exactly", "Ann", 3, "Ann"},
      {"ascii cut", "Annabel", 3, "Ann"},
      {"after a whole 2-byte character", "ab" + e + "c", 4, "ab" + e},
      {"inside a 2-byte character", "ab" + e + "c", 3, "ab"},
      {"inside a 3-byte character, after its first byte", "a" + euro, 2, "a"},
      {"inside a 3-byte character, after its second byte", "a" + euro, 3, "a"},
      {"inside a 4-byte character, after its third byte", "a" + hand, 4, "a"},
      {"after a whole 4-byte character", "a" + hand + "b", 5, "a" + hand},
      {"nothing fits", euro, 2, ""},
      {"zero bytes", "Ann", 0, ""},
      // Not UTF-8: a run of continuation bytes is cut where the limit says.
      {"not UTF-8", std::string(10, '\x80'), 6, std::string(6, '\x80')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(handcast::Utf8Prefix(c.text, c.maxBytes)), c.expected);
  }
}

}  // namespace
