// The hand view's skeleton (tools/hand_view/hand_skeleton.h) against real Rokoko
// Studio frames (tests/data/studio/, copied beside this test as studio_data):
// each frame's rotations go through the plug-in's own conversion into the 60
// channels a device streams, the skeleton draws them, and the drawing must
// bend where the frame's joint positions bend; the README's three faults,
// made on the same frames, must show the way its table says. Also the bend
// angles that the terminal and the page print.
#include "tools/hand_view/hand_skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/frame_decoder.h"
#include "pose/finger_rotation.h"
#include "tests/studio_hands.h"
#include "tests/tool_files.h"
#include "tools/scene/synthetic_scene.h"

namespace {

using handcast::desk::HandBendDegrees;
using handcast::desk::HandJointPositions;
using handcast::desk::HandPoints;
using handcast::testing::CompareHand;
using handcast::testing::FramePoints;
using handcast::testing::HandFault;
using handcast::testing::HandVerdict;
using nlohmann::json;

constexpr const char* kFrames[] = {"studio_gloves_frame04.json", "studio_gloves_frame05.json",
                                   "studio_gloves_frame06.json", "studio_gloves_frame07.json",
                                   "studio_gloves_frame08.json", "studio_gloves_frame09.json"};

std::string StudioFrame(const char* name) {
  return handcast::testing::ReadFile(handcast::testing::InBinaryFolder(std::string("studio_data/") + name));
}

// The 60 channels the plug-in streams for one hand of the frame's first actor.
std::vector<float> Channels(const std::string& document, bool left) {
  RokokoFrame frame;
  EXPECT_TRUE(DecodeFrame(document, frame));
  std::vector<float> channels;
  if (frame.actors.empty()) return channels;
  const std::int32_t side = left ? kHandSideLeft : kHandSideRight;
  std::vector<FingerJointRotation> rotations(kFingerJointCount);
  CopyRawFingerRotations(frame.actors[0], side, rotations);
  ConvertHandToLocalRotations(rotations, frame.actors[0], side, LogSink());
  for (const FingerJointRotation& r : rotations) channels.insert(channels.end(), {r.w, r.x, r.y, r.z});
  return channels;
}

// The drawing of one hand of `document` against the positions of `truth`.
HandVerdict Drawn(const std::string& document, const json& truth, bool drawnLeft, bool realLeft) {
  const std::vector<float> channels = Channels(document, drawnLeft);
  EXPECT_EQ(channels.size(), 60u);
  if (channels.size() != 60) return {};
  const HandPoints drawn = HandJointPositions(drawnLeft, channels.data());
  return CompareHand(drawnLeft, drawn, realLeft, FramePoints(truth["scene"]["actors"][0]["body"], realLeft));
}

std::string Problems(const HandVerdict& verdict) {
  std::string text;
  for (const std::string& p : verdict.problems) text += "\n  " + p;
  return text;
}

TEST(HandSkeleton, RealFramesAreDrawnBendingAsTheirJointPositionsBend) {
  double worst = 0, worstThumb = 0, worstKnuckle = 0;
  for (const char* name : kFrames) {
    const std::string document = StudioFrame(name);
    ASSERT_FALSE(document.empty()) << name;
    const json truth = json::parse(document);
    for (const bool left : {true, false}) {
      SCOPED_TRACE(std::string(name) + (left ? " left" : " right"));
      const HandVerdict verdict = Drawn(document, truth, left, left);
      EXPECT_TRUE(verdict.Good()) << Problems(verdict);
      worst = std::max(worst, verdict.worstAngle);
      worstThumb = std::max(worstThumb, verdict.worstThumb);
      worstKnuckle = std::max(worstKnuckle, verdict.worstKnuckle);
    }
  }
  // The kinematics are exact: only the single-precision channels and the
  // nominal knuckles' arch separate the drawing from the frame.
  EXPECT_LT(worst, 0.5);
  EXPECT_LT(worstThumb, 0.5);
  RecordProperty("worst_middle_end_joint_degrees", std::to_string(worst));
  RecordProperty("worst_knuckle_degrees", std::to_string(worstKnuckle));
}

// The README's table, row by row, on every frame that shows the fault (a
// swap only shows where the two hands hold different poses).
TEST(HandSkeleton, ReadmeFaultsShowOnRealFramesAsTheTableSays) {
  int swapsSeen = 0;
  for (const char* name : kFrames) {
    const std::string document = StudioFrame(name);
    const json truth = json::parse(document);
    auto faulty = [&truth](HandFault fault) {
      json modified = truth;
      MakeFault(modified["scene"]["actors"][0]["body"], fault);
      return modified.dump();
    };
    SCOPED_TRACE(name);
    {
      // Mirrored: fingers still bend towards the palm as far as they do,
      // but the hand is its mirror image: tips lie across the hand from
      // where they are.
      const std::string mirrored = faulty(HandFault::kMirrored);
      const HandVerdict left = Drawn(mirrored, truth, true, true);
      bool across = false;
      for (const auto& finger : left.fingers) {
        EXPECT_TRUE(finger.angles && finger.palmSide);
        across = across || !finger.across;
      }
      EXPECT_TRUE(across) << Problems(left);
      EXPECT_TRUE(Drawn(mirrored, truth, false, false).Good());
    }
    {
      // Swapped: each card shows the other hand's pose.
      const std::string swapped = faulty(HandFault::kSwapped);
      const HandVerdict asItself = Drawn(swapped, truth, true, true);
      EXPECT_TRUE(Drawn(swapped, truth, true, false).Good());
      EXPECT_TRUE(Drawn(swapped, truth, false, true).Good());
      if (!asItself.Good()) ++swapsSeen;
    }
    {
      // Thumb reversed: the fingers are right, the thumbs bend away from the
      // palm.
      const std::string reversed = faulty(HandFault::kThumbReversed);
      for (const bool left : {true, false}) {
        const HandVerdict verdict = Drawn(reversed, truth, left, left);
        EXPECT_TRUE(verdict.FingersGood()) << Problems(verdict);
        EXPECT_FALSE(verdict.fingers[0].knuckle && verdict.fingers[0].palmSide) << Problems(verdict);
      }
    }
  }
  EXPECT_GE(swapsSeen, 4);
}

// The synthetic scene speaks the same skeleton: over a whole cycle of its
// hands, what the plug-in streams is drawn bending as its own positions do.
TEST(HandSkeleton, SyntheticSceneIsDrawnAsItsOwnPositionsBend) {
  handcast::scene::SceneOptions options;
  options.actorCount = 2;
  for (int k = 0; k < 144; k += 4) {
    const std::string document = handcast::scene::MakeSceneFrame(options, k, k / 60.0);
    json truth = json::parse(document);
    for (int actor = 0; actor < 2; ++actor) {
      // Drawn() reads the first actor: check each in turn.
      json one = truth;
      one["scene"]["actors"] = json::array({truth["scene"]["actors"][actor]});
      const std::string text = one.dump();
      for (const bool left : {true, false}) {
        SCOPED_TRACE(testing::Message() << "frame " << k << " actor " << actor << (left ? " left" : " right"));
        const HandVerdict verdict = Drawn(text, one, left, left);
        EXPECT_TRUE(verdict.Good()) << Problems(verdict);
        EXPECT_LT(verdict.worstAngle, 0.5);
      }
    }
  }
}

// Channels as W, X, Y, Z in the device's axes, where a middle or end joint
// flexes about -z on both hands.
struct BendCase {
  const char* what;
  bool left;
  int joint;
  double axisX, axisY, axisZ, degrees;
  double expected;
};

TEST(HandSkeleton, BendAnglesAreSignedTowardsThePalm) {
  const BendCase cases[] = {
      {"left PIP flexed", true, 4, 0, 0, -1, 60, 60},
      {"right PIP flexed", false, 4, 0, 0, -1, 60, 60},
      {"left DIP bent backwards", true, 5, 0, 0, 1, 20, -20},
      {"right DIP bent backwards", false, 14, 0, 0, 1, 20, -20},
      {"left knuckle flexed", true, 3, 0, 0, -1, 45, 45},
      {"right knuckle flexed", false, 9, 0, 0, -1, 45, 45},
      // Spreading (about the palm's normal, the device's y) is no bend.
      {"left knuckle spread", true, 6, 0, 1, 0, 20, 0},
      // Twisting about the bone (the device's x) bends nothing either.
      {"right PIP twisted", false, 7, 1, 0, 0, 30, 0},
  };
  for (const BendCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> channels(60, 0.0f);
    for (int j = 0; j < 15; ++j) channels[static_cast<std::size_t>(4 * j)] = 1;
    const double half = c.degrees * 3.14159265358979323846 / 360;
    float* q = channels.data() + 4 * c.joint;
    q[0] = static_cast<float>(std::cos(half));
    q[1] = static_cast<float>(c.axisX * std::sin(half));
    q[2] = static_cast<float>(c.axisY * std::sin(half));
    q[3] = static_cast<float>(c.axisZ * std::sin(half));
    const auto bends = HandBendDegrees(c.left, channels.data());
    for (int j = 0; j < 15; ++j) {
      EXPECT_NEAR(bends[static_cast<std::size_t>(j)], j == c.joint ? c.expected : 0.0, 0.01) << "joint " << j;
    }
  }
}

TEST(HandSkeleton, RightHandIsTheLeftMirroredAndBadChannelsCountAsRest) {
  // A pose and its mirror image on the other hand: the plug-in maps the two
  // hands' axes so that they stream the same channels.
  std::vector<float> left(60, 0.0f), right(60, 0.0f), broken(60, 0.0f), rest(60, 0.0f);
  for (int j = 0; j < 15; ++j) {
    const float w = std::cos(0.3f + 0.05f * static_cast<float>(j));
    const float s = std::sin(0.3f + 0.05f * static_cast<float>(j));
    const float x = 0.2f * s, y = 0.5f * s, z = -std::sqrt(1 - 0.29f) * s;
    const std::size_t k = static_cast<std::size_t>(4 * j);
    left[k] = w, left[k + 1] = x, left[k + 2] = y, left[k + 3] = z;
    right[k] = w, right[k + 1] = x, right[k + 2] = y, right[k + 3] = z;
    rest[k] = 1;
    broken[k] = j == 4 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;  // no length, or not a number
  }
  const HandPoints l = HandJointPositions(true, left.data());
  const HandPoints r = HandJointPositions(false, right.data());
  const HandPoints atRest = HandJointPositions(true, rest.data());
  const HandPoints fromBroken = HandJointPositions(true, broken.data());
  for (std::size_t i = 0; i < l.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r[i].x, -l[i].x, 1e-9);
    EXPECT_NEAR(r[i].y, l[i].y, 1e-9);
    EXPECT_NEAR(r[i].z, l[i].z, 1e-9);
    EXPECT_EQ(fromBroken[i].x, atRest[i].x);
    EXPECT_EQ(fromBroken[i].y, atRest[i].y);
    EXPECT_EQ(fromBroken[i].z, atRest[i].z);
  }
  // At rest the fingers run along -y from their knuckles, the thumb's knuckle
  // on the left hand's -x side.
  EXPECT_LT(atRest[1].x, -10);
  EXPECT_NEAR(atRest[12].y, -74 - 43 - 28 - 27, 1e-9);
  EXPECT_NEAR(atRest[12].x, atRest[9].x, 1e-9);
}

}  // namespace
