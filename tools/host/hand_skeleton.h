// The nominal adult hand that the hand view draws a device's 15 channels on,
// and the forward kinematics that place its joints. The page computes the
// same kinematics from the same table, which it receives from the server, so
// that this table is the only place the hand's shape is stated.
//
// Frame: the device's axes for a left hand (see pose/quaternion.h), in
// millimetres, the wrist at the origin: +z along the fingers, +y towards the
// thumb, +x out of the back of the hand (the palm faces -x), so that a finger
// that flexes turns about -y and its tip moves towards -x. A right hand is
// the left one reflected through the wrist: the same channels place its
// joints at the negated positions, which is exactly what the device mapping
// of the two sides does to a mirrored motion.
//
// Pure values and functions; use from any thread.
#pragma once

#include <array>
#include <string>

namespace handcast::host {

struct HandVector {
  double x = 0, y = 0, z = 0;
};

struct FingerBones {
  const char* name;
  HandVector knuckle;    // where the proximal joint sits
  HandVector direction;  // the finger's unit direction with every joint at rest
  double lengths[3];     // proximal, medial and distal segments
};

// Thumb, index, middle, ring, little.
inline constexpr std::array<FingerBones, 5> kHandSkeleton = {{
    {"thumb", {-10, 35, 25}, {0, 0.70710678, 0.70710678}, {35, 32, 27}},
    {"index", {0, 30, 90}, {0, 0, 1}, {45, 26, 22}},
    {"middle", {0, 10, 95}, {0, 0, 1}, {48, 30, 23}},
    {"ring", {0, -10, 90}, {0, 0, 1}, {44, 28, 22}},
    {"little", {0, -30, 80}, {0, 0, 1}, {36, 22, 19}},
}};
// Half the width of the wrist, for the palm's outline.
inline constexpr double kWristHalfWidth = 28;

// Joint positions of one hand: [0] the wrist, then per finger f its knuckle,
// the joints after its proximal and medial segments and its tip, at
// 1 + 4f ... 4 + 4f.
constexpr int kHandPointCount = 21;
using HandPoints = std::array<HandVector, kHandPointCount>;

// Forward kinematics of 15 parent-relative rotations given as 60 channels,
// W, X, Y, Z per joint in entry order (3 * finger + segment). A joint whose
// quaternion has no length counts as the identity; others are normalised.
HandPoints HandJointPositions(bool leftHand, const float* channels);

// The table above as JSON, for the page.
std::string HandSkeletonJson();

}  // namespace handcast::host
