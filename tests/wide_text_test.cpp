// Wide text and UTF-8 (util/wide_text.h): a round trip through both.
#include "util/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using handcast::FromUtf8;
using handcast::ToUtf8;

TEST(WideText, Utf8RoundTrip) {
  const std::wstring text = L"Caf\u00e9 \u65e5\u672c";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(L"plain"), "plain");
}

}  // namespace
