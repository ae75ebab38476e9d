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
// ToDeviceAxes and FromDeviceAxes apply that mapping and undo it.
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

// A vector in a joint's frame, such as the direction of its bone.
struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// `v` rotated by the unit quaternion `q` (q * v * q^-1), written as
// v + 2w (u x v) + 2 u x (u x v), u the vector part of q.
constexpr Vector3 Rotate(const Quaternion& q, const Vector3& v) {
  const float tx = 2 * (q.y * v.z - q.z * v.y);
  const float ty = 2 * (q.z * v.x - q.x * v.z);
  const float tz = 2 * (q.x * v.y - q.y * v.x);
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx)};
}

// One joint of the host's channels, W, X, Y, Z from `wxyz` on.
constexpr Quaternion FromChannels(const float* wxyz) { return {wxyz[1], wxyz[2], wxyz[3], wxyz[0]}; }

// A parent-relative rotation P in the stream's axes, in the device's axes of
// the left or the right hand (the mapping above).
constexpr Quaternion ToDeviceAxes(const Quaternion& p, bool leftHand) {
  if (leftHand) return {p.y, p.z, p.x, p.w};
  return {-p.y, -p.z, p.x, p.w};
}

// The inverse of ToDeviceAxes: a device's rotation back in the stream's axes.
constexpr Quaternion FromDeviceAxes(const Quaternion& d, bool leftHand) {
  if (leftHand) return {d.z, d.x, d.y, d.w};
  return {d.z, -d.x, -d.y, d.w};
}
