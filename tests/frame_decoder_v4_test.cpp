// DecodeFrame on Rokoko Studio's JSON v4 layout ("newtons"), with documents
// shaped like what Studio sends: "version" "3,0", every scene array present
// and the unused ones empty, "meta", "color" and "dimensions" beside the
// joints, numbers with capital-E exponents, the thumb without a "Medial".
// Also the document limits that refuse a payload before it is parsed.
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_capture.h"
#include "every_line_clock.h"
#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "tools/scene/synthetic_scene.h"

namespace {

// These cases check the line of every failure they cause, repeats included.
const bool kEveryLineWritten = (handcast_test::WriteEveryRepeatedLine(), true);

using handcast_test::Decode;
using handcast_test::Decoded;

struct V4Joint {
  // Copied into the JSON as it stands, so it must not hold quotes or backslashes.
  std::string name;
  int parent;
  // A borrowed pointer: the string it points into has to live until JointText has copied it.
  const char* rotation;  // the "rotation" object's text
};

std::string JointText(const V4Joint& j) {
  // Every joint gets the same position, so ExpectHand can check x and z without knowing which
  // joint it looks at. Only the rotation tells the joints apart.
  return R"({"name":")" + j.name + R"(","parent":)" + std::to_string(j.parent) +
         R"(,"position":{"x":-1.38436562E-07,"y":0.9512,"z":2.5E-03},"rotation":)" + j.rotation + "}";
}

// One newton as Studio writes it, with `joints` in the order given.
std::string NewtonText(
    const std::string& name, const std::vector<V4Joint>& joints,
    const char* meta = R"({"hasBody":true,"hasLeftHand":true,"hasRightHand":true,"hasFace":false})") {
  // The meta text goes in as raw JSON, which lets a test pass another shape, such as an array, in
  // place of the usual object.
  std::string text = R"({"name":")" + name + R"(","color":[0.235294119,0.384313732,1.0],"meta":)" + meta +
                     R"(,"dimensions":{"totalHeight":1.79999995,"hipHeight":0.949999988},"joints":[)";
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (i > 0) text += ",";
    text += JointText(joints[i]);
  }
  return text + "]}";
}

std::string V4Document(const std::string& version, const std::vector<std::string>& newtons,
                       const std::string& actors = "") {
  // The version is raw JSON too: a caller passes the quotes for a string and leaves them out for a
  // number. The timestamp 1.25E+02 is 125. Newtons and actors are also pasted in unchanged, so an
  // entry may be "7" or "{}".
  std::string text = R"({"version":)" + version + R"(,"fps":60,"scene":{"timestamp":1.25E+02,"actors":[)" + actors +
                     R"(],"newtons":[)";
  for (std::size_t i = 0; i < newtons.size(); ++i) {
    if (i > 0) text += ",";
    text += newtons[i];
  }
  return text + R"(],"props":[],"characters":[]}})";
}

// Distinct rotations, so that a joint landing in the wrong slot shows. Each is
// the rotation about x by a small angle; RotationAngle reads it back.
std::string Rotation(int k) {
  // The + 1 keeps code 0 away from the identity rotation, which an unfilled slot holds. Sine and
  // cosine of one angle form a unit quaternion, so normalising it leaves the code readable.
  const double half = 0.01 * (k + 1);
  char text[128];
  std::snprintf(text, sizeof(text), R"({"x":%.8E,"y":0,"z":0,"w":%.8E})", std::sin(half), std::cos(half));
  return text;
}

int RotationCode(const JointSlot& slot) {
  // Undoes Rotation: code 4 was written as sin(0.05), asin gives about 0.05, division gives about
  // 5, and taking off 1 gives 4. Rounding absorbs the loss from printing and from float. An
  // identity slot reads as -1. This works for codes up to 156, beyond which the angle passes a
  // quarter turn and asin no longer returns it.
  return static_cast<int>(std::lround(std::asin(slot.transform.rotation.x) / 0.01)) - 1;
}

// Left or right hand: the hand, then the fingers as Studio names them, every
// joint with its own rotation code; the code of each name is kept.
struct Hand {
  std::vector<V4Joint> joints;
  std::vector<std::string> rotations;  // keeps the texts alive
};

// The texts are appended to the caller's vector, because the returned joints only point at them;
// that vector has to outlive the joints.
std::vector<V4Joint> HandJoints(const std::string& side, int firstCode, std::vector<std::string>& texts) {
  std::vector<std::string> names = {side + "Hand"};
  for (int n = 1; n <= 5; ++n) {
    const std::string finger = side + "Finger" + std::to_string(n);
    for (const char* segment : {"Metacarpal", "Proximal", "Medial", "Distal", "Tip"}) {
      // The thumb has no "Medial", so it gives 4 names and the other fingers 5 each. With the hand
      // itself that makes 1 + 4 + 20 = 25 joints.
      if (n == 1 && std::string(segment) == "Medial") continue;
      names.push_back(finger + segment);
    }
  }
  // Room is made before the loop so that its push_back calls do not move the strings whose c_str()
  // pointers are being collected.
  texts.reserve(texts.size() + names.size() + 64);
  std::vector<V4Joint> joints;
  for (std::size_t i = 0; i < names.size(); ++i) {
    texts.push_back(Rotation(firstCode + static_cast<int>(i)));
    joints.push_back({names[i], i == 0 ? 0 : 1, texts.back().c_str()});
  }
  return joints;
}

// The code a v4 joint name got in HandJoints(side, firstCode).
int CodeOf(const std::string& side, int firstCode, const std::string& name) {
  // Builds the same list again instead of keeping a map, so a joint's code is firstCode plus its
  // place in the list. "LeftFinger2Proximal" stands at index 6, after the hand, four thumb joints
  // and its own metacarpal: code 6 from 0, or 36 for the right hand from 30.
  std::vector<std::string> texts;
  const std::vector<V4Joint> joints = HandJoints(side, firstCode, texts);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (joints[i].name == name) return firstCode + static_cast<int>(i);
  }
  return -1;
}

// Which v4 joint feeds each slot that the hand conversion reads.
void ExpectHand(const RokokoActor& actor, const std::string& side, int firstCode) {
  const std::string lower = side == "Left" ? "left" : "right";
  const char* const fingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
  struct Row {
    std::string slot;
    std::string v4;
  };
  // The thumb is shifted by one segment: the "Metacarpal" of v4 fills the proximal slot and its
  // "Proximal" the medial one. Distal and tip keep their names.
  std::vector<Row> rows = {{lower + "Hand", side + "Hand"},
                           {lower + "ThumbProximal", side + "Finger1Metacarpal"},
                           {lower + "ThumbMedial", side + "Finger1Proximal"},
                           {lower + "ThumbDistal", side + "Finger1Distal"},
                           {lower + "ThumbTip", side + "Finger1Tip"}};
  // The remaining fingers map segment by segment, with v4's number one above the index here: f = 1
  // is "Index" and "Finger2". Their metacarpals fill none of the slots listed.
  for (int f = 1; f < 5; ++f) {
    const std::string finger = side + "Finger" + std::to_string(f + 1);
    for (const char* segment : {"Proximal", "Medial", "Distal", "Tip"}) {
      rows.push_back({lower + fingers[f] + segment, finger + segment});
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    const int slot = JointSlotIndex(row.slot);
    // JointSlotIndex gives -1 for an unknown name, which the cast below would turn into a huge
    // index, so the helper stops here.
    ASSERT_GE(slot, 0);
    const JointSlot& joint = actor.body[static_cast<std::size_t>(slot)];
    ASSERT_TRUE(joint.present);
    // Compares codes instead of quaternions, so a failure prints two small numbers from which the
    // joint that was really used can be worked out.
    EXPECT_EQ(RotationCode(joint), CodeOf(side, firstCode, row.v4));
    EXPECT_FLOAT_EQ(joint.transform.position.x, -1.38436562E-07f);
    EXPECT_FLOAT_EQ(joint.transform.position.z, 2.5E-03f);
  }
}

void ExpectHandEmpty(const RokokoActor& actor, int side) {
  // Side 0 is the left hand, the same numbering that FingerSlot takes.
  EXPECT_FALSE(actor.body[side == 0 ? kLeftHandSlot : kRightHandSlot].present);
  for (int f = 0; f < kFingerCount; ++f) {
    for (int g = 0; g < kSegmentsPerFinger; ++g) {
      EXPECT_FALSE(actor.body[static_cast<std::size_t>(FingerSlot(side, f, g))].present) << f << g;
    }
  }
}

class FrameDecoderV4 : public testing::Test {
 protected:
  // A full newton: some body joints, then both hands.
  std::string FullNewton(const std::string& name) {
    // The body joints carry the identity, which reads as code -1, so one of them landing in a hand
    // slot would not match any expected code.
    std::vector<V4Joint> joints = {{"Hip", -1, R"({"x":0,"y":0,"z":0,"w":1})"},
                                   {"Spine", 0, R"({"x":0,"y":0,"z":0,"w":1})"},
                                   {"LeftUpperArm", 1, R"({"x":0,"y":0,"z":0,"w":1})"}};
    for (const V4Joint& j : HandJoints("Left", 0, texts)) joints.push_back(j);
    // The left hand uses codes 0 to 24 and the right hand 30 to 54. The ranges do not meet, so
    // swapped hands are noticed.
    for (const V4Joint& j : HandJoints("Right", 30, texts)) joints.push_back(j);
    return NewtonText(name, joints);
  }
  // Holds the rotation texts that the V4Joint entries point at. The fixture is created anew for
  // each test, so the texts last for the whole test and do not carry over to the next.
  std::vector<std::string> texts;
};

TEST_F(FrameDecoderV4, RealShapedDocumentsGiveBothHandsWhateverTheVersionText) {
  // The same document with the version as a string with a comma, as a decimal number and as an
  // integer. The result must not depend on it; what counts is that "newtons" has entries.
  for (const char* version : {R"("3,0")", "3.0", "3"}) {
    SCOPED_TRACE(version);
    const Decoded d = Decode(V4Document(version, {FullNewton("Newton")}));
    ASSERT_TRUE(d.ok) << d.stderrText;
    EXPECT_EQ(d.stderrText, "");
    EXPECT_TRUE(d.frame.hasNewtons);
    EXPECT_EQ(d.frame.timestamp, 125.0);
    ASSERT_EQ(d.frame.actors.size(), 1u);
    EXPECT_EQ(d.frame.actors[0].name, "Newton");
    ExpectHand(d.frame.actors[0], "Left", 0);
    ExpectHand(d.frame.actors[0], "Right", 30);
    // The v4 names start with a capital, "Hip" and "LeftUpperArm", while the slots are looked up
    // by their v3 spelling. "Head" was not sent, so its slot stays absent.
    EXPECT_TRUE(d.frame.actors[0].body[static_cast<std::size_t>(JointSlotIndex("hip"))].present);
    EXPECT_TRUE(d.frame.actors[0].body[static_cast<std::size_t>(JointSlotIndex("leftUpperArm"))].present);
    EXPECT_FALSE(d.frame.actors[0].body[static_cast<std::size_t>(JointSlotIndex("head"))].present);
  }
}

TEST_F(FrameDecoderV4, OneHandOnlyLeavesTheOtherHandsSlotsEmpty) {
  // The left hand is missing from the joints as well as from the flags in "meta". It is the
  // missing joints that leave the slots empty, as "meta" is not read.
  const std::string right = NewtonText("Right only", HandJoints("Right", 5, texts),
                                       R"({"hasBody":false,"hasLeftHand":false,"hasRightHand":true})");
  const Decoded d = Decode(V4Document(R"("3,0")", {right}));
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 1u);
  ExpectHand(d.frame.actors[0], "Right", 5);
  ExpectHandEmpty(d.frame.actors[0], kFingerSideLeft);
}

TEST_F(FrameDecoderV4, JointsAreMatchedByNameInAnyOrder) {
  std::vector<V4Joint> joints = HandJoints("Left", 0, texts);
  std::vector<V4Joint> shuffled;
  // Steps through the 25 joints by 7 starting at 3, so the order is 3, 10, 17, 24, 6 and so on
  // until each has come once.
  for (std::size_t i = 0; i < joints.size(); ++i) shuffled.push_back(joints[(i * 7 + 3) % joints.size()]);
  ASSERT_EQ(joints.size() % 7 == 0, false);  // 7 is coprime with the count, so every joint appears once
  // Extra joints at the front and in the middle move the others along, so matching by position
  // would fail. Their rotation of x = 1 reads as code 156, outside the 0 to 24 in use here, and
  // would show in any hand slot.
  shuffled.insert(shuffled.begin() + 4, {"Spine2", 0, R"({"x":1,"y":0,"z":0,"w":0})"});
  shuffled.insert(shuffled.begin(), {"LeftEye", 0, R"({"x":1,"y":0,"z":0,"w":0})"});
  // "meta" is not read, whatever its shape.
  const Decoded d = Decode(V4Document(R"("3,0")", {NewtonText("Shuffled", shuffled, "[true,true,false,false]")}));
  ASSERT_TRUE(d.ok) << d.stderrText;
  ASSERT_EQ(d.frame.actors.size(), 1u);
  ExpectHand(d.frame.actors[0], "Left", 0);
  ExpectHandEmpty(d.frame.actors[0], kFingerSideRight);
}

TEST_F(FrameDecoderV4, NewtonsFollowTheActorsOfTheSameFrame) {
  const std::string actors = R"({"name":"V3 actor","body":{"leftHand":{"rotation":{"x":0,"y":0,"z":0,"w":1}}}})";
  const std::string newtons[] = {FullNewton("First newton"), FullNewton("Second newton")};
  // One v3 actor and two newtons in one scene share a single list, with the actors first. A
  // consumer therefore cannot tell from hasNewtons alone which layout a given entry came from.
  const Decoded d = Decode(V4Document("3", {newtons[0], newtons[1]}, actors));
  ASSERT_TRUE(d.ok) << d.stderrText;
  EXPECT_TRUE(d.frame.hasNewtons);
  ASSERT_EQ(d.frame.actors.size(), 3u);
  EXPECT_EQ(d.frame.actors[0].name, "V3 actor");
  EXPECT_EQ(d.frame.actors[1].name, "First newton");
  EXPECT_EQ(d.frame.actors[2].name, "Second newton");
  ExpectHandEmpty(d.frame.actors[0], kFingerSideRight);
  ExpectHand(d.frame.actors[2], "Right", 30);
}

TEST_F(FrameDecoderV4, PlainV3DocumentsAndEmptyNewtonsAreNotV4) {
  // An absent, an empty and an object-valued "newtons" all leave hasNewtons false, and the actor
  // beside it is read as usual.
  for (const char* text :
       {R"({"scene":{"actors":[{"name":"A"}]}})", R"({"scene":{"actors":[{"name":"A"}],"newtons":[]}})",
        R"({"scene":{"actors":[{"name":"A"}],"newtons":{"name":"B"}}})"}) {
    SCOPED_TRACE(text);
    const Decoded d = Decode(text);
    ASSERT_TRUE(d.ok);
    EXPECT_FALSE(d.frame.hasNewtons);
    ASSERT_EQ(d.frame.actors.size(), 1u);
    EXPECT_EQ(d.frame.actors[0].name, "A");
  }
}

TEST_F(FrameDecoderV4, EntriesThatAreNotNamedJointsAreSkipped) {
  // "LeftFinger9Proximal" has a rotation of the wrong type but no slot, so the value is never
  // looked at and nothing fails. The good "LeftHand" comes last, which shows that reading goes on
  // after all the skipped entries.
  const std::string newton = R"({"name":"N","joints":[5,null,"LeftHand",[1],{},{"parent":0,"rotation":{"x":1}},)"
                             R"({"name":"LeftFinger9Proximal","rotation":"bad"},)"
                             R"({"name":"LeftHand","rotation":{"x":1,"w":1}}]})";
  const Decoded d = Decode(V4Document(R"("3,0")", {newton, "7", R"({"joints":{"name":"LeftHand"}})"}));
  ASSERT_TRUE(d.ok) << d.stderrText;
  EXPECT_EQ(d.stderrText, "");
  ASSERT_EQ(d.frame.actors.size(), 3u);
  const JointSlot& hand = d.frame.actors[0].body[kLeftHandSlot];
  ASSERT_TRUE(hand.present);
  EXPECT_FLOAT_EQ(hand.transform.rotation.x, 0.70710677f);
  // Counts over the whole body, so that the nameless joint with x = 1 cannot have filled some
  // other slot unnoticed.
  int present = 0;
  for (const JointSlot& slot : d.frame.actors[0].body) present += slot.present ? 1 : 0;
  EXPECT_EQ(present, 1);
  // The 7 and the newton whose "joints" is an object still become actors, without a name or any
  // slot, just as in v3.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(d.frame.actors[i].name, "");
    for (const JointSlot& slot : d.frame.actors[i].body) EXPECT_FALSE(slot.present);
  }
}

TEST_F(FrameDecoderV4, WrongTypesFailAsInV3) {
  // A name that is present but not a string fails, for a newton and for a joint alike, whereas a
  // joint without a name is only skipped. The remaining rows put the fault in a known joint, where
  // it cannot be passed over.
  const char* const newtons[] = {
      R"({"name":42,"joints":[]})",
      R"({"name":"N","joints":[{"name":7,"rotation":{"w":1}}]})",
      R"({"name":"N","joints":[{"name":"LeftHand","rotation":[0,0,0,1]}]})",
      R"({"name":"N","joints":[{"name":"RightFinger2Medial","position":{"x":"0"}}]})",
      R"({"name":"N","joints":[{"name":"RightFinger1Tip","rotation":{"w":null}}]})",
  };
  for (const char* newton : newtons) {
    SCOPED_TRACE(newton);
    const Decoded d = Decode(V4Document(R"("3,0")", {R"({"name":"Fine","joints":[]})", newton}));
    EXPECT_FALSE(d.ok);
    // With a start of 0, rfind can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(d.stderrText.rfind("JSON parsing error: [json.exception.", 0), 0u) << d.stderrText;
    ASSERT_EQ(d.frame.actors.size(), 1u);
    EXPECT_EQ(d.frame.actors[0].name, "Fine");
  }
}

TEST_F(FrameDecoderV4, ActorsAndNewtonsTogetherAreLimitedTo64) {
  std::string actors;
  // 40 actors and 24 newtons make exactly 64 and pass. One more newton makes 65, though neither
  // list alone comes near the limit.
  for (int i = 0; i < 40; ++i) actors += std::string(i ? "," : "") + "{}";
  std::vector<std::string> newtons(24, "{}");
  EXPECT_TRUE(Decode(V4Document("3", newtons, actors)).ok);
  newtons.push_back("{}");
  const Decoded d = Decode(V4Document("3", newtons, actors));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.stderrText, "Frame refused: 65 actors exceed the limit of 64\n");
  // The refusal covers the whole frame; the first 64 performers are not kept.
  EXPECT_TRUE(d.frame.actors.empty());
}

// "[{},{},...]" with `count` empty objects.
std::string Objects(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

// The same scan one byte at a time, written for this test: outside strings,
// every '{', '[' and ',' counts, brackets nest; a backslash in a string
// skips the byte after it.
DocumentLimit ReferenceLimits(const std::string& text) {
  if (text.size() > kMaxDocumentBytes) return DocumentLimit::kTooLong;
  // The root counts as a value before any byte is read, so "[1,2]" comes to 1 + 1 for the bracket
  // + 1 for the comma = 3.
  std::size_t values = 1;
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') inString = true;
    // The increment stands after the && so that it runs for opening brackets only. Depth is tested
    // before values, which settles the answer when one bracket would break both limits; the scan
    // under test has to agree on that order.
    if ((c == '{' || c == '[') && ++depth > kMaxDocumentDepth) return DocumentLimit::kTooDeep;
    if ((c == '{' || c == '[' || c == ',') && ++values > kMaxDocumentValues) return DocumentLimit::kTooManyValues;
    // Stray closing brackets are legal input for this scan, and without the guard the unsigned
    // depth would wrap round and report too many levels.
    if ((c == '}' || c == ']') && depth > 0) --depth;
  }
  return DocumentLimit::kWithin;
}

TEST(DocumentLimits, BytesValuesAndDepthAreBounded) {
  // The root, the array, every object and every comma count: n objects count
  // 2n + 1, and one more value after them makes 2n + 2 = the limit.
  const std::size_t fit = (kMaxDocumentValues - 2) / 2;
  // The limit is 65536, so fit is 32767. An odd limit would lose one to the integer division and
  // the row at the limit would no longer sit on it, which this check catches.
  ASSERT_EQ(2 * fit + 2, kMaxDocumentValues);
  // Three such runs inside one bracket reach a depth of 41 each time. A scan that never came back
  // down would count 121 levels and refuse them.
  const std::string levels = std::string(40, '[') + std::string(40, ']');
  // Either run would break its limit if it were counted, while the whole text stays well below the
  // limit on bytes.
  const std::string inString = "[\"" + std::string(100000, '[') + std::string(200000, ',') + "\"]";
  struct Case {
    std::string name;
    std::string text;
    DocumentLimit expected;
  };
  const Case cases[] = {
      {"values at the limit", Objects(fit) + ",1", DocumentLimit::kWithin},
      {"one value more", Objects(fit) + ",1,2", DocumentLimit::kTooManyValues},
      {"depth at the limit", std::string(kMaxDocumentDepth, '[') + std::string(kMaxDocumentDepth, ']'),
       DocumentLimit::kWithin},
      {"one level more", std::string(kMaxDocumentDepth + 1, '['), DocumentLimit::kTooDeep},
      {"closed levels do not add up", "[" + levels + levels + levels + "]", DocumentLimit::kWithin},
      {"bytes at the limit", "[" + std::string(kMaxDocumentBytes - 2, ' ') + "]", DocumentLimit::kWithin},
      {"one byte more", "[" + std::string(kMaxDocumentBytes - 1, ' ') + "]", DocumentLimit::kTooLong},
      {"brackets and commas in strings do not count", inString, DocumentLimit::kWithin},
      {"escaped quotes stay inside the string", "[\"\\\"" + std::string(100, '[') + "\"]", DocumentLimit::kWithin},
      {"an escaped backslash ends the string", "[\"\\\\\"" + std::string(100, '[') + "]", DocumentLimit::kTooDeep},
      {"an unterminated string hides the rest", "[\"" + std::string(100, '['), DocumentLimit::kWithin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckDocumentLimits(c.text), c.expected);
    // Tests the reference against the same fixed answers, so that the random comparison below
    // rests on more than two scans agreeing with each other.
    EXPECT_EQ(ReferenceLimits(c.text), c.expected);
  }
}

// The scan reads sixteen bytes at a time: escapes, quotes and brackets at
// every position against a block's edge must read as one byte at a time.
TEST(DocumentLimits, AgreesWithAByteAtATimeScanOnRandomText) {
  // The seed is fixed, and the generator's numbers are used directly with % because its sequence
  // is set by the standard while those of the distributions are not. A failing text therefore
  // comes up again on any platform.
  std::mt19937 random(14043);
  const char alphabet[] = "\"\\{}[],a :";
  for (int n = 0; n < 20000; ++n) {
    std::string text(static_cast<std::size_t>(random() % 90), ' ');
    // The - 1 leaves out the terminating null of the alphabet. Lengths run from 0 to 89, which
    // covers texts shorter than one block as well as five blocks with a remainder.
    for (char& c : text) c = alphabet[random() % (sizeof(alphabet) - 1)];
    // Up to 89 random bytes would seldom nest past 64 levels, so half of the texts begin with 60
    // to 67 open brackets, on both sides of the limit. The texts stay far too short to reach the
    // limits on values or bytes.
    if (n % 2 == 0) text.insert(0, std::string(kMaxDocumentDepth - 4 + random() % 8, '['));
    SCOPED_TRACE(text);
    ASSERT_EQ(CheckDocumentLimits(text), ReferenceLimits(text));
  }
}

// The largest frames the actor limit lets through, full bodies in either
// layout, are read.
// What the 1 MiB document limit admits of full performers of the synthetic
// scene's size (document_limits.h states it): in the v3 layout the 64 of the
// actor limit, in the v4 layout 63, its 64th just over the limit.
TEST(DocumentLimits, FullPerformersThatFitTheDocumentLimitInEachLayout) {
  struct Case {
    handcast::scene::SceneFormat format;
    std::size_t fit;
  };
  for (const Case& c : {Case{handcast::scene::SceneFormat::kJsonV3, kMaxActorsPerFrame},
                        Case{handcast::scene::SceneFormat::kJsonV4, kMaxActorsPerFrame - 1}}) {
    handcast::scene::SceneOptions options;
    options.format = c.format;
    options.actorCount = static_cast<int>(c.fit);
    const std::string text = handcast::scene::MakeSceneFrame(options, 3, 0.05);
    SCOPED_TRACE(text.size());
    EXPECT_EQ(CheckDocumentLimits(text), DocumentLimit::kWithin);
    const Decoded d = Decode(text);
    EXPECT_TRUE(d.ok) << d.stderrText;
    EXPECT_EQ(d.frame.actors.size(), c.fit);
    if (c.fit < kMaxActorsPerFrame) {
      options.actorCount = static_cast<int>(c.fit + 1);
      EXPECT_EQ(CheckDocumentLimits(handcast::scene::MakeSceneFrame(options, 3, 0.05)), DocumentLimit::kTooLong);
    }
  }
}

TEST(DocumentLimits, RefusalsHaveTheirOwnFixedLines) {
  struct Case {
    std::string text;
    const char* line;
  };
  const Case cases[] = {
      {R"({"scene":{"actors":)" + Objects(kMaxDocumentValues) + "}}",
       "Frame refused: the document holds more than 65536 values\n"},
      {R"({"scene":{"actors":[)" + std::string(100, '[') + "]}}",
       "Frame refused: the document nests deeper than 64 levels\n"},
      {R"({"scene":{"actors":[{"name":")" + std::string(kMaxDocumentBytes, 'n') + R"("}]}})",
       "Frame refused: the document is longer than 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Decoded d = Decode(c.text);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.stderrText, c.line);
    EXPECT_TRUE(d.frame.actors.empty());
  }
}

}  // namespace
