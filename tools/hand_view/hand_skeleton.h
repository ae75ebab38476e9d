// The nominal adult hand that the hand view draws a device's 15 channels on,
// the forward kinematics that place its joints and the bend angles the view
// and the terminal show. The page computes the same kinematics from the same
// table, which it receives from the server (HandSkeletonJson), so that this
// file is the only place the hand's shape and axes are stated.
//
// Rokoko Studio's skeleton, as its own frames show it (tests/data/studio/:
// every finger joint's position seen from its parent's rotation):
// - every finger joint's frame has its bone along local -y: the next joint
//   sits at (0, -length, 0) in it; the hand joint's frame likewise has the
//   fingers along -y, and the wrist at the hand joint;
// - a finger flexes about its joint's local -x, so a bending finger's tip
//   moves towards local +z: the palm faces +z;
// - the thumb side is -x on the left hand and +x on the right hand: a right
//   hand is the left one mirrored in x (Studio's world is left-handed: y up,
//   the actor facing +z with its left towards -x).
// The drawing's coordinates are the hand joint's frame in millimetres, the
// wrist at the origin, for each hand its own (so a right hand's points are a
// left hand's with x negated).
//
// The channels are not in Studio's axes: the plug-in streams each joint's
// rotation P relative to its parent in the device's axes (pose/quaternion.h),
// left (x, y, z) = (P.y, P.z, P.x), right (x, y, z) = (-P.y, -P.z, P.x).
// kChannelAxes undoes that mapping, so in the device's axes a middle or end
// joint flexes about -z on both hands.
//
// Pure values and functions; use from any thread.
#pragma once

#include <array>
#include <string>

namespace handcast::desk {

struct HandVector {
  double x = 0, y = 0, z = 0;
};

// Where each finger joint's next joint lies in its own frame, and the side
// its palm faces.
inline constexpr HandVector kBoneDirection{0, -1, 0};
inline constexpr HandVector kPalmSide{0, 0, 1};

// Studio's axis a (x, y, z) of a joint's rotation is the channel's component
// |kChannelAxes[side][a]| (1 x, 2 y, 3 z) times its sign; side 0 left, 1 right.
// This is pose/'s FromDeviceAxes written as a table for the page; the
// kinematics here call FromDeviceAxes itself, and the build checks that the
// two agree.
inline constexpr int kChannelAxes[2][3] = {{3, 1, 2}, {3, -1, -2}};

struct FingerBones {
  const char* name;
  HandVector knuckle;  // where the proximal joint sits on a left hand
  double lengths[3];   // proximal, medial and distal segments
};

// Thumb, index, middle, ring, little: Studio's own proportions (its knuckles
// and segments measured from its frames, rounded to the millimetre).
inline constexpr std::array<FingerBones, 5> kHandSkeleton = {{
    {"thumb", {-25, -19, 1}, {36, 27, 31}},
    {"index", {-25, -73, 1}, {42, 26, 25}},
    {"middle", {-5, -74, 1}, {43, 28, 27}},
    {"ring", {15, -71, 3}, {40, 26, 25}},
    {"little", {32, -62, 6}, {32, 20, 21}},
}};
// Half the width of the wrist, for the palm's outline.
inline constexpr double kWristHalfWidth = 28;

// The knuckle of `finger` (0 thumb to 4 little) on the given hand.
HandVector Knuckle(bool leftHand, int finger);

// Joint positions of one hand: [0] the wrist, then per finger f its knuckle,
// the joints after its proximal and medial segments and its tip, at
// 1 + 4f ... 4 + 4f.
constexpr int kHandPointCount = 21;
using HandPoints = std::array<HandVector, kHandPointCount>;

// Forward kinematics of 15 parent-relative rotations given as 60 channels,
// W, X, Y, Z per joint in entry order (3 * finger + segment). A joint whose
// quaternion has no length, or is not finite, counts as the identity; others
// are normalised.
HandPoints HandJointPositions(bool leftHand, const float* channels);

// The bend of each joint in degrees, entry order, positive towards the palm:
// a knuckle (MCP) by the angle its proximal bone makes with the plane of the
// hand joint's frame that the fingers lie in at rest (x, y), the middle and
// end joints (PIP, DIP) by the angle between their bone and the one before,
// negative when the bone turns towards the back of the hand.
using HandBends = std::array<double, 15>;
HandBends HandBendDegrees(bool leftHand, const float* channels);

// Measured on joint positions alone (`points` as above, in any frame that
// keeps the hand's handedness, Studio's world among them): each knuckle's
// bend against the palm's plane through the wrist, the index and the little
// knuckle (within a few degrees of the above: Studio's knuckles arch a
// little), the middle and end joints' angles between their bones without a
// sign. What the hand view's tests compare with the positions
// Studio sends.
HandBends BendsFromPositions(bool leftHand, const HandPoints& points);

// How far the tip of `finger` lies on the palm side of its knuckle, along
// the palm's normal (negative: on the back side), in the units of `points`.
double TipTowardsPalm(bool leftHand, const HandPoints& points, int finger);

// The table and the axes above as JSON, for the page.
std::string HandSkeletonJson();

}  // namespace handcast::desk
