// FastFrameDecoder against DecodeFrame, the decoder of record: on the
// decoder's own test documents, on the places where the two JSON libraries
// could read one text differently (duplicate keys, number kinds, integers
// beyond 64 bits, trailing content, byte order marks, invalid UTF-8, deep
// nesting, sizes), on documents shaped like the real stream, and on what the
// agreement fuzzer found. Each case checks that Decode returns what
// DecodeFrame returns, writes the same standard-error text and leaves the same
// frame bit for bit, and whether the fast path itself took the document or
// declined it (a decline must leave the frame as it was).
#include "frame/fast_frame_decoder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "lz4_test_data.h"
#include "tests/frame_difference.h"
#include "tools/scene/synthetic_scene.h"
#include "util/repeat_limiter.h"

namespace {

using handcast::testing::FrameDifference;

// What the fast path alone does with a document; kMayDecline where either
// is right.
enum class Fast { kTakes, kDeclines, kMayDecline };

struct Outcome {
  bool ok = false;
  RokokoFrame frame;
  std::string stderrText;
};

// `text` followed by the padding the decoder needs, in one buffer.
class PaddedText {
 public:
  explicit PaddedText(std::string_view text, char padding = ' ') : length(text.size()) {
    buffer.assign(text.data(), text.size());
    buffer.append(kFrameTextPadding, padding);
  }
  std::string_view View() const { return std::string_view(buffer.data(), length); }

 private:
  std::string buffer;
  std::size_t length;
};

// The decoder's lines are limited per cause and time; each case here writes
// its cause twice at once (the reference, then the decoder under test), so
// the limiter's clock moves an hour on at every look.
std::chrono::nanoseconds AnHourLaterEachTime() {
  static std::atomic<long long> hours{0};
  return std::chrono::hours(++hours);
}

class FastFrameDecoderTest : public testing::Test {
 protected:
  void SetUp() override { handcast::SetRepeatClockForTesting(&AnHourLaterEachTime); }
  void TearDown() override { handcast::SetRepeatClockForTesting(nullptr); }

  Outcome Reference(std::string_view text, RokokoFrame start = {}) {
    Outcome outcome;
    outcome.frame = std::move(start);
    testing::internal::CaptureStderr();
    outcome.ok = DecodeFrame(text, outcome.frame);
    outcome.stderrText = testing::internal::GetCapturedStderr();
    return outcome;
  }

  Outcome Decode(std::string_view text, RokokoFrame start = {}) {
    const PaddedText padded(text);
    Outcome outcome;
    outcome.frame = std::move(start);
    testing::internal::CaptureStderr();
    outcome.ok = decoder.Decode(padded.View(), outcome.frame);
    outcome.stderrText = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // Whether the fast path alone takes `text`; on a decline, checks that the
  // frame is untouched.
  Fast FastPath(std::string_view text, const RokokoFrame& start = {}) {
    const PaddedText padded(text);
    RokokoFrame frame = start;
    testing::internal::CaptureStderr();
    const bool took = decoder.DecodeFast(padded.View(), frame);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the fast path writes nothing";
    if (!took) {
      EXPECT_EQ(FrameDifference(frame, start), "") << "a decline leaves the frame as given";
    }
    return took ? Fast::kTakes : Fast::kDeclines;
  }

  void ExpectAgreement(std::string_view text, Fast expected, const RokokoFrame& start = {}) {
    const Outcome reference = Reference(text, start);
    const Outcome decoded = Decode(text, start);
    EXPECT_EQ(decoded.ok, reference.ok);
    EXPECT_EQ(decoded.stderrText, reference.stderrText);
    EXPECT_EQ(FrameDifference(decoded.frame, reference.frame), "");
    const Fast fast = FastPath(text, start);
    if (expected != Fast::kMayDecline) {
      EXPECT_EQ(fast, expected);
    }
  }

  FastFrameDecoder decoder;
};

struct Case {
  const char* text;
  Fast fast;
};

#define EXPECT_AGREEMENT_ON(cases)   \
  for (const Case& c : cases) {      \
    SCOPED_TRACE(c.text);            \
    ExpectAgreement(c.text, c.fast); \
  }

// The documents of DecodeFrame's own tests: shapes, timestamps, names, joint
// values and component reads, the faults it reports.
TEST_F(FastFrameDecoderTest, AgreesOnTheDecoderTestDocuments) {
  const std::vector<Case> cases = {
      {"{}", Fast::kTakes},
      {" \t\r\n{}\n ", Fast::kTakes},
      {"[1,2]", Fast::kTakes},
      {"null", Fast::kTakes},
      {R"({"scene":5})", Fast::kTakes},
      {R"({"scene":[{"timestamp":3}]})", Fast::kTakes},
      {R"({"Scene":{"timestamp":3,"actors":[{}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[]}})", Fast::kTakes},
      {R"({"scene":{"actors":{"name":"A"}}})", Fast::kTakes},
      {R"({"scene":{"actors":"A"}})", Fast::kTakes},
      {R"({"scene":{"actors":[5,null]}})", Fast::kTakes},
      {R"({"scene":{"timestamp":12}})", Fast::kTakes},
      {R"({"scene":{"timestamp":-7}})", Fast::kTakes},
      {R"({"scene":{"timestamp":18446744073709551615}})", Fast::kTakes},
      {R"({"scene":{"timestamp":1234.5678901234}})", Fast::kTakes},
      {R"({"scene":{"Timestamp":true}})", Fast::kTakes},
      {R"({"scene":{"timestamp":true}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":"12"}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":null}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":[1]}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":1e999}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"A"}]},"x":1})", Fast::kTakes},
      {R"({"scene":{"actors":[{"name":3}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":null}]}})", Fast::kDeclines},
      {"", Fast::kDeclines},
      {"   ", Fast::kDeclines},
      {"{} {}", Fast::kDeclines},
      {"{}x", Fast::kDeclines},
      {"{},", Fast::kDeclines},
      {R"({"scene":)", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"A")", Fast::kDeclines},
      {"{/* note */}", Fast::kDeclines},
      {"// note\n{}", Fast::kDeclines},
      {"{'scene':{}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"\xff\"}]}}", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"Ana"},{},{"name":""},{"name":"B\u00e9a \"2\""},7]}})", Fast::kTakes},
      {R"({"scene":{"actors":[5,null,{"name":"A","body":[1]},{"body":null},{"body":{}}]}})", Fast::kTakes},
  };
  EXPECT_AGREEMENT_ON(cases);

  const char* const joints[] = {
      "null",
      "5",
      R"("leftHand")",
      "[1,2,3]",
      "{}",
      R"({"Rotation":{"x":1},"POSITION":{"x":1}})",
      R"({"position":{"x":1,"y":-2.5,"z":300000}})",
      R"({"position":{"y":7}})",
      R"({"position":{"x":true,"y":false,"X":9}})",
      R"({"position":{"z":-9223372036854775808}})",
      R"({"rotation":{"x":1}})",
      R"({"rotation":{"x":1,"y":2,"z":2,"w":4}})",
      R"({"rotation":{"x":0.5,"y":0.5,"z":0.5,"w":0.5}})",
      R"({"rotation":{"x":0,"y":0,"z":0,"w":0}})",
      R"({"rotation":{"w":2}})",
      R"({"rotation":{"w":-1}})",
      R"({"rotation":{"x":true,"w":false}})",
      R"({"rotation":{"x":0.00005,"w":0}})",
      R"({"rotation":{"z":0.0002,"w":0}})",
      R"({"rotation":{"x":1e39}})",
      R"({"rotation":{"y":-1e39,"w":2}})",
      R"({"position":{"x":1e39}})",
  };
  for (const char* joint : joints) {
    SCOPED_TRACE(joint);
    ExpectAgreement(R"({"scene":{"actors":[{"body":{"leftHand":)" + std::string(joint) + "}}]}}", Fast::kTakes);
  }
  const char* const faultyJoints[] = {
      R"({"position":[1,2,3]})",   R"({"position":5})",          R"({"position":null})",
      R"({"position":{"x":"1"}})", R"({"position":{"y":null}})", R"({"rotation":"q"})",
      R"({"rotation":[0,0,0,1]})", R"({"rotation":{"w":{}}})",   R"({"rotation":{"z":[0]}})",
  };
  for (const char* joint : faultyJoints) {
    SCOPED_TRACE(joint);
    ExpectAgreement(R"({"scene":{"actors":[{"body":{"leftHand":)" + std::string(joint) + "}}]}}", Fast::kDeclines);
  }

  const std::vector<Case> bodies = {
      {R"({"scene":{"actors":[{"body":{"LeftHand":{}, "lefthand":{}, "leftHand ":{}, "hand":{},
          "leftThumb":{}, "leftThumbProximal2":{}, "RightLittleTip":{}, "":{}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"a":{}, "hip":{}, "hipX":{}, "leftHandle":{}, "leftHand":{},
          "leftHan":{}, "rightToe":{}, "rightToeEnd":{}, "rightToeEnds":{}, "~":{}, "zzz":{}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"chest":{"position":[0,0,0]}, "hip":{"rotation":"q"}}}]}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},{"name":3},{"name":"C"}]}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},
          {"name":"B","body":{"hip":{},"leftHand":{"position":[0,0,0]}}},{"name":"C"}]}})",
       Fast::kDeclines},
      {R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},
          {"name":"B","body":{"rightLittleTip":{"rotation":{"w":"1"}}}},{"name":"C"}]}})",
       Fast::kDeclines},
      {R"({"scene":{"actors":[
          {"name":"First","body":{"leftHand":{"position":{"x":1,"y":2,"z":3},"rotation":{"x":1}},
                                  "rightLittleTip":{"rotation":{"y":1}}}},
          {"body":{}},
          {"body":{"rightHand":{"position":{"y":5}}}}]}})",
       Fast::kTakes},
  };
  EXPECT_AGREEMENT_ON(bodies);

  std::string everyKey;
  for (int i = 0; i < kJointSlotCount; ++i) {
    if (!everyKey.empty()) everyKey += ",";
    everyKey += "\"" + std::string(kJointNames[static_cast<std::size_t>(i)]) + R"(":{"position":{"x":)" +
                std::to_string(i) + "}}";
  }
  ExpectAgreement(R"({"scene":{"actors":[{"body":{)" + everyKey + "}}]}}", Fast::kTakes);
}

// nlohmann keeps the last of several members with one key, at every level;
// simdjson keeps them all, in order. A faulty value that a later one
// replaces is never read, but for a position's or rotation's components,
// which the fast path reads as it meets them: there a faulty one declines
// the document, and DecodeFrame reads it.
TEST_F(FastFrameDecoderTest, DuplicateKeysTakeTheLastValue) {
  const std::vector<Case> cases = {
      {R"({"scene":{"actors":[{"name":"A"}]},"scene":{"actors":[{"name":"B"},{}]}})", Fast::kTakes},
      {R"({"scene":{"timestamp":"bad","timestamp":2.5}})", Fast::kTakes},
      {R"({"scene":{"timestamp":2.5,"timestamp":"bad"}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":1}],"actors":[{"name":"B"}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"name":"A"}],"actors":5}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"name":3,"name":"B","body":{"hip":{}},"body":{"neck":{}}}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"rotation":{"x":"bad"}},
          "leftHand":{"rotation":{"x":1,"x":0,"w":-0.5,"w":2}}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"position":[],"position":{"y":1,"y":3}}}}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"rotation":{"x":"bad","x":1},"position":{"z":2}}}}]}})",
       Fast::kDeclines},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"position":{"z":null,"z":2}}}}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"position":{"w":"not read","x":1}}}}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"leftHand":{"position":{"y":1}},"leftHand":null}}]}})", Fast::kTakes},
  };
  EXPECT_AGREEMENT_ON(cases);
}

// Both libraries compare a key by its text after unescaping.
TEST_F(FastFrameDecoderTest, EscapedKeysAreTheirUnescapedText) {
  const std::vector<Case> cases = {
      {R"({"sc\u0065ne":{"actors":[{"n\u0061me":"A","body":{"left\u0048and":{"rotation":{"\u0078":1}}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"leftHand\u0000":{},"left\/Hand":{}}}]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"name":"A","na\u006de":"B"}]}})", Fast::kTakes},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"na\u006de":"Left\u0048and","rotation":{"x":1}}]}]}})",
       Fast::kTakes},
  };
  EXPECT_AGREEMENT_ON(cases);
  const Outcome escaped = Decode(cases[0].text);
  ASSERT_EQ(escaped.frame.actors.size(), 1u);
  EXPECT_EQ(escaped.frame.actors[0].name, "A");
  EXPECT_TRUE(escaped.frame.actors[0].body[kLeftHandSlot].present);
  EXPECT_EQ(escaped.frame.actors[0].body[kLeftHandSlot].transform.rotation.w, 0.70710677f);
}

// nlohmann keeps an integer's sign kind and makes integers beyond 64 bits
// floating point; simdjson refuses those. Every kind must convert as
// get<float>() and get<double>() convert it.
TEST_F(FastFrameDecoderTest, NumbersConvertAsTheReferenceConvertsThem) {
  const std::vector<Case> cases = {
      {R"({"scene":{"timestamp":-0}})", Fast::kTakes},
      {R"({"scene":{"timestamp":-0.0}})", Fast::kTakes},
      {R"({"scene":{"timestamp":9223372036854775807}})", Fast::kTakes},
      {R"({"scene":{"timestamp":9223372036854775808}})", Fast::kTakes},
      {R"({"scene":{"timestamp":-9223372036854775808}})", Fast::kTakes},
      {R"({"scene":{"timestamp":18446744073709551616}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":-9223372036854775809}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":1e-400}})", Fast::kTakes},
      {R"({"scene":{"timestamp":4.9e-324}})", Fast::kTakes},
      {R"({"scene":{"timestamp":1.7976931348623157e308}})", Fast::kTakes},
      {R"({"scene":{"timestamp":1.7976931348623159e308}})", Fast::kDeclines},
      {R"({"scene":{"timestamp":0.1000000000000000055511151231257827021181583404541015625}})", Fast::kTakes},
      {R"({"scene":{"timestamp":123456789012345678901234567890e-10}})", Fast::kTakes},
      {R"({"scene":{"timestamp":1E2,"actors":[]}})", Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"hip":{"position":{"x":-0,"y":-0.0,"z":1e-45},
          "rotation":{"x":-0,"y":-0.0,"z":0,"w":-1}}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"hip":{"position":{"x":16777217,"y":-16777217,
          "z":18446744073709551615}}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"hip":{"position":{"x":3.4028235677973366e38,
          "y":3.4028235677973367e38,"z":1.4012984643248170e-45}}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"actors":[{"body":{"hip":{"position":{"x":18446744073709551616}}}}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"body":{"hip":{"rotation":{"w":-9223372036854775809}}}}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"body":{"hip":{"rotation":{"x":1e39,"y":-1e39}}}}]}})", Fast::kTakes},
      // Numbers in keys nobody reads still have to be numbers, and in range.
      {R"({"scene":{"actors":[]},"other":[1e999]})", Fast::kDeclines},
      {R"({"scene":{"actors":[]},"other":[18446744073709551616]})", Fast::kDeclines},
      {R"({"scene":{"actors":[]},"other":[01]})", Fast::kDeclines},
      {R"({"scene":{"actors":[]},"other":[1.]})", Fast::kDeclines},
      {R"({"scene":{"actors":[]},"other":[tru]})", Fast::kDeclines},
  };
  EXPECT_AGREEMENT_ON(cases);
}

// Numerals of every shape, where the two libraries' number parsers could
// round differently: many digits, long fractions, large and tiny exponents,
// subnormals, integers up to 20 digits. Every component of every joint of 64
// actors, in documents made from a fixed seed.
TEST_F(FastFrameDecoderTest, RandomNumeralsConvertAlike) {
  std::mt19937_64 random(20261223);
  const auto digits = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  const auto numeral = [&] {
    std::string text = random() % 2 ? "-" : "";
    const bool fraction = random() % 2;
    const bool exponent = random() % 2;
    // Integers stay within 64 bits, which simdjson declines beyond.
    const std::size_t integerDigits = 1 + random() % (fraction || exponent ? 20 : 18);
    std::string integer = digits(integerDigits);
    if (integer.size() > 1 && integer[0] == '0') integer[0] = '1';
    text += integer;
    if (fraction) text += "." + digits(1 + random() % 25);
    if (exponent) {
      text += random() % 2 ? "e" : "E";
      text += std::to_string(static_cast<int>(random() % 600) - 330);
    }
    return text;
  };
  for (int document = 0; document < 4; ++document) {
    std::string text = R"({"scene":{"timestamp":)" + numeral() + R"(,"actors":[)";
    for (int actor = 0; actor < 64; ++actor) {
      text += actor == 0 ? R"({"body":{)" : R"(,{"body":{)";
      for (int slot = 0; slot < kJointSlotCount; ++slot) {
        if (slot > 0) text += ",";
        text += "\"" + std::string(kJointNames[static_cast<std::size_t>(slot)]) + R"(":{"position":{"x":)" + numeral() +
                R"(,"y":)" + numeral() + R"(,"z":)" + numeral() + R"(},"rotation":{"x":)" + numeral() + R"(,"y":)" +
                numeral() + R"(,"z":)" + numeral() + R"(,"w":)" + numeral() + "}}";
      }
      text += "}}";
    }
    text += "]}}";
    SCOPED_TRACE("document " + std::to_string(document) + ", " + std::to_string(text.size()) + " bytes");
    ASSERT_LE(text.size(), FastFrameDecoder::kMaxFastDocument);
    ExpectAgreement(text, Fast::kTakes);
  }
}

TEST_F(FastFrameDecoderTest, TextThatIsNotExactlyOneDocument) {
  const std::vector<Case> cases = {
      {"{\"scene\":{\"actors\":[{\"name\":\"A\"}]}} {\"scene\":{}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"A\"}]}}\n", Fast::kTakes},
      {"{\"scene\":{}}]", Fast::kDeclines},
      {"{\"scene\":{}}\x01", Fast::kDeclines},
      {"\xef\xbb\xbf{\"scene\":{\"timestamp\":3,\"actors\":[{\"name\":\"A\"}]}}", Fast::kDeclines},
      {"\xef\xbb{\"scene\":{}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"\xc3\x28\"}]}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"\xed\xa0\x80\"}]}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"\xf4\x90\x80\x80\"}]}}", Fast::kDeclines},
      {"{\"scene\":{\"actors\":[{\"name\":\"a\x01\"}]}}", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"\ud800"}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"\udc00\ud800"}]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[{"name":"\ud83d\ude00 \u0000 \/ \b\f\n\r\t"}]}})", Fast::kTakes},
      {"{\"scene\":{\"actors\":[{\"name\":\"\x7f \xf0\x9f\x98\x80\"}]}}", Fast::kTakes},
      {R"({"scene":{"actors":[1,]}})", Fast::kDeclines},
      {R"({"scene":{"actors":[],}})", Fast::kDeclines},
  };
  EXPECT_AGREEMENT_ON(cases);

  // A zero byte inside the text, which a C string would end at.
  using namespace std::string_literals;
  ExpectAgreement("{\"scene\":{}}\0 "s, Fast::kDeclines);
  ExpectAgreement("{\"scene\":{\"actors\":[{\"name\":\"a\0b\"}]}}"s, Fast::kDeclines);
}

// The fast parser refuses nesting beyond its depth; DecodeFrame then decides.
TEST_F(FastFrameDecoderTest, DeepNestingGoesToTheReference) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  ExpectAgreement(R"({"scene":{"actors":[{"name":"A","body":{"hip":{"x":)" + nested(20) + "}}}]}}", Fast::kTakes);
  ExpectAgreement(R"({"extra":)" + nested(5000) + R"(,"scene":{"actors":[{"name":"A"}]}})", Fast::kDeclines);
  // On the receive thread's stack, as in the plug-in (see tests/frame.cmake).
  std::thread receiveThread([&] { ExpectAgreement(std::string(65000, '['), Fast::kDeclines); });
  receiveThread.join();
}

TEST_F(FastFrameDecoderTest, ActorLimitIsTheReferences) {
  const auto actors = [](std::size_t count) {
    std::string list(2 * count - 1, ',');
    for (std::size_t i = 0; i < list.size(); i += 2) list[i] = '0';
    return R"({"scene":{"timestamp":1,"actors":[)" + list + "]}}";
  };
  ExpectAgreement(actors(kMaxActorsPerFrame), Fast::kTakes);
  ExpectAgreement(actors(kMaxActorsPerFrame + 1), Fast::kDeclines);
  ExpectAgreement(actors(200000), Fast::kDeclines);
}

// Every document within the length limit, up to its last byte, takes the
// fast path (none costs nlohmann's tree); one byte more both refuse alike.
TEST_F(FastFrameDecoderTest, FastPathTakesEveryLengthUpToTheDocumentLimit) {
  const std::string scene = R"({"scene":{"actors":[{"name":"A"}]},"pad":")";
  const std::size_t fill = FastFrameDecoder::kMaxFastDocument - scene.size() - 2;
  ExpectAgreement(scene + std::string(fill, 'p') + "\"}", Fast::kTakes);
  ExpectAgreement(scene + std::string(fill + 1, 'p') + "\"}", Fast::kDeclines);
}

// Like the real stream: Rokoko Studio's field set ("version", "fps", "color",
// "meta", "dimensions", ...) around bodies of every joint.
TEST_F(FastFrameDecoderTest, AgreesOnRealShapedFrames) {
  const std::vector<std::uint8_t> payload = lz4_test::Payload();
  ASSERT_FALSE(payload.empty());
  ExpectAgreement(std::string(payload.begin(), payload.end()), Fast::kTakes);

  for (int actors : {1, 3, 20}) {
    handcast::scene::SceneOptions options;
    options.actorCount = actors;
    options.names = {"Ann",
                     "B\xc3\xa9"
                     "a",
                     "\"Quoted\" \\ name"};
    for (std::int64_t frameIndex : {0, 17, 1000}) {
      SCOPED_TRACE(std::to_string(actors) + " actors, frame " + std::to_string(frameIndex));
      const handcast::scene::SceneFrame scene =
          handcast::scene::MakeScene(options, frameIndex, 1000.0 + static_cast<double>(frameIndex) / 60);
      ExpectAgreement(scene.json, Fast::kTakes);
      const Outcome decoded = Decode(scene.json);
      ASSERT_EQ(decoded.frame.actors.size(), static_cast<std::size_t>(actors));
      EXPECT_EQ(decoded.frame.actors[0].name, "Ann");
      EXPECT_TRUE(decoded.frame.actors[0].body[kRightHandSlot].present);
    }
  }
}

// The decoder appends to the frame it is given; a decline takes back only
// what the fast path added.
TEST_F(FastFrameDecoderTest, AppendsToTheGivenFrameAndRestoresItOnDecline) {
  RokokoFrame start;
  start.timestamp = 7;
  start.actors.resize(1);
  start.actors[0].name = "Earlier";
  start.actors[0].body[kLeftHandSlot].present = true;
  ExpectAgreement(R"({"scene":{"actors":[{"name":"A"},{"name":"B"}]}})", Fast::kTakes, start);
  ExpectAgreement(R"({"scene":{"timestamp":2,"actors":[{"name":"A"},{"name":false}]}})", Fast::kDeclines, start);
  ExpectAgreement(R"({"scene":{"timestamp":2,"actors":[{"name":"A"},{"body":{"hip":{"rotation":7}}}]}})",
                  Fast::kDeclines, start);
}

// JSON v4's performers: "newtons" after "actors", joints in an array of
// named objects, where a later joint of a name replaces an earlier one but
// the earlier one is read first (and may fail), and joints of no slot are
// not read at all.
TEST_F(FastFrameDecoderTest, AgreesOnV4Newtons) {
  const std::vector<Case> cases = {
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"LeftHand","rotation":{"x":1,"w":1}}]}],
          "actors":[{"name":"A"}]}})",
       Fast::kTakes},
      {R"({"scene":{"newtons":[],"actors":[{"name":"A"}]}})", Fast::kTakes},
      {R"({"scene":{"newtons":{"name":"N"},"actors":[]}})", Fast::kTakes},
      {R"({"scene":{"newtons":[5,null,{},{"joints":{"name":"LeftHand"}},{"name":"N","joints":[5,null,
          "LeftHand",[1],{},{"parent":0,"rotation":{"x":1}},{"name":"LeftFinger9Proximal","rotation":"bad"},
          {"name":"Nothing","position":[]},{"name":"LeftHand","rotation":{"x":1,"w":1}}]}]}})",
       Fast::kTakes},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"LeftHand","rotation":{"x":1}},
          {"name":"LeftHand","rotation":{"y":1}},{"name":"LeftFinger1Metacarpal","position":{"x":2}},
          {"name":"Hip","name":"LeftFinger2Tip","rotation":{"z":1}},{"name":"RightFinger1Tip","name":5}]}]}})",
       Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"LeftHand","rotation":{"x":1}},
          {"name":"LeftHand","rotation":{"y":1}},{"name":"LeftFinger1Metacarpal","position":{"x":2}},
          {"name":"Hip","name":"LeftFinger2Tip","rotation":{"z":1}},{"name":5,"name":"RightFinger1Tip"}]}]}})",
       Fast::kTakes},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"LeftHand","rotation":"bad"},
          {"name":"LeftHand","rotation":{"w":1}}]}]}})",
       Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":7,"rotation":{"w":1}}]}]}})", Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":42,"joints":[]}]}})", Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"RightFinger2Medial","position":{"x":"0"}}]}]}})",
       Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":"N","joints":[{"name":"RightFinger1Tip","rotation":{"w":null}}]}]}})",
       Fast::kDeclines},
      {R"({"scene":{"newtons":[{"name":"N","body":{"leftHand":{}},"joints":[]}],
          "actors":[{"name":"A","joints":[{"name":"LeftHand"}],"body":{"leftHand":{}}}]}})",
       Fast::kTakes},
      {R"({"scene":{"newtons":[{"name":"N"}],"newtons":[]}})", Fast::kTakes},
      {R"({"scene":{"newtons":[],"newtons":[{"name":"N"}]}})", Fast::kTakes},
  };
  EXPECT_AGREEMENT_ON(cases);

  // The actor limit counts both lists.
  const auto performers = [](std::size_t count) {
    std::string list(2 * count - 1, ',');
    for (std::size_t i = 0; i < list.size(); i += 2) list[i] = '0';
    return list;
  };
  ExpectAgreement(R"({"scene":{"actors":[)" + performers(40) + R"(],"newtons":[)" + performers(24) + "]}}",
                  Fast::kTakes);
  ExpectAgreement(R"({"scene":{"actors":[)" + performers(40) + R"(],"newtons":[)" + performers(25) + "]}}",
                  Fast::kDeclines);

  for (int actors : {1, 4}) {
    SCOPED_TRACE(std::to_string(actors) + " newtons");
    handcast::scene::SceneOptions options;
    options.actorCount = actors;
    options.format = handcast::scene::SceneFormat::kJsonV4;
    const std::string text = handcast::scene::MakeSceneFrame(options, 42, 12.5);
    ExpectAgreement(text, Fast::kTakes);
    const Outcome decoded = Decode(text);
    EXPECT_TRUE(decoded.frame.hasNewtons);
    ASSERT_EQ(decoded.frame.actors.size(), static_cast<std::size_t>(actors));
    EXPECT_TRUE(decoded.frame.actors[0].body[FingerSlot(kFingerSideLeft, 0, 0)].present);
  }
}

// The work limits of frame/document_limits.h: the fast path never takes a
// document that DecodeFrame refuses by them, and takes real-sized ones within.
TEST_F(FastFrameDecoderTest, DocumentLimitsAreTheReferences) {
  const std::string scene = R"({"scene":{"actors":[{"name":"A"}]},"extra":[)";
  const auto listOf = [&](const char* element) {
    return [&scene, element](std::size_t count) {
      std::string text = scene + element;
      for (std::size_t i = 1; i < count; ++i) (text += ",") += element;
      return text + "]}";
    };
  };
  for (const char* element : {"0", "{}", "[]", "[0]"}) {
    SCOPED_TRACE(std::string("a list of ") + element);
    const auto document = listOf(element);
    // The longest list within the limit, found by the limit's own scan.
    std::size_t low = 1, high = kMaxDocumentValues;
    while (low + 1 < high) {
      const std::size_t middle = (low + high) / 2;
      (CheckDocumentLimits(document(middle)) == DocumentLimit::kWithin ? low : high) = middle;
    }
    ASSERT_EQ(CheckDocumentLimits(document(low)), DocumentLimit::kWithin);
    ASSERT_EQ(CheckDocumentLimits(document(low + 1)), DocumentLimit::kTooManyValues);
    ExpectAgreement(document(low), Fast::kTakes);
    ExpectAgreement(document(low + 1), Fast::kDeclines);
  }

  // "extra" nests its value one level inside the document.
  const auto nested = [&](std::size_t depth, bool objects) {
    std::string text = R"({"scene":{"actors":[{"name":"A"}]},"extra":)";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
    text += objects ? "1" : "";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
    return text + "}";
  };
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    ExpectAgreement(nested(kMaxDocumentDepth - 2, objects), Fast::kTakes);
    // At the limit itself simdjson's count may decline; DecodeFrame takes it.
    ExpectAgreement(nested(kMaxDocumentDepth - 1, objects), Fast::kMayDecline);
    ExpectAgreement(nested(kMaxDocumentDepth, objects), Fast::kDeclines);
    EXPECT_EQ(CheckDocumentLimits(nested(kMaxDocumentDepth - 1, objects)), DocumentLimit::kWithin);
    EXPECT_EQ(CheckDocumentLimits(nested(kMaxDocumentDepth, objects)), DocumentLimit::kTooDeep);
  }

  const std::string name = R"({"scene":{"actors":[{"name":")";
  const std::string end = R"("}]}})";
  ExpectAgreement(name + std::string(kMaxDocumentBytes - name.size() - end.size() + 1, 'n') + end, Fast::kDeclines);
}

// The parser's buffers are reused: a large document, a failing one and a
// small one after each other decode as each does alone.
TEST_F(FastFrameDecoderTest, ReusedDecoderCarriesNothingOver) {
  handcast::scene::SceneOptions options;
  options.actorCount = 5;
  const std::string large = handcast::scene::MakeSceneFrame(options, 3, 1.0);
  // Larger than the buffers the decoder keeps.
  options.actorCount = 45;
  const std::string huge = handcast::scene::MakeSceneFrame(options, 4, 2.0);
  ASSERT_GT(huge.size(), FastFrameDecoder::kMaxKeptCapacity);
  ASSERT_LT(huge.size(), FastFrameDecoder::kMaxFastDocument);
  const std::string texts[] = {large,
                               R"({"scene":{"actors":[{"name":"A","body":{"hip":5}}]}})",
                               R"({"scene":{"actors":[{"name":3}]}})",
                               "{\"scene\":{\"actors\":[",
                               huge,
                               R"({"scene":{"timestamp":2,"actors":[{}]}})",
                               large,
                               huge,
                               R"({"scene":{"actors":[{"name":3}]}})",
                               large};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const Outcome reused = Decode(text);
    FastFrameDecoder fresh;
    const PaddedText padded(text);
    RokokoFrame alone;
    testing::internal::CaptureStderr();
    const bool ok = fresh.Decode(padded.View(), alone);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reused.ok, ok);
    EXPECT_EQ(FrameDifference(reused.frame, alone), "");
    if (text == large || text == huge) {
      EXPECT_EQ(FastPath(text), Fast::kTakes);
    }
  }
}

// The bytes after the text are the parser's read-ahead room, not input.
TEST_F(FastFrameDecoderTest, WhatFollowsTheTextIsNotRead) {
  const char* const texts[] = {R"({"scene":{"actors":[{"name":"A","body":{"hip":{"position":{"x":1.5}}}}]}})",
                               R"({"scene":{"timestamp":12})", R"({"scene":{"actors":[{"name":"A)"};
  for (const char* text : texts) {
    for (char padding : {' ', '\0', '"', '}', '1', '\\'}) {
      SCOPED_TRACE(std::string(text) + " padded with byte " + std::to_string(padding));
      const Outcome reference = Reference(text);
      const PaddedText padded(text, padding);
      RokokoFrame frame;
      testing::internal::CaptureStderr();
      EXPECT_EQ(decoder.Decode(padded.View(), frame), reference.ok);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), reference.stderrText);
      EXPECT_EQ(FrameDifference(frame, reference.frame), "");
    }
  }
}

}  // namespace
