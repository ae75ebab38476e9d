// DecodeFrame and the joint-name table: document shapes, typed reads and
// their failures, rotation normalisation, slot bookkeeping across actors, the
// actor limit, and inputs built to exhaust memory or the stack.
#include "frame/frame_decoder.h"
#include "decode_capture.h"
#include "every_line_clock.h"

#include "frame/document_limits.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

// Feeds JSON texts to DecodeFrame, mostly through Decode, which hands back the success flag, the
// captured stderr text and the resulting frame, and checks these three against each other. Most
// cases sit in tables walked by a loop whose SCOPED_TRACE names the failing row, and small
// builders wrap a joint, a body or a number of actors in the surrounding document. A refused
// document is recognised by one line on stderr, either the JSON library's text behind a prefix or
// a fixed "Frame refused" line. The last two tests bypass decoding and check the joint-name table,
// on whose slot numbers the other tests rely.
enum class Report { kNone, kJsonError };

using handcast_test::Decode;
using handcast_test::Decoded;

// One line starting with the decoder's prefix and carrying the library's text.
void ExpectJsonErrorLine(const std::string& text) {
  // The library starts its exception texts with "[json.exception.", followed by the error's kind
  // and number, so the check stops before the part that differs between parse, type and range
  // errors.
  const std::string prefix = "JSON parsing error: [json.exception.";
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // On an empty text the check below would pass by accident: find returns npos, and size() - 1
  // wraps round to the same value. Otherwise that check demands exactly one newline, as the last
  // character.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// The joint text is pasted in as raw JSON, so a case can put a value of any type where an object
// is expected. A string value must bring its own quotes.
std::string WithLeftHand(const std::string& joint) {
  return R"({"scene":{"actors":[{"body":{"leftHand":)" + joint + "}}]}}";
}

// An untouched slot has position zero and the identity rotation, so w is 1 and not 0. The
// comparisons are exact because these values are not computed.
void ExpectDefaultSlot(const JointSlot& slot) {
  EXPECT_EQ(slot.transform.position.x, 0.0f);
  EXPECT_EQ(slot.transform.position.y, 0.0f);
  EXPECT_EQ(slot.transform.position.z, 0.0f);
  EXPECT_EQ(slot.transform.rotation.x, 0.0f);
  EXPECT_EQ(slot.transform.rotation.y, 0.0f);
  EXPECT_EQ(slot.transform.rotation.z, 0.0f);
  EXPECT_EQ(slot.transform.rotation.w, 1.0f);
}

// Checks the transforms as well as the flags: a slot whose flag was cleared but whose old numbers
// stayed behind fails here.
void ExpectAllSlotsEmpty(const RokokoActor& actor) {
  for (int i = 0; i < kJointSlotCount; ++i) {
    SCOPED_TRACE(kJointNames[static_cast<std::size_t>(i)]);
    const JointSlot& slot = actor.body[static_cast<std::size_t>(i)];
    EXPECT_FALSE(slot.present);
    ExpectDefaultSlot(slot);
  }
}

// NaN is unequal to itself, so an expected NaN needs its own branch. Other values may differ by a
// few units in the last place, which normalisation needs; equal infinities also pass.
void ExpectComponent(float expected, float actual, const char* name) {
  SCOPED_TRACE(name);
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_FLOAT_EQ(expected, actual);
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// One component of a rotation that is 1 beside another that is 1: the length is sqrt(2), and 1 /
// 1.41421356 = 0.70710678, rounded to float.
constexpr float kHalfSqrt2 = 0.70710677f;

TEST(FrameDecoder, DocumentShapesAndTimestamps) {
  struct Case {
    const char* text;
    bool ok;
    Report report;
    std::size_t actors;
    double timestamp;
  };
  // Keys are case-sensitive, so "Timestamp":true is ignored while "timestamp":true fails. A
  // container of the wrong type is treated as absent, yet a non-object entry inside the actors
  // array still counts as an actor, hence 2 for [5,null]. 1e999 is beyond the range of a double
  // and fails while parsing.
  const Case cases[] = {
      {"{}", true, Report::kNone, 0, 0},
      {" \t\r\n{}\n ", true, Report::kNone, 0, 0},
      {"[1,2]", true, Report::kNone, 0, 0},
      {"null", true, Report::kNone, 0, 0},
      {R"({"scene":5})", true, Report::kNone, 0, 0},
      {R"({"scene":[{"timestamp":3}]})", true, Report::kNone, 0, 0},
      {R"({"Scene":{"timestamp":3,"actors":[{}]}})", true, Report::kNone, 0, 0},
      {R"({"scene":{"actors":[]}})", true, Report::kNone, 0, 0},
      {R"({"scene":{"actors":{"name":"A"}}})", true, Report::kNone, 0, 0},
      {R"({"scene":{"actors":"A"}})", true, Report::kNone, 0, 0},
      {R"({"scene":{"actors":[5,null]}})", true, Report::kNone, 2, 0},
      {R"({"scene":{"timestamp":12}})", true, Report::kNone, 0, 12.0},
      {R"({"scene":{"timestamp":-7}})", true, Report::kNone, 0, -7.0},
      {R"({"scene":{"timestamp":18446744073709551615}})", true, Report::kNone, 0, 18446744073709551615.0},
      {R"({"scene":{"timestamp":1234.5678901234}})", true, Report::kNone, 0, 1234.5678901234},
      {R"({"scene":{"Timestamp":true}})", true, Report::kNone, 0, 0},
      {R"({"scene":{"timestamp":true}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"timestamp":"12"}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"timestamp":null}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"timestamp":[1]}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"timestamp":1e999}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"actors":[{"name":"A"}]},"x":1})", true, Report::kNone, 1, 0},
      {R"({"scene":{"actors":[{"name":3}]}})", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"actors":[{"name":null}]}})", false, Report::kJsonError, 0, 0},
      {"", false, Report::kJsonError, 0, 0},
      {"   ", false, Report::kJsonError, 0, 0},
      {"{} {}", false, Report::kJsonError, 0, 0},
      {"{}x", false, Report::kJsonError, 0, 0},
      {"{},", false, Report::kJsonError, 0, 0},
      {R"({"scene":)", false, Report::kJsonError, 0, 0},
      {R"({"scene":{"actors":[{"name":"A")", false, Report::kJsonError, 0, 0},
      {"{/* note */}", false, Report::kJsonError, 0, 0},
      {"// note\n{}", false, Report::kJsonError, 0, 0},
      {"{'scene':{}}", false, Report::kJsonError, 0, 0},
      {"{\"scene\":{\"actors\":[{\"name\":\"\xff\"}]}}", false, Report::kJsonError, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = Decode(c.text);
    EXPECT_EQ(d.ok, c.ok);
    if (c.report == Report::kNone) {
      EXPECT_EQ(d.stderrText, "");
    } else {
      ExpectJsonErrorLine(d.stderrText);
    }
    // Checked after failures too: the actor whose name has the wrong type must not have been
    // added, so those rows expect 0.
    EXPECT_EQ(d.frame.actors.size(), c.actors);
    // Exact equality works because both sides round to the nearest double; 18446744073709551615,
    // for instance, becomes 2^64 in the document and in the table.
    EXPECT_EQ(d.frame.timestamp, c.timestamp);
  }
}

TEST(FrameDecoder, ActorNames) {
  const Decoded d = Decode(R"({"scene":{"actors":[{"name":"Ana"},{},{"name":""},{"name":"B\u00e9a \"2\""},7]}})");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 5u);
  EXPECT_EQ(d.frame.actors[0].name, "Ana");
  // The expected bytes are the UTF-8 form of U+00E9. The literal is split after \xa9 because a hex
  // escape takes as many hex digits as follow, and the "a" of the name would be read as one.
  EXPECT_EQ(d.frame.actors[1].name, "");
  EXPECT_EQ(d.frame.actors[2].name, "");
  EXPECT_EQ(d.frame.actors[3].name,
            "B\xc3\xa9"
            "a \"2\"");
  EXPECT_EQ(d.frame.actors[4].name, "");
}

TEST(FrameDecoder, NonObjectActorsAndBodiesYieldEmptySlots) {
  const Decoded d = Decode(R"({"scene":{"actors":[5,null,{"name":"A","body":[1]},{"body":null},{"body":{}}]}})");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 5u);
  for (const RokokoActor& actor : d.frame.actors) {
    ExpectAllSlotsEmpty(actor);
  }
  EXPECT_EQ(d.frame.actors[2].name, "A");
}

TEST(FrameDecoder, JointValuesAndComponentReads) {
  struct Case {
    const char* joint;
    bool ok;
    JointPosition position;
    JointRotation rotation;
  };
  // Also the expected rotation where none is given or its length is too small. Components left out
  // default to x, y, z = 0 and w = 1, so {"w":2} normalises to this as well.
  const JointRotation identity;
  // A joint of any type marks its slot present, but a "position" or "rotation" that is not an
  // object fails. Booleans read as 1 and 0. For (1,2,2,4) the squares add up to 25, so each
  // component is divided by 5. A length of 0.00005 falls back to identity while 0.0002 is still
  // normalised. 1e39 overflows float to infinity: a position keeps it, whereas in a rotation
  // infinity / infinity gives NaN and the finite components divide to 0.
  const Case cases[] = {
      {"null", true, {}, identity},
      {"5", true, {}, identity},
      {R"("leftHand")", true, {}, identity},
      {"[1,2,3]", true, {}, identity},
      {"{}", true, {}, identity},
      {R"({"Rotation":{"x":1},"POSITION":{"x":1}})", true, {}, identity},
      {R"({"position":{"x":1,"y":-2.5,"z":300000}})", true, {1, -2.5f, 300000}, identity},
      {R"({"position":{"y":7}})", true, {0, 7, 0}, identity},
      {R"({"position":{"x":true,"y":false,"X":9}})", true, {1, 0, 0}, identity},
      {R"({"position":{"z":-9223372036854775808}})", true, {0, 0, -9.223372e18f}, identity},
      {R"({"rotation":{"x":1}})", true, {}, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
      {R"({"rotation":{"x":1,"y":2,"z":2,"w":4}})", true, {}, {0.2f, 0.4f, 0.4f, 0.8f}},
      {R"({"rotation":{"x":0.5,"y":0.5,"z":0.5,"w":0.5}})", true, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {R"({"rotation":{"x":0,"y":0,"z":0,"w":0}})", true, {}, identity},
      {R"({"rotation":{"w":2}})", true, {}, identity},
      {R"({"rotation":{"w":-1}})", true, {}, {0, 0, 0, -1}},
      {R"({"rotation":{"x":true,"w":false}})", true, {}, {1, 0, 0, 0}},
      {R"({"rotation":{"x":0.00005,"w":0}})", true, {}, identity},
      {R"({"rotation":{"z":0.0002,"w":0}})", true, {}, {0, 0, 1, 0}},
      {R"({"rotation":{"x":1e39}})", true, {}, {kNaN, 0, 0, 0}},
      {R"({"rotation":{"y":-1e39,"w":2}})", true, {}, {0, kNaN, 0, 0}},
      {R"({"position":{"x":1e39}})", true, {std::numeric_limits<float>::infinity(), 0, 0}, identity},
      {R"({"position":[1,2,3]})", false, {}, identity},
      {R"({"position":5})", false, {}, identity},
      {R"({"position":null})", false, {}, identity},
      {R"({"position":{"x":"1"}})", false, {}, identity},
      {R"({"position":{"y":null}})", false, {}, identity},
      {R"({"rotation":"q"})", false, {}, identity},
      {R"({"rotation":[0,0,0,1]})", false, {}, identity},
      {R"({"rotation":{"w":{}}})", false, {}, identity},
      {R"({"rotation":{"z":[0]}})", false, {}, identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joint);
    const Decoded d = Decode(WithLeftHand(c.joint));
    EXPECT_EQ(d.ok, c.ok);
    // A failing joint takes its whole actor with it, so there is no slot to compare, and the
    // position and rotation columns of such rows are not read.
    if (!c.ok) {
      ExpectJsonErrorLine(d.stderrText);
      EXPECT_TRUE(d.frame.actors.empty());
      continue;
    }
    EXPECT_EQ(d.stderrText, "");
    ASSERT_EQ(d.frame.actors.size(), 1u);
    const JointSlot& slot = d.frame.actors[0].body[kLeftHandSlot];
    EXPECT_TRUE(slot.present);
    ExpectComponent(c.position.x, slot.transform.position.x, "position.x");
    ExpectComponent(c.position.y, slot.transform.position.y, "position.y");
    ExpectComponent(c.position.z, slot.transform.position.z, "position.z");
    ExpectComponent(c.rotation.x, slot.transform.rotation.x, "rotation.x");
    ExpectComponent(c.rotation.y, slot.transform.rotation.y, "rotation.y");
    ExpectComponent(c.rotation.z, slot.transform.rotation.z, "rotation.z");
    ExpectComponent(c.rotation.w, slot.transform.rotation.w, "rotation.w");
  }
}

TEST(FrameDecoder, EveryKeyFillsItsOwnSlot) {
  std::string body;
  for (int i = 0; i < kJointSlotCount; ++i) {
    if (!body.empty()) body += ",";
    // Each joint carries its own slot index as x, so two swapped keys show up. Index 23 yields
    // "leftThumbProximal":{"position":{"x":23}}.
    body += "\"" + std::string(kJointNames[static_cast<std::size_t>(i)]) + R"(":{"position":{"x":)" +
            std::to_string(i) + "}}";
  }
  const Decoded d = Decode(R"({"scene":{"actors":[{"body":{)" + body + "}}]}}");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 1u);
  for (int i = 0; i < kJointSlotCount; ++i) {
    SCOPED_TRACE(kJointNames[static_cast<std::size_t>(i)]);
    const JointSlot& slot = d.frame.actors[0].body[static_cast<std::size_t>(i)];
    EXPECT_TRUE(slot.present);
    EXPECT_EQ(slot.transform.position.x, static_cast<float>(i));
  }
}

TEST(FrameDecoder, KeysOutsideTheTableAreIgnored) {
  // An empty object is enough to mark a slot present, so a key matched too loosely, by ignoring
  // case, a trailing space or a missing segment, would be noticed.
  const Decoded d = Decode(R"({"scene":{"actors":[{"body":{
      "LeftHand":{}, "lefthand":{}, "leftHand ":{}, "hand":{}, "leftThumb":{},
      "leftThumbProximal2":{}, "RightLittleTip":{}, "":{}}}]}})");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 1u);
  ExpectAllSlotsEmpty(d.frame.actors[0]);
}

TEST(FrameDecoder, TableKeysAmongOtherKeysAreFound) {
  // The extra keys are prefixes and extensions of real ones, or sort before and after them:
  // "leftHan" and "leftHandle" surround "leftHand", while "a" and "~" lie at the two ends. A
  // search that stops early or matches by prefix would miss a slot or fill a wrong one.
  const Decoded d = Decode(R"({"scene":{"actors":[{"body":{
      "a":{}, "hip":{}, "hipX":{}, "leftHandle":{}, "leftHand":{}, "leftHan":{},
      "rightToe":{}, "rightToeEnd":{}, "rightToeEnds":{}, "~":{}, "zzz":{}}}]}})");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 1u);
  for (int i = 0; i < kJointSlotCount; ++i) {
    const std::string_view key = kJointNames[static_cast<std::size_t>(i)];
    SCOPED_TRACE(key);
    const bool expected = key == "hip" || key == "leftHand" || key == "rightToe" || key == "rightToeEnd";
    EXPECT_EQ(d.frame.actors[0].body[static_cast<std::size_t>(i)].present, expected);
  }
}

// "chest" sorts before "hip" but comes after it in the table; the table's
// order decides which fault is reported.
TEST(FrameDecoder, FirstFaultySlotInTableOrderIsReported) {
  const Decoded d = Decode(R"({"scene":{"actors":[{"body":{
      "chest":{"position":[0,0,0]}, "hip":{"rotation":"q"}}}]}})");
  EXPECT_FALSE(d.ok);
  ExpectJsonErrorLine(d.stderrText);
  // The library's type error names the type it met. "string" can only come from the rotation of
  // "hip" and "array" only from the position of "chest", so the two words tell which fault was
  // reached first.
  EXPECT_NE(d.stderrText.find("string"), std::string::npos) << d.stderrText;
  EXPECT_EQ(d.stderrText.find("array"), std::string::npos) << d.stderrText;
}

// The decoder builds every actor in one reused record; nothing may leak from
// one actor into the next.
TEST(FrameDecoder, EachActorStartsEmpty) {
  const Decoded d = Decode(R"({"scene":{"actors":[
      {"name":"First","body":{"leftHand":{"position":{"x":1,"y":2,"z":3},"rotation":{"x":1}},
                              "rightLittleTip":{"rotation":{"y":1}}}},
      {"body":{}},
      {"body":{"rightHand":{"position":{"y":5}}}}]}})");
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 3u);
  EXPECT_TRUE(d.frame.actors[0].body[kLeftHandSlot].present);
  // The last slot is rightLittleTip, 23 + 20 * 1 + 4 * 4 + 3 = 62. Filling it as well as an early
  // slot shows whether the reset covers the array to its end.
  EXPECT_TRUE(d.frame.actors[0].body[kJointSlotCount - 1].present);
  EXPECT_EQ(d.frame.actors[1].name, "");
  ExpectAllSlotsEmpty(d.frame.actors[1]);
  const RokokoActor& third = d.frame.actors[2];
  EXPECT_FALSE(third.body[kLeftHandSlot].present);
  // The first actor put 1, 2, 3 and a rotation here. Clearing only the flag would leave them
  // behind.
  ExpectDefaultSlot(third.body[kLeftHandSlot]);
  ASSERT_TRUE(third.body[kRightHandSlot].present);
  EXPECT_EQ(third.body[kRightHandSlot].transform.position.x, 0.0f);
  EXPECT_EQ(third.body[kRightHandSlot].transform.position.y, 5.0f);
}

TEST(FrameDecoder, FailureKeepsTimestampAndEarlierActorsOnly) {
  // The second actor fails at three depths: at its name, after "hip" has already been read, and in
  // the last slot. Each time it is dropped whole, and "C" behind it is not added although it is
  // valid.
  const char* const texts[] = {
      R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},{"name":3},{"name":"C"}]}})",
      R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},
          {"name":"B","body":{"hip":{},"leftHand":{"position":[0,0,0]}}},{"name":"C"}]}})",
      R"({"scene":{"timestamp":4.5,"actors":[{"name":"A"},
          {"name":"B","body":{"rightLittleTip":{"rotation":{"w":"1"}}}},{"name":"C"}]}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Decoded d = Decode(text);
    EXPECT_FALSE(d.ok);
    ExpectJsonErrorLine(d.stderrText);
    EXPECT_EQ(d.frame.timestamp, 4.5);
    ASSERT_EQ(d.frame.actors.size(), 1u);
    EXPECT_EQ(d.frame.actors[0].name, "A");
  }
}

TEST(FrameDecoder, AppendsWithoutClearingTheFrame) {
  RokokoFrame frame;
  frame.actors.resize(1);
  frame.actors[0].name = "Earlier";
  // GetCapturedStderr ends this capture, so the two calls must stay paired. The check between them
  // is an EXPECT because an ASSERT would return early and leave stderr captured for the tests that
  // follow.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(DecodeFrame(R"({"scene":{"actors":[{"name":"A"},{"name":"B"}]}})", frame));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(frame.actors.size(), 3u);
  EXPECT_EQ(frame.actors[0].name, "Earlier");
  EXPECT_EQ(frame.actors[2].name, "B");
}

// {"scene":{"timestamp":1,"actors":[0,0,...,0]}} with `count` zeros.
std::string ActorsDocument(std::size_t count) {
  // `count` zeros need count - 1 commas between them: 3 gives "0,0,0", five characters. The count
  // must be at least 1, since 0 would wrap the length round to the largest size_t.
  std::string actors(2 * count - 1, ',');
  for (std::size_t i = 0; i < actors.size(); i += 2) actors[i] = '0';
  return R"({"scene":{"timestamp":1,"actors":[)" + actors + "]}}";
}

TEST(FrameDecoder, FramesWithMoreThan64ActorsAreRefused) {
  // The longest document read is 1 MiB; filled with the shortest actors it
  // names about half a million of them, which the value limit refuses before
  // anything is parsed.
  constexpr std::size_t kLargestPayload = kMaxDocumentBytes;
  // One actor makes 38 bytes and each further one adds 2, so (1048576 - 38) / 2 + 1 = 524270
  // actors fill the limit to the byte. A longer text would be refused for its length instead of
  // its number of values.
  const std::size_t fillCount = (kLargestPayload - ActorsDocument(1).size()) / 2 + 1;
  ASSERT_LE(ActorsDocument(fillCount).size(), kLargestPayload);

  struct Case {
    std::size_t count;
    const char* line;  // null when accepted
  };
  const Case cases[] = {{kMaxActorsPerFrame - 1, nullptr},
                        {kMaxActorsPerFrame, nullptr},
                        {kMaxActorsPerFrame + 1, "Frame refused: 65 actors exceed the limit of 64\n"},
                        {fillCount, "Frame refused: the document holds more than 65536 values\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const Decoded d = Decode(ActorsDocument(c.count));
    EXPECT_EQ(d.ok, c.line == nullptr);
    if (c.line == nullptr) {
      EXPECT_EQ(d.stderrText, "");
      EXPECT_EQ(d.frame.actors.size(), c.count);
    } else {
      EXPECT_EQ(d.stderrText, c.line);
      EXPECT_TRUE(d.frame.actors.empty());
      // A capacity of 0 shows that no room was reserved for the announced actors before the
      // refusal; an empty vector alone would not prove that.
      EXPECT_EQ(d.frame.actors.capacity(), 0u);
    }
  }
}

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// The receive thread is a plain std::thread; on Windows its stack is the
// host's default (1 MiB for this test binary, see tests/frame.cmake). Nesting
// beyond the depth limit is refused before the parser sees it, wherever in
// the document it is; nesting within it is parsed and ignored.
TEST(FrameDecoder, DeeplyNestedInputLeavesTheStackAlone) {
  constexpr std::size_t kDepth = 65000;  // as deep as one datagram can nest
  // Unlike a bare run of '[', this is balanced and well formed, so the depth is the only reason to
  // refuse the documents that contain it.
  const std::string nested = std::string(kDepth / 2, '[') + std::string(kDepth / 2, ']');
  // Inside "hip" five levels are already open: the root, the scene, the actors array, the actor
  // and the body. With the limit at 64 this adds 59 and lands exactly on it.
  const std::string deepest = std::string(kMaxDocumentDepth - 5, '[') + std::string(kMaxDocumentDepth - 5, ']');
  const char* const kTooDeep = "Frame refused: the document nests deeper than 64 levels\n";
  struct Case {
    std::string text;
    const char* line;  // null when accepted
  };
  const Case cases[] = {
      {std::string(kDepth, '['), kTooDeep},
      {Repeat(R"({"a":)", kDepth / 5), kTooDeep},
      {R"({"extra":)" + nested + R"(,"scene":{"actors":[{"name":"A"}]}})", kTooDeep},
      {R"({"scene":{"actors":[{"name":"A","body":{"hip":{"x":)" + nested + "}}}]}}", kTooDeep},
      {R"({"scene":{"actors":[{"name":"A","body":{"hip":)" + nested + "}}]}}", kTooDeep},
      {R"({"extra":)" + deepest + R"(,"scene":{"actors":[{"name":"A"}]}})", nullptr},
      {R"({"scene":{"actors":[{"name":"A","body":{"hip":)" + deepest + "}}]}}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Decoded d;
    // The result is written through a reference, so it may be read only after the join. Running on
    // a thread of its own gives the decoder that thread's stack rather than the main one.
    std::thread receiveThread([&] { d = Decode(c.text); });
    receiveThread.join();
    EXPECT_EQ(d.ok, c.line == nullptr);
    if (c.line == nullptr) {
      EXPECT_EQ(d.stderrText, "");
      ASSERT_EQ(d.frame.actors.size(), 1u);
      EXPECT_EQ(d.frame.actors[0].name, "A");
    } else {
      EXPECT_EQ(d.stderrText, c.line);
      EXPECT_TRUE(d.frame.actors.empty());
    }
  }
}

TEST(JointNameTable, FingerSlotsAreSideFingerSegment) {
  const char* const sides[] = {"left", "right"};
  // These lists follow the table's order. The loops below run to kFingerCount and
  // kSegmentsPerFinger, so raising either constant without extending its list would read past the
  // end.
  const char* const fingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
  const char* const segments[] = {"Proximal", "Medial", "Distal", "Tip"};
  for (int s = 0; s < 2; ++s) {
    for (int f = 0; f < kFingerCount; ++f) {
      for (int g = 0; g < kSegmentsPerFinger; ++g) {
        const std::string key = std::string(sides[s]) + fingers[f] + segments[g];
        SCOPED_TRACE(key);
        const int slot = FingerSlot(s, f, g);
        // A side spans 20 slots, five fingers of four segments, behind the 23 slots of the body.
        // Right index distal is 23 + 20 * 1 + 4 * 1 + 2 = 49.
        EXPECT_EQ(slot, 23 + 20 * s + 4 * f + g);
        EXPECT_EQ(kJointNames[static_cast<std::size_t>(slot)], key);
      }
    }
  }
}

TEST(JointNameTable, LookupFindsEveryKeyAndNothingElse) {
  for (int i = 0; i < kJointSlotCount; ++i) {
    SCOPED_TRACE(i);
    // Going from index to name and back also rules out duplicates: with the same name in two
    // slots, the lookup could return only one of the two indices.
    EXPECT_EQ(JointSlotIndex(kJointNames[static_cast<std::size_t>(i)]), i);
  }
  // The round trip above holds for a table in any order, so these two pin it down: "hip" is first,
  // and "rightToeEnd" is the last slot before the fingers start at 23.
  EXPECT_EQ(JointSlotIndex("hip"), 0);
  EXPECT_EQ(JointSlotIndex("rightToeEnd"), 22);
  for (const char* key : {"", "Hip", "leftHAND", "leftThumb", "rightLittleTip "}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(JointSlotIndex(key), -1);
  }
}

}  // namespace
