// Single-precision rotation quaternions, and the conventions that every part
// of the hand pose follows. Pure values; use from any thread.
//
// Component order: a quaternion is held as (x, y, z, w), w the scalar part and
// last, the order in which the stream sends it and FingerJointRotation stores
// it. The host's channels carry each joint in the order W, X, Y, Z.
//
// Frames: the stream gives every joint's rotation in one common frame of
// reference. A device streams parent-relative rotations instead: P = R^-1 * J,
// with J the joint's own rotation and R its parent's (the hand joint for a
// proximal joint, the proximal for the medial, the medial for the distal).
//
// Axis mapping from the stream's axes into the device's, per hand:
//   left hand:  (x, y, z, w) = ( P.y,  P.z, P.x, P.w)
//   right hand: (x, y, z, w) = (-P.y, -P.z, P.x, P.w)
//
// All arithmetic is float, in the order written below, so that results are
// the same on every build.
#pragma once

#include "frame/rokoko_frame.h"

struct Quaternion {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 1;

  static constexpr Quaternion From(const JointRotation& r) { return {r.x, r.y, r.z, r.w}; }
};

// Hamilton product a * b: applying the result rotates by b first, then by a.
constexpr Quaternion operator*(const Quaternion& a, const Quaternion& b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  };
}
