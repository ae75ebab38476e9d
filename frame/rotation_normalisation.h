// The one rule by which every decoder of the stream turns the rotation it
// read into the stored one, kept in one place so that they agree bit for bit.
//
// A pure function; safe on any thread.
#pragma once

#include <cmath>

#include "frame/rokoko_frame.h"

// A rotation whose norm is this or less is stored as the identity.
constexpr float kMinRotationNorm = 0.0001f;

// (x, y, z, w) divided by its norm, computed in single precision; the
// identity when the norm is kMinRotationNorm or less. A component that is
// infinite makes the norm infinite, which leaves NaN in that component and 0
// in the finite ones.
inline JointRotation NormalisedRotation(float x, float y, float z, float w) {
  const float norm = std::sqrt(x * x + y * y + z * z + w * w);
  if (norm > kMinRotationNorm) return JointRotation{x / norm, y / norm, z / norm, w / norm};
  return JointRotation{};
}
