// The decoded form of one Rokoko Studio live-stream datagram: a frame of
// actors, each with 63 named joint slots held inline.
//
// Plain values with no behaviour and no threads of their own: a frame belongs
// to whoever decoded it (the receive thread's pipeline keeps one, cleared and
// refilled for each datagram) and is read on that thread only.
//
// Slot layout: 0 to 22 are the body joints of kJointNames below; 23 to 62 are
// the finger joints, 23 + 20*side + 4*finger + segment (side 0 left, 1 right;
// finger 0 thumb to 4 little; segment 0 proximal, 1 medial, 2 distal, 3 tip).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int kJointSlotCount = 63;

// A frame may name at most this many actors; the decoder refuses larger ones
// before building any actor, since every actor costs about 2 KB and a
// decompressed payload may be 10 MiB of almost nothing but actors.
constexpr std::size_t kMaxActorsPerFrame = 64;

// Rotations keep the stream's (x, y, z, w) order, w the scalar part, last
// (the conventions: pose/quaternion.h).
struct JointPosition {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct JointRotation {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 1;
};

// Position and orientation of one joint, as sent. After decoding, `rotation`
// has been normalised (see DecodeFrame).
struct JointTransform {
  JointPosition position;
  JointRotation rotation;
};

// One joint slot. An empty slot still holds the default transform (origin,
// identity), so code that ignores `present` reads neutral values, never those
// of another actor or frame.
struct JointSlot {
  bool present = false;
  JointTransform transform;
};

using ActorBody = std::array<JointSlot, kJointSlotCount>;

struct RokokoActor {
  std::string name;
  ActorBody body;
};

struct RokokoFrame {
  double timestamp = 0;             // as sent; no unit conversion
  std::vector<RokokoActor> actors;  // in document order; position i feeds devices 2i+1, 2i+2
  bool hasNewtons = false;          // some actors came from JSON v4's "newtons"
};

// The JSON key of every slot, in slot order. Keys match case-sensitively.
// The stream sender's synthetic scene spells the names out again on purpose:
// taken from here, a misspelt key would be sent as it is read and pass unseen.
// FIXED: stream. Rokoko Studio names the joints so.
inline constexpr std::array<std::string_view, kJointSlotCount> kJointNames = {
    "hip",
    "spine",
    "chest",
    "neck",
    "head",
    "leftShoulder",
    "leftUpperArm",
    "leftLowerArm",
    "leftHand",
    "rightShoulder",
    "rightUpperArm",
    "rightLowerArm",
    "rightHand",
    "leftUpLeg",
    "leftLeg",
    "leftFoot",
    "leftToe",
    "leftToeEnd",
    "rightUpLeg",
    "rightLeg",
    "rightFoot",
    "rightToe",
    "rightToeEnd",
    "leftThumbProximal",
    "leftThumbMedial",
    "leftThumbDistal",
    "leftThumbTip",
    "leftIndexProximal",
    "leftIndexMedial",
    "leftIndexDistal",
    "leftIndexTip",
    "leftMiddleProximal",
    "leftMiddleMedial",
    "leftMiddleDistal",
    "leftMiddleTip",
    "leftRingProximal",
    "leftRingMedial",
    "leftRingDistal",
    "leftRingTip",
    "leftLittleProximal",
    "leftLittleMedial",
    "leftLittleDistal",
    "leftLittleTip",
    "rightThumbProximal",
    "rightThumbMedial",
    "rightThumbDistal",
    "rightThumbTip",
    "rightIndexProximal",
    "rightIndexMedial",
    "rightIndexDistal",
    "rightIndexTip",
    "rightMiddleProximal",
    "rightMiddleMedial",
    "rightMiddleDistal",
    "rightMiddleTip",
    "rightRingProximal",
    "rightRingMedial",
    "rightRingDistal",
    "rightRingTip",
    "rightLittleProximal",
    "rightLittleMedial",
    "rightLittleDistal",
    "rightLittleTip",
};

// The slots in the order of their keys, for the decoders' searches by key.
constexpr std::array<int, kJointSlotCount> JointSlotsInKeyOrder() {
  std::array<int, kJointSlotCount> order{};
  for (int i = 0; i < kJointSlotCount; ++i) order[static_cast<std::size_t>(i)] = i;
  for (std::size_t i = 1; i < order.size(); ++i) {
    for (std::size_t j = i;
         j > 0 && kJointNames[static_cast<std::size_t>(order[j])] < kJointNames[static_cast<std::size_t>(order[j - 1])];
         --j) {
      const int moved = order[j];
      order[j] = order[j - 1];
      order[j - 1] = moved;
    }
  }
  return order;
}
inline constexpr std::array<int, kJointSlotCount> kJointSlotsInKeyOrder = JointSlotsInKeyOrder();

constexpr int kLeftHandSlot = 8;
constexpr int kRightHandSlot = 12;
constexpr int kFirstFingerSlot = 23;

constexpr int kFingerSideLeft = 0;
constexpr int kFingerSideRight = 1;
constexpr int kFingerCount = 5;        // thumb, index, middle, ring, little
constexpr int kSegmentsPerFinger = 4;  // proximal, medial, distal, tip
constexpr int kTipSegment = 3;

// The slot of finger `finger`, segment `segment` on finger side `side`
// (kFingerSideLeft or kFingerSideRight).
constexpr int FingerSlot(int side, int finger, int segment) {
  return kFirstFingerSlot + 4 * kFingerCount * side + kSegmentsPerFinger * finger + segment;
}

// The slot named `key`, or -1 when no slot has that name.
constexpr int JointSlotIndex(std::string_view key) {
  for (int i = 0; i < kJointSlotCount; ++i) {
    if (kJointNames[static_cast<std::size_t>(i)] == key) return i;
  }
  return -1;
}

static_assert(JointSlotIndex("leftHand") == kLeftHandSlot);
static_assert(JointSlotIndex("rightHand") == kRightHandSlot);
static_assert(JointSlotIndex("leftThumbProximal") == FingerSlot(kFingerSideLeft, 0, 0));
static_assert(JointSlotIndex("rightLittleTip") == FingerSlot(kFingerSideRight, 4, kTipSegment));
static_assert(FingerSlot(kFingerSideRight, 4, kTipSegment) == kJointSlotCount - 1);
