// The synthetic scene that the stream sender, the benchmarks and the fuzz
// corpora use: its documents must be what the live-stream decoder expects
// (every joint of every actor, unit rotations, the names given), weigh what
// the real stream weighs, move the way a receiver's tests rely on, and say
// exactly what MakeScene reports. Also the LZ4 frame helper.
#include "tools/scene/synthetic_scene.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/scene/lz4_frame.h"

namespace {

using handcast::scene::FingerSlot;
using handcast::scene::kJointCount;
using handcast::scene::MakeScene;
using handcast::scene::MakeSceneFrame;
using handcast::scene::SceneFrame;
using handcast::scene::SceneOptions;
using handcast::scene::SceneRotation;
using handcast::scene::SceneVector;
using nlohmann::json;

// The body keys a receiver looks for, written out independently of the
// library's table: 23 body joints, then side + finger + segment.
std::vector<std::string> ExpectedJointNames() {
  // The order matters as much as the spelling, since the first test compares entry i with slot i
  // of the library's table. Counting from hip at 0, leftLowerArm and leftHand are 7 and 8, and
  // rightLowerArm and rightHand are 11 and 12.
  std::vector<std::string> names = {"hip",           "spine",         "chest",        "neck",       "head",
                                    "leftShoulder",  "leftUpperArm",  "leftLowerArm", "leftHand",   "rightShoulder",
                                    "rightUpperArm", "rightLowerArm", "rightHand",    "leftUpLeg",  "leftLeg",
                                    "leftFoot",      "leftToe",       "leftToeEnd",   "rightUpLeg", "rightLeg",
                                    "rightFoot",     "rightToe",      "rightToeEnd"};
  // The nesting puts a finger's four joints in a row: 2 sides x 5 fingers x 4 segments give 40
  // names after the 23 body joints, 63 in all. leftThumbProximal is slot 23, leftIndexProximal 27
  // and rightThumbProximal 43.
  for (const char* side : {"left", "right"}) {
    for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Little"}) {
      for (const char* segment : {"Proximal", "Medial", "Distal", "Tip"}) {
        names.push_back(std::string(side) + finger + segment);
      }
    }
  }
  return names;
}

// Fields not set here keep their defaults, the layout among them. `names` may be shorter than
// `actors`.
SceneOptions Options(int actors, std::vector<std::string> names = {}) {
  SceneOptions options;
  options.actorCount = actors;
  options.names = std::move(names);
  return options;
}

// This is the inverse rotation only for a unit quaternion, which RotationsAreUnitQuaternions
// checks for the scene's joints.
SceneRotation Conjugate(const SceneRotation& q) { return {-q.x, -q.y, -q.z, q.w}; }

// Hamilton product in x, y, z, w order. The result turns by `b` first and then by `a`, so swapping
// the arguments gives another rotation.
SceneRotation Multiply(const SceneRotation& a, const SceneRotation& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Angle in degrees of the rotation that takes `parent` to `child`.
double RelativeAngle(const SceneRotation& parent, const SceneRotation& child) {
  // Both rotations are in the scene's frame. Undoing the parent's leaves just the bend between the
  // two joints, whichever way the whole arm points.
  const SceneRotation r = Multiply(Conjugate(parent), child);
  // q and -q are the same rotation, so the sign of w is dropped: w = 0.5 and w = -0.5 both give
  // 120 degrees, and the result stays within 0 to 180. The cap at 1 keeps rounding from handing
  // acos a value it answers with NaN.
  const double w = std::min(1.0, std::fabs(r.w));
  return 2 * std::acos(w) * 180 / 3.14159265358979323846;
}

TEST(SyntheticScene, DocumentHoldsEveryJointOfEveryActor) {
  const std::vector<std::string> expected = ExpectedJointNames();
  // Must stop the test on failure, because the loop below indexes `expected` up to kJointCount.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kJointCount));
  for (int i = 0; i < kJointCount; ++i) {
    EXPECT_EQ(handcast::scene::kJointNames[i], expected[i]) << "slot " << i;
  }

  const json document = json::parse(MakeSceneFrame(Options(3), 17, 0.25));
  ASSERT_TRUE(document["scene"]["actors"].is_array());
  ASSERT_EQ(document["scene"]["actors"].size(), 3u);
  for (const json& actor : document["scene"]["actors"]) {
    const json& body = actor.at("body");
    ASSERT_TRUE(body.is_object());
    // Together with the lookup of each name below, the equal count means that the body has no
    // other keys either.
    EXPECT_EQ(body.size(), static_cast<std::size_t>(kJointCount));
    for (const std::string& name : expected) {
      SCOPED_TRACE(name);
      // Asserted before the name is used as an index, since operator[] on a const json needs the
      // key to exist.
      ASSERT_TRUE(body.contains(name));
      for (const char* key : {"x", "y", "z"}) {
        EXPECT_TRUE(body[name]["position"][key].is_number()) << key;
      }
      for (const char* key : {"x", "y", "z", "w"}) {
        EXPECT_TRUE(body[name]["rotation"][key].is_number()) << key;
      }
    }
  }

  // A scene without actors must still carry an array. The type is checked as well because empty()
  // is also true for a JSON null.
  const json empty = json::parse(MakeSceneFrame(Options(0), 0, 0));
  EXPECT_TRUE(empty["scene"]["actors"].is_array());
  EXPECT_TRUE(empty["scene"]["actors"].empty());
}

TEST(SyntheticScene, ReportedJointsAreExactlyThePrintedSinglePrecisionNumbers) {
  const SceneFrame frame = MakeScene(Options(2), 41, 0.68);
  const json document = json::parse(frame.json);
  ASSERT_EQ(frame.actors.size(), 2u);
  for (std::size_t a = 0; a < frame.actors.size(); ++a) {
    const json& body = document["scene"]["actors"][a]["body"];
    for (int j = 0; j < kJointCount; ++j) {
      SCOPED_TRACE(handcast::scene::kJointNames[j]);
      const auto& joint = frame.actors[a].joints[j];
      const json& position = body[handcast::scene::kJointNames[j]]["position"];
      const json& rotation = body[handcast::scene::kJointNames[j]]["rotation"];
      const double values[7] = {joint.position.x, joint.position.y, joint.position.z, joint.rotation.x,
                                joint.rotation.y, joint.rotation.z, joint.rotation.w};
      const double printed[7] = {position["x"].get<double>(), position["y"].get<double>(), position["z"].get<double>(),
                                 rotation["x"].get<double>(), rotation["y"].get<double>(), rotation["z"].get<double>(),
                                 rotation["w"].get<double>()};
      for (int c = 0; c < 7; ++c) {
        // Exact equality is meant: the reported joint must be the number a receiver parses from
        // the text, not one near it.
        EXPECT_EQ(values[c], printed[c]) << "component " << c;
        // A value survives the trip through float only if the text spells out a single-precision
        // number. 0.5 passes, while a printed 0.1 would fail, as the nearest float is about
        // 0.1000000015.
        EXPECT_EQ(static_cast<double>(static_cast<float>(printed[c])), printed[c])
            << "component " << c << " is not a single-precision value";
      }
    }
  }
}

// The v4 name of each v3 slot that v4 carries, written out independently of
// the scene's own table: body keys capitalised, the thumb one segment
// further out, the other fingers by their segment names.
std::map<std::string, std::string> V4NamesOfV3Slots() {
  std::map<std::string, std::string> names;
  // Slots 0 to 22 are the body joints; the fingers follow from 23 and are named by the loops
  // below.
  for (int j = 0; j < 23; ++j) {
    std::string key = handcast::scene::kJointNames[j];
    std::string v4 = key;
    // Relies on each body key starting with a lower-case ASCII letter: "leftHand" becomes
    // "LeftHand".
    v4[0] = static_cast<char>(v4[0] - 'a' + 'A');
    names[v4] = key;
  }
  const char* const fingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
  for (const char* side : {"Left", "Right"}) {
    std::string lower = side;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    for (int f = 0; f < 5; ++f) {
      const std::string v4 = std::string(side) + "Finger" + std::to_string(f + 1);
      const std::string v3 = lower + fingers[f];
      // v4 counts fingers from 1 and its thumb has no Medial, so "LeftFinger1Proximal" maps to
      // "leftThumbMedial". For the other fingers the segment stays: "RightFinger3Distal" maps to
      // "rightMiddleDistal".
      if (f == 0) {
        names[v4 + "Metacarpal"] = v3 + "Proximal";
        names[v4 + "Proximal"] = v3 + "Medial";
        names[v4 + "Distal"] = v3 + "Distal";
        names[v4 + "Tip"] = v3 + "Tip";
      } else {
        for (const char* segment : {"Proximal", "Medial", "Distal", "Tip"}) names[v4 + segment] = v3 + segment;
      }
    }
  }
  // Holds 63 entries, one for each v3 slot. The Metacarpals of the four other fingers are left out
  // on purpose, as the caller takes a name not found here to be one of them.
  return names;
}

TEST(SyntheticScene, JsonV4LayoutIsShapedLikeStudiosAndCarriesTheSamePose) {
  SceneOptions options = Options(2, {"Ann", "Ben"});
  options.format = handcast::scene::SceneFormat::kJsonV4;
  const SceneFrame v4 = MakeScene(options, 23, 0.4);
  // Same names, frame index and time as the v4 frame, so the two may differ in layout only.
  const SceneFrame v3 = MakeScene(Options(2, {"Ann", "Ben"}), 23, 0.4);
  const json document = json::parse(v4.json);
  EXPECT_EQ(document["version"], "3,0");
  const json& scene = document["scene"];
  // The v3 list of actors has to be present but empty here; in this layout the actors are under
  // "newtons".
  for (const char* empty : {"actors", "props", "characters"}) {
    ASSERT_TRUE(scene[empty].is_array()) << empty;
    EXPECT_TRUE(scene[empty].empty()) << empty;
  }
  ASSERT_EQ(scene["newtons"].size(), 2u);
  // Small numbers come with exponents, written as Studio's writer does.
  int exponents = 0;
  // Whether a frame holds a number small enough for an exponent depends on its pose, so a second's
  // worth of frames is searched. The count is of frames with at least one "E-", not of exponents.
  for (int k = 0; k < 60; ++k) {
    const std::string text = MakeSceneFrame(options, k, k / 60.0);
    EXPECT_EQ(text.find("e-"), std::string::npos) << k;
    exponents += text.find("E-") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(exponents, 10);

  const std::map<std::string, std::string> v3Names = V4NamesOfV3Slots();
  for (std::size_t a = 0; a < 2; ++a) {
    const json& newton = scene["newtons"][a];
    EXPECT_EQ(newton["name"], a == 0 ? "Ann" : "Ben");
    EXPECT_EQ(newton["color"].size(), 3u);
    EXPECT_EQ(newton["meta"]["hasLeftHand"], true);
    EXPECT_TRUE(newton["dimensions"].is_object());
    const json& joints = newton["joints"];
    std::set<std::string> seen;
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const std::string name = joints[i]["name"];
      SCOPED_TRACE(name);
      EXPECT_TRUE(seen.insert(name).second) << "named twice";
      const int parent = joints[i]["parent"];
      // A parent comes before its children, so a reader can resolve the joints in one pass. With
      // the next check this pins joint 0 to parent -1 and leaves joint 5, for instance, the
      // parents 0 to 4.
      EXPECT_LT(parent, static_cast<int>(i));
      EXPECT_GE(parent, i == 0 ? -1 : 0);
      const auto v3Name = v3Names.find(name);
      // A joint without a v3 counterpart has no pose to compare with; it only has to be one of the
      // added Metacarpals.
      if (v3Name == v3Names.end()) {
        EXPECT_NE(name.find("Metacarpal"), std::string::npos);
        continue;
      }
      // The search has no bound of its own. It ends because the values of the map are names in
      // kJointNames, whose finger part the first test compares with the same spelling.
      int slot = 0;
      while (handcast::scene::kJointNames[slot] != v3Name->second) ++slot;
      const auto& same = v3.actors[a].joints[slot];
      const json& rotation = joints[i]["rotation"];
      EXPECT_EQ(rotation["x"].get<double>(), same.rotation.x);
      EXPECT_EQ(rotation["y"].get<double>(), same.rotation.y);
      EXPECT_EQ(rotation["z"].get<double>(), same.rotation.z);
      EXPECT_EQ(rotation["w"].get<double>(), same.rotation.w);
      // Of the position only y is held to the v3 value; x and z are not compared here.
      EXPECT_EQ(joints[i]["position"]["y"].get<double>(), same.position.y);
    }
    // Every v3 slot, and a Metacarpal for each finger but the thumb.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kJointCount) + 8);
  }
}

TEST(SyntheticScene, RotationsAreUnitQuaternions) {
  // Covers the steps around a whole second at 60 frames a second, and an index some 28 minutes
  // into a stream.
  for (int frameIndex : {0, 1, 59, 60, 123, 1000, 100000}) {
    SCOPED_TRACE(frameIndex);
    const SceneFrame frame = MakeScene(Options(3), frameIndex, 0);
    for (const auto& actor : frame.actors) {
      for (const auto& joint : actor.joints) {
        const auto& q = joint.rotation;
        const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // The components are rounded to single precision, so the norm can't be expected to be
        // exactly 1.
        EXPECT_NEAR(norm, 1.0, 1e-6);
      }
    }
  }
}

TEST(SyntheticScene, FrameIndexAloneDecidesThePose) {
  const SceneOptions options = Options(2);
  // Equal text from two calls shows that nothing is carried over from one call to the next.
  EXPECT_EQ(MakeSceneFrame(options, 250, 4.5), MakeSceneFrame(options, 250, 4.5));

  // Another time stamp changes the time stamp only.
  json first = json::parse(MakeSceneFrame(options, 250, 4.5));
  json second = json::parse(MakeSceneFrame(options, 250, 99.0));
  EXPECT_EQ(first["scene"]["timestamp"].get<double>(), 4.5);
  EXPECT_EQ(second["scene"]["timestamp"].get<double>(), 99.0);
  // Compares the parsed actors, as the two texts differ in their time stamps.
  EXPECT_EQ(first["scene"]["actors"], second["scene"]["actors"]);

  // Another frame index moves the actors.
  json later = json::parse(MakeSceneFrame(options, 251, 4.5));
  EXPECT_NE(first["scene"]["actors"], later["scene"]["actors"]);
}

TEST(SyntheticScene, FrameWeighsAboutThirteenAndAHalfKilobytesPerActor) {
  // 35 frames spread over nearly 4 seconds, more than one curl cycle, because the length of the
  // printed numbers changes with the pose.
  for (int frameIndex = 0; frameIndex < 240; frameIndex += 7) {
    SCOPED_TRACE(frameIndex);
    const std::size_t one = MakeSceneFrame(Options(1), frameIndex, 1).size();
    const std::size_t four = MakeSceneFrame(Options(4), frameIndex, 1).size();
    EXPECT_GE(one, 12000u);
    EXPECT_LE(one, 15000u);
    // Subtracting the one-actor frame cancels what is printed once per document, leaving the
    // weight of three actors: 36000 to 45000 bytes.
    EXPECT_GE(four - one, 3 * 12000u);
    EXPECT_LE(four - one, 3 * 15000u);
  }
}

TEST(SyntheticScene, ActorsAreNamedFromTheListThenByPosition) {
  // The second name has a quote, a backslash, a line feed and a control character, which JSON
  // requires to be escaped. Parsing must give them back unchanged.
  const std::vector<std::string> names = {"Jo", "quote\" back\\slash\nline\x01"};
  const SceneFrame frame = MakeScene(Options(3, names), 0, 0);
  const json document = json::parse(frame.json);
  // Two names for three actors: the third falls back to its position, counted from 1.
  const std::vector<std::string> expected = {names[0], names[1], "Actor 3"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame.actors[i].name, expected[i]);
    EXPECT_EQ(document["scene"]["actors"][i]["name"].get<std::string>(), expected[i]);
  }
}

// One curl cycle of the fingers takes 2.4 s; sampling 3 s at 60 frames a
// second sees each joint at its most open and its most bent.
class SceneMotionTest : public ::testing::Test {
 protected:
  // A cycle is 2.4 x 60 = 144 frames, so 180 hold a whole one whatever phase an actor starts in.
  static constexpr int kFrames = 180;

  void SetUp() override {
    // Time can stay 0 because the pose follows from the frame index alone.
    for (int k = 0; k < kFrames; ++k) frames_.push_back(MakeScene(Options(2), k, 0));
  }

  // Smallest and largest angle between joints `parent` and `child` of
  // actor `actor` over the sampled frames.
  std::pair<double, double> AngleRange(int actor, int parent, int child) const {
    // Start values that any angle from RelativeAngle, 0 to 180, replaces or equals.
    double low = 360, high = 0;
    for (const SceneFrame& frame : frames_) {
      const auto& joints = frame.actors[actor].joints;
      const double angle = RelativeAngle(joints[parent].rotation, joints[child].rotation);
      low = std::min(low, angle);
      high = std::max(high, angle);
    }
    return {low, high};
  }

  std::vector<SceneFrame> frames_;
};

TEST_F(SceneMotionTest, EveryFingerOpensAndClosesIntoAFistWithinAHandsRange) {
  // Per joint of a finger (thumb apart): least and most bend over a cycle,
  // in degrees, as far as a real hand goes and no further.
  struct Range {
    const char* joint;
    // The smallest angle must fall below openBelow, and the largest must lie between closedAbove
    // and never. A PIP joint has to open to under 2 degrees and close to more than 95 but less
    // than 110.
    double openBelow, closedAbove, never;
  };
  const Range fingers[3] = {{"MCP", 2, 70, 90}, {"PIP", 2, 95, 110}, {"DIP", 2, 60, 90}};
  for (int actor = 0; actor < 2; ++actor) {
    for (int side = 0; side < 2; ++side) {
      const int hand = side == 0 ? handcast::scene::kLeftHandSlot : handcast::scene::kRightHandSlot;
      for (int finger = 0; finger < 5; ++finger) {
        for (int g = 0; g < 3; ++g) {
          SCOPED_TRACE(testing::Message()
                       << "actor " << actor << " side " << side << " finger " << finger << " joint " << g);
          // Each joint is measured against the one before it, and the knuckle against the hand.
          // The angle has no sign, so a finger bending backwards would read the same;
          // CycleClosesBothHandsIntoAFistAtOnce checks the direction.
          const auto range =
              AngleRange(actor, g == 0 ? hand : FingerSlot(side, finger, g - 1), FingerSlot(side, finger, g));
          if (finger == 0) {
            // The thumb always leans off the palm at its base, and curls.
            if (g == 0) {
              EXPECT_GT(range.first, 15.0);
            } else {
              EXPECT_LT(range.first, 2.0);
            }
            EXPECT_GT(range.second - range.first, 15.0);
            EXPECT_LT(range.second, 100.0);
            continue;
          }
          EXPECT_LT(range.first, fingers[g].openBelow) << fingers[g].joint;
          EXPECT_GT(range.second, fingers[g].closedAbove) << fingers[g].joint;
          EXPECT_LT(range.second, fingers[g].never) << fingers[g].joint;
        }
      }
    }
  }
}

TEST_F(SceneMotionTest, WristsTurnAgainstTheForearm) {
  for (int actor = 0; actor < 2; ++actor) {
    // Slots of the lower arm and the hand, left and then right.
    for (const auto& [lowerArm, hand] : {std::pair{7, 8}, std::pair{11, 12}}) {
      SCOPED_TRACE(testing::Message() << "actor " << actor << " hand " << hand);
      const auto range = AngleRange(actor, lowerArm, hand);
      EXPECT_GT(range.second - range.first, 30.0);
    }
  }
}

TEST_F(SceneMotionTest, BonesKeepTheirLengthsAsJointsMove) {
  // Arms, a hand to its knuckle, and finger bones from both sides, including one that ends in a
  // tip.
  const std::pair<int, int> bones[] = {{6, 7},
                                       {7, 8},
                                       {10, 11},
                                       {11, 12},
                                       {8, FingerSlot(0, 1, 0)},
                                       {FingerSlot(0, 1, 0), FingerSlot(0, 1, 1)},
                                       {FingerSlot(1, 4, 2), FingerSlot(1, 4, 3)},
                                       {FingerSlot(1, 0, 1), FingerSlot(1, 0, 2)}};
  for (const auto& [parent, child] : bones) {
    SCOPED_TRACE(testing::Message() << parent << " -> " << child);
    double low = 1e9, high = 0;
    for (const SceneFrame& frame : frames_) {
      const auto& a = frame.actors[1].joints[parent].position;
      const auto& b = frame.actors[1].joints[child].position;
      const double length =
          std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
      low = std::min(low, length);
      high = std::max(high, length);
    }
    // Joints collapsed onto one point would also keep a constant distance, so the bone must have
    // some length.
    EXPECT_GT(low, 0.01);
    EXPECT_LT(high - low, 1e-5);
  }
}

// Vectors of the scene's world, for the skeleton's own geometry.
SceneVector Minus(const SceneVector& a, const SceneVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const SceneVector& a, const SceneVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order decides the sign: x cross y is +z, y cross x is -z. The palm's direction in the fist test
// depends on it.
SceneVector Cross(const SceneVector& a, const SceneVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const SceneVector& a) { return std::sqrt(Dot(a, a)); }
// `v` seen in the frame of rotation `q`.
SceneVector InFrameOf(const SceneRotation& q, const SceneVector& v) {
  // The vector goes in as a quaternion with w = 0. Conjugate first and `q` last takes it from the
  // scene into the joint's frame: with `q` a quarter turn about +z, the scene's +x comes out as
  // local -y.
  const SceneRotation p{v.x, v.y, v.z, 0};
  const SceneRotation r = Multiply(Multiply(Conjugate(q), p), q);
  return {r.x, r.y, r.z};
}

// Studio's skeleton as its frames show it: each joint's next joint lies along
// the joint's local -y, and a hand's thumb knuckle is on its local -x on the
// left hand, +x on the right, its palm towards local +z.
TEST_F(SceneMotionTest, HandsFollowStudiosSkeleton) {
  for (const SceneFrame& frame : frames_) {
    const auto& joints = frame.actors[1].joints;
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(testing::Message() << "side " << side);
      const auto& hand = joints[side == 0 ? handcast::scene::kLeftHandSlot : handcast::scene::kRightHandSlot];
      const SceneVector thumb = InFrameOf(hand.rotation, Minus(joints[FingerSlot(side, 0, 0)].position, hand.position));
      // The hands mirror each other, so the right one's x is negated to share the limit: 0.03 on
      // the right is tested as -0.03.
      EXPECT_LT(side == 0 ? thumb.x : -thumb.x, -0.02);
      for (int finger = 1; finger < 5; ++finger) {
        const SceneVector knuckle =
            InFrameOf(hand.rotation, Minus(joints[FingerSlot(side, finger, 0)].position, hand.position));
        EXPECT_LT(knuckle.y, -0.05) << "fingers lie along the hand's -y";
        EXPECT_LT(std::fabs(knuckle.z), 0.01) << "knuckles lie in the palm's plane";
      }
      for (int finger = 0; finger < 5; ++finger) {
        // Stops at 2 because each bone runs from joint g to g + 1, and 3 is the tip.
        for (int g = 0; g < 3; ++g) {
          const auto& joint = joints[FingerSlot(side, finger, g)];
          const SceneVector bone =
              InFrameOf(joint.rotation, Minus(joints[FingerSlot(side, finger, g + 1)].position, joint.position));
          const double length = Length(bone);
          SCOPED_TRACE(testing::Message() << "finger " << finger << " joint " << g);
          EXPECT_GT(length, 0.015);
          EXPECT_LT(length, 0.05);
          // Within the printed numbers' rounding (single precision, on
          // positions about a metre from the origin): 0.006 degrees.
          EXPECT_LT(bone.y, 0) << "the bone runs along -y, not +y";
          // The ratio is about the angle off the y axis in radians, and 1e-4 of a radian is 0.006
          // degrees. It has no sign, hence the separate check of bone.y.
          EXPECT_LT(std::hypot(bone.x, bone.z) / length, 1e-4);
        }
      }
    }
  }
}

// The fist a cycle closes into is a fist: both hands at once, every middle
// joint bent 80 degrees or more and every fingertip on the palm's side of
// its knuckle, the thumb's across the palm (nearer the little finger than
// its own knuckle is).
TEST_F(SceneMotionTest, CycleClosesBothHandsIntoAFistAtOnce) {
  bool fist = false;
  for (const SceneFrame& frame : frames_) {
    bool closed = true;
    // The inner line assigns `closed` afresh for each finger, so an earlier failure survives only
    // because both loops stop as soon as it is false.
    for (int side = 0; side < 2 && closed; ++side) {
      const auto& joints = frame.actors[0].joints;
      const auto& wrist = joints[side == 0 ? handcast::scene::kLeftHandSlot : handcast::scene::kRightHandSlot].position;
      const auto at = [&](int finger, int g) { return joints[FingerSlot(side, finger, g)].position; };
      // Normal of the plane through the wrist and the index and little knuckles. Mirrored hands
      // give opposite normals, so the right one's is turned round. Only the sign of products with
      // it is used, so its length doesn't matter.
      SceneVector palm = Cross(Minus(at(1, 0), wrist), Minus(at(4, 0), wrist));
      if (side == 1) palm = {-palm.x, -palm.y, -palm.z};
      for (int finger = 0; finger < 5 && closed; ++finger) {
        const SceneVector a = Minus(at(finger, 1), at(finger, 0));
        const SceneVector b = Minus(at(finger, 2), at(finger, 1));
        // Angle between two successive bones, taken from positions and not rotations: 0 for a
        // straight finger, 90 when the bones are at right angles.
        const double pip = std::acos(Dot(a, b) / (Length(a) * Length(b))) * 180 / 3.14159265358979;
        closed = Dot(Minus(at(finger, 3), at(finger, 0)), palm) > 0 && (finger == 0 || pip >= 80);
      }
      // Points across the palm from the thumb's knuckle to the little finger's. A positive product
      // means that the thumb's tip has moved that way.
      const SceneVector little = Minus(at(4, 0), at(0, 0));
      closed = closed && Dot(Minus(at(0, 3), at(0, 0)), little) > 0;
    }
    // One frame with both hands closed is enough, but a left fist in one frame and a right fist in
    // another is not.
    fist = fist || closed;
  }
  EXPECT_TRUE(fist);
}

// Failures come back as short marker strings, none of which equals a test payload, so the caller's
// comparison fails and shows which step went wrong.
std::string Decompress(const std::vector<std::uint8_t>& frame, std::size_t capacity) {
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return "!context";
  std::string out(capacity, '\0');
  // Both sizes go in as the room and input available and come back as the bytes written and read.
  std::size_t outSize = out.size();
  std::size_t inSize = frame.size();
  const std::size_t hint = LZ4F_decompress(context, out.data(), &outSize, frame.data(), &inSize, nullptr);
  LZ4F_freeDecompressionContext(context);
  if (LZ4F_isError(hint)) return "!error";
  // A hint of 0 means the frame was decoded to its end. Input left over would be bytes after that
  // end.
  if (hint != 0 || inSize != frame.size()) return "!incomplete";
  out.resize(outSize);
  return out;
}

std::vector<std::string> Lz4Payloads() {
  std::string noise;
  // A fixed seed gives the same bytes on each run, and the unsigned arithmetic wraps by
  // definition. The top byte is taken because the low bits of such a generator repeat after short
  // periods.
  unsigned state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  // From two bytes, through one and four actors of repetitive JSON, to noise that hardly
  // compresses, for which the output can be larger than the input.
  return {"{}", MakeSceneFrame(Options(1), 3, 0.05), MakeSceneFrame(Options(4), 9, 0.15), noise};
}

TEST(CompressLz4Frame, RoundTripsThroughTheFrameDecoder) {
  for (const std::string& payload : Lz4Payloads()) {
    SCOPED_TRACE(payload.size());
    const std::vector<std::uint8_t> frame = handcast::scene::CompressLz4Frame(payload);
    ASSERT_FALSE(frame.empty());
    // The 16 spare bytes let surplus output show up as a mismatch.
    EXPECT_EQ(Decompress(frame, payload.size() + 16), payload);
  }
}

TEST(CompressLz4Frame, HeaderCarriesMagicAndContentSize) {
  for (const std::string& payload : Lz4Payloads()) {
    SCOPED_TRACE(payload.size());
    const std::vector<std::uint8_t> frame = handcast::scene::CompressLz4Frame(payload);
    // The smallest header with a content size: 4 bytes of magic, 2 of descriptor, 8 of size and 1
    // of checksum. It also covers the fixed offsets read below.
    ASSERT_GE(frame.size(), 15u);
    EXPECT_EQ(frame[0], 0x04);
    EXPECT_EQ(frame[1], 0x22);
    EXPECT_EQ(frame[2], 0x4D);
    EXPECT_EQ(frame[3], 0x18);
    EXPECT_NE(frame[4] & 0x08, 0) << "content-size flag";
    std::uint64_t size = 0;
    // The size is little-endian in bytes 6 to 13, so it is built from the last byte down. For "{}"
    // byte 6 is 2 and the rest are 0, which gives 2.
    for (int i = 7; i >= 0; --i) size = (size << 8) | frame[6 + i];
    EXPECT_EQ(size, payload.size());

    LZ4F_dctx* context = nullptr;
    ASSERT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)));
    LZ4F_frameInfo_t info;
    std::memset(&info, 0, sizeof info);
    std::size_t consumed = frame.size();
    const std::size_t result = LZ4F_getFrameInfo(context, &info, frame.data(), &consumed);
    // Freed before the next assertion, which would leave the test at once and leak the context.
    // `info` is a separate struct and stays valid.
    LZ4F_freeDecompressionContext(context);
    ASSERT_FALSE(LZ4F_isError(result));
    // The library's own reading of the header must agree with the bytes picked out by hand.
    EXPECT_EQ(info.contentSize, payload.size());
  }
}

}  // namespace
