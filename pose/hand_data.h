// The finger rotations of one hand, as the hub's table keeps them and the
// devices stream them. The quaternion conventions (component order, the
// channel order, which frame each rotation is relative to, the axis mapping
// per hand) are stated once, in pose/quaternion.h.
//
// A hand is exactly 15 FingerJointRotation entries; entry 3*f + g is finger
// f (0 thumb, 1 index, 2 middle, 3 ring, 4 little), segment g (0 proximal,
// 1 medial, 2 distal). Each rotation is relative to its parent joint, in the
// device's axes (pose/quaternion.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Which hand; the values are also the indices of the device property
// "Hand Side" ("Uninitialized", "Left", "Right").
enum HandSide : std::int32_t {
  kHandSideLeft = 1,
  kHandSideRight = 2,
};

constexpr int kFingerJointCount = 15;

struct FingerJointRotation {
  std::int32_t index = 0;  // the entry's position, 0 to 14
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;
};
static_assert(sizeof(FingerJointRotation) == 20, "the table copies 15 of these as 300 bytes");

// One entry of the hub's hand data table. `deviceId` equals the entry's key;
// `joints` holds exactly kFingerJointCount entries in every stored value.
struct HandData {
  std::uint64_t deviceId = 0;
  std::vector<FingerJointRotation> joints;
};
