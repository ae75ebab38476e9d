// ShortenLongNumbers and MayHoldLongNumbers: which numbers change and into
// what (every other byte staying where it was), what is left alone (strings,
// exponents, 64-bit integers, malformed numbers), that the decoder of record
// reads each shortened number as the same float as the original, and that
// FastFrameDecoder reads a large document of such numbers on its fast path
// with the decoder of record's result.
#include "frame/long_numbers.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "tests/every_line_clock.h"
#include "tests/frame_difference.h"

namespace {

// The overflow cases check the decoder's line of each refusal.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

// A joint position (of the hip, slot 0) whose x is `number`.
std::string PositionDocument(std::string_view number) {
  return R"({"scene":{"actors":[{"body":{"hip":{"position":{"x":)" + std::string(number) + "}}}}]}}";
}

// The text after shortening, its trailing spaces trimmed.
std::string Shortened(std::string text) {
  ShortenLongNumbers(text.data(), text.size());
  return text;
}

float ReadX(const std::string& document) {
  RokokoFrame frame;
  EXPECT_TRUE(DecodeFrame(document, frame)) << document;
  if (frame.actors.empty()) return -1.0f;
  return frame.actors[0].body[0].transform.position.x;
}

// The most digits and points in a row in `text`, counted from a digit 1 to
// 9 on: leading zeros are not significant.
std::size_t LongestRun(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (const char c : text) {
    if (c != '.' && (c < '0' || c > '9')) {
      run = 0;
    } else if (run > 0 || (c >= '1' && c <= '9')) {
      ++run;
    }
    if (run > longest) longest = run;
  }
  return longest;
}

struct Case {
  const char* number;
  const char* shortened;  // nullptr: left as it is
};

TEST(LongNumbers, NumbersOfMoreThan19SignificantDigitsAreShortened) {
  const std::vector<Case> cases = {
      // Digits 17 to 40, after the point.
      {"0.12345678901234567", nullptr},
      {"0.1234567890123456789", nullptr},
      {"0.12345678901234567890", "0.1234567890123456789"},
      {"0.1234567890123456789012345678901", "0.1234567890123456789"},
      {"0.1234567890123456789012345678901234567890", "0.1234567890123456789"},
      {"-0.9999999999999999999999", "-0.9999999999999999999"},
      // Leading zeros are not significant.
      {"0.00000000000000000000012345678901234567890", "0.0000000000000000000001234567890123456789"},
      {"0.0000000000000000000001234567890123456789", nullptr},
      // Before and after the point.
      {"1234567890.12345678901234567890", "1234567890.123456789"},
      {"1234567890123456789.5", "1234567890123456789e0"},
      {"12345678901234567890123.5", "1234567890123456789e4"},
      // Exponents, kept or adjusted.
      {"-0.1234567890123456789012345678e-7", "-0.1234567890123456789e-7"},
      {"1.2345678901234567890123E+300", "1.234567890123456789E+300"},
      {"12345678901234567890123e-30", "1234567890123456789e-26"},
      {"12345678901234567890e9", "1234567890123456789e10"},
      {"123456789012345678901234e-99999999999", "1234567890123456789e-999999995"},
      // Integers beyond 64 bits, which both libraries read as floating point.
      {"123456789012345678901234567890123", "1234567890123456789e14"},
      {"18446744073709551616", "184467440737095516e2"},
      {"-12345678901234567890", "-123456789012345678e2"},
      {"-9223372036854775809", nullptr},  // 19 digits: not long
      // 64-bit integers are read exactly, whatever their digits.
      {"18446744073709551615", nullptr},
      {"12345678901234567890", nullptr},
      // At the limits of a double and of a float.
      {"1.7976931348623157081452742373170435679e308", "1.797693134862315708e308"},
      {"4.9406564584124654417656879286822137236505980e-324", "4.940656458412465441e-324"},
      {"3.40282346638528859811704183484516925440e38", "3.402823466385288598e38"},
      {"1.40129846432481707092372958328991613128e-45", "1.401298464324817070e-45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string document = PositionDocument(c.number);
    const std::string shortened = Shortened(document);
    ASSERT_EQ(shortened.size(), document.size()) << "nothing moves";
    const std::string expected =
        c.shortened == nullptr
            ? document
            : PositionDocument(
                  std::string(c.shortened) +
                  std::string(std::string_view(c.number).size() - std::string_view(c.shortened).size(), ' '));
    EXPECT_EQ(shortened, expected);
    EXPECT_EQ(MayHoldLongNumbers(document), LongestRun(c.number) > 19);
    // The decoder of record reads both as the same float.
    EXPECT_EQ(ReadX(shortened), ReadX(document));
  }
}

TEST(LongNumbers, WhatIsNotALongNumberStaysAsItIs) {
  const std::vector<std::string> documents = {
      // In strings, also after an escaped quote, and as keys.
      R"({"scene":{"actors":[{"name":"0.1234567890123456789012345678901"}]}})",
      R"({"scene":{"actors":[{"name":"a\",0.1234567890123456789012345678901"}]}})",
      R"({"scene":{"actors":[{"name":"\\","x":"0.1234567890123456789012345678901"}]}})",
      R"({"0.1234567890123456789012345678901":1})",
      // The digits of an exponent.
      R"({"x":[1.5e12345678901234567890123]})",
      R"({"x":[1.5e-12345678901234567890123]})",
      // Malformed: a second point among the digits that would go, a leading
      // zero, digits glued to a word, nothing after the number.
      R"({"x":[1.2345678901234567890123.4]})",
      R"({"x":[01234567890123456789012345]})",
      R"({"x":[a0.1234567890123456789012345678901]})",
      R"({"x":[0.1234567890123456789012345678901x]})",
      R"({"x":[0.1234567890123456789012345678901e]})",
      "0.1234567890123456789012345678901",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    EXPECT_EQ(Shortened(document), document);
  }
}

TEST(LongNumbers, OnlyRunsOfMoreThan19DigitsOrPointsMayHoldOne) {
  EXPECT_FALSE(MayHoldLongNumbers(""));
  EXPECT_FALSE(MayHoldLongNumbers(std::string(4096, ' ') + "[0.12345678901234567,1.25]"));
  // Runs at every offset against the sixteen-byte chunks and their windows.
  for (std::size_t offset = 0; offset < 130; ++offset) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(MayHoldLongNumbers(std::string(offset, ' ') + "12345678901234567890" + std::string(70, ' ')));
    EXPECT_TRUE(MayHoldLongNumbers(std::string(offset, ' ') + "1234567890.234567890"));
    EXPECT_FALSE(MayHoldLongNumbers(std::string(offset, ' ') + "1234567890123456789 1" + std::string(70, ' ')));
    // Leading zeros do not count: 17 significant digits in 22 bytes, as a
    // sender that prints every double in full writes them.
    EXPECT_FALSE(MayHoldLongNumbers(std::string(offset, ' ') + "0.00015718898794148117" + std::string(70, ' ')));
    EXPECT_FALSE(MayHoldLongNumbers(std::string(offset, ' ') + "-0.000000000000000000000000001"));
    EXPECT_TRUE(MayHoldLongNumbers(std::string(offset, ' ') + "0.00012345678901234567890" + std::string(70, ' ')));
  }
}

// A document beyond the size from which Decode shortens, of real-looking
// joints whose components carry 33 digits, and a name of digits: the fast
// path reads the shortened text, every value the same float as the decoder
// of record reads from the original, and the name as it was sent.
TEST(LongNumbers, DecodeReadsALargeDocumentOfLongNumbersOnTheFastPath) {
  const std::string number = "0.1234567890123456789012345678901";
  std::string document = R"({"scene":{"timestamp":12.345678901234567890123,"actors":[)";
  for (int actor = 0; document.size() < FastFrameDecoder::kShortenNumbersFrom; ++actor) {
    if (actor > 0) document += ",";
    document += R"({"name":"12345678901234567890123","body":{)";
    for (int slot = 0; slot < kJointSlotCount; ++slot) {
      if (slot > 0) document += ",";
      document += "\"" + std::string(kJointNames[static_cast<std::size_t>(slot)]) + R"(":{"position":{"x":)" + number +
                  R"(,"y":-)" + number + R"(,"z":1)" + number.substr(1) + R"(},"rotation":{"x":)" + number +
                  R"(,"y":)" + number + R"(,"z":-)" + number + R"(,"w":)" + number + "}}";
    }
    document += "}}";
  }
  document += "]}}";
  std::string padded = document + std::string(kFrameTextPadding, ' ');
  const std::string_view text(padded.data(), document.size());

  FastFrameDecoder decoder;
  const std::string_view readable = decoder.ReadableText(text);
  ASSERT_NE(readable.data(), text.data()) << "the long numbers are shortened";
  RokokoFrame fast;
  EXPECT_TRUE(decoder.DecodeFast(readable, fast)) << "the shortened text takes the fast path";
  RokokoFrame original;
  ASSERT_TRUE(DecodeFrame(text, original));
  RokokoFrame decoded;
  ASSERT_TRUE(decoder.Decode(text, decoded));
  EXPECT_EQ(handcast::testing::FrameDifference(decoded, fast), "");
  ASSERT_EQ(decoded.actors.size(), original.actors.size());
  for (std::size_t a = 0; a < decoded.actors.size(); ++a) {
    EXPECT_EQ(decoded.actors[a].name, "12345678901234567890123");
    for (int slot = 0; slot < kJointSlotCount; ++slot) {
      const JointTransform& got = decoded.actors[a].body[static_cast<std::size_t>(slot)].transform;
      const JointTransform& want = original.actors[a].body[static_cast<std::size_t>(slot)].transform;
      EXPECT_EQ(got.position.x, want.position.x);
      EXPECT_EQ(got.position.y, want.position.y);
      EXPECT_EQ(got.position.z, want.position.z);
      EXPECT_EQ(got.rotation.x, want.rotation.x);
      EXPECT_EQ(got.rotation.w, want.rotation.w);
    }
  }
  EXPECT_EQ(static_cast<float>(decoded.timestamp), static_cast<float>(original.timestamp));

  // Below that size the text is read as it stands.
  const std::string small = PositionDocument(number) + std::string(kFrameTextPadding, ' ');
  const std::string_view smallText(small.data(), small.size() - kFrameTextPadding);
  EXPECT_EQ(decoder.ReadableText(smallText).data(), smallText.data());
}

// The full text of these rounds beyond the largest double, so the decoder of
// record refuses them with its number overflow; shortened to 19 digits some
// would read as the largest double. They stay as they are, and the numbers
// just below the threshold are shortened as any other.
TEST(LongNumbers, NumbersThatRoundBeyondTheLargestDoubleAreLeftForTheParsersToRefuse) {
  const std::string midpoint =  // 2^1024 - 2^970, where rounding to nearest reaches 2^1024
      "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070"
      "9633028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447"
      "5730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  struct Overflow {
    std::string number;
    bool overflows;
  };
  const std::vector<Overflow> cases = {
      {"1.79769313486231580795e308", true},
      {"-1.79769313486231580795e308", true},
      {"0.0000179769313486231580795e313", true},
      {"17976931348623158079372897140530341508e271", true},
      {midpoint, true},
      {"12345678901234567890123e300", true},
      {"1.2345678901234567890123e309", true},
      // Below the threshold: the largest double, or less.
      {"1.79769313486231580793e308", false},
      {"17976931348623158079372897140530341507e271", false},
      {midpoint.substr(0, 308) + "1", false},
      {"1.2345678901234567890123e307", false},
      {"1.2345678901234567890123e-400", false},
  };
  for (const Overflow& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string document = PositionDocument(c.number);
    const std::string shortened = Shortened(document);
    RokokoFrame frame;
    ::testing::internal::CaptureStderr();
    const bool read = DecodeFrame(document, frame);
    const std::string line = ::testing::internal::GetCapturedStderr();
    if (c.overflows) {
      EXPECT_EQ(shortened, document);
      EXPECT_FALSE(read);
      EXPECT_NE(line.find("number overflow"), std::string::npos) << line;
    } else {
      EXPECT_NE(shortened, document);
      EXPECT_TRUE(read) << line;
      EXPECT_EQ(ReadX(shortened), ReadX(document));
    }
  }
}

// A document large enough to be shortened, whose last number rounds beyond
// the largest double, among thousands of long numbers that are shortened:
// Decode refuses it with the line the decoder of record writes for the text
// as sent.
TEST(LongNumbers, DecodeRefusesALargeDocumentWhoseNumberRoundsBeyondTheLargestDouble) {
  std::string document = R"({"scene":{"actors":[)";
  while (document.size() < FastFrameDecoder::kShortenNumbersFrom) {
    document += R"({"body":{"hip":{"position":{"x":0.1234567890123456789012345678901}}}},)";
  }
  document += R"({"body":{"hip":{"position":{"x":1.79769313486231580795e308}}}}]}})";
  const std::string padded = document + std::string(kFrameTextPadding, ' ');
  const std::string_view text(padded.data(), document.size());

  RokokoFrame reference;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(DecodeFrame(text, reference));
  const std::string referenceLine = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(referenceLine.find("number overflow parsing '1.79769313486231580795e308'"), std::string::npos)
      << referenceLine;

  FastFrameDecoder decoder;
  RokokoFrame frame;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decoder.Decode(text, frame));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), referenceLine);
}

}  // namespace
