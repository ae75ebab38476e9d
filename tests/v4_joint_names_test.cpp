// V4JointSlot: the hand and finger names of the v4 layout, the thumb's shift
// by one segment, body names by their capitalised slot key, and names that
// must fill nothing.
#include "frame/v4_joint_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "frame/rokoko_frame.h"

namespace {

// Expected slots are looked up by slot key instead of written as numbers, so the cases hold if the
// table's order changes. The thumb rows pin the shift: Finger1Metacarpal fills thumbProximal and
// Finger1Proximal fills thumbMedial, while Distal and Tip keep their names.
TEST(V4JointNames, HandAndFingerJointsFillTheirSlots) {
  struct Case {
    const char* name;
    int slot;
  };
  const Case cases[] = {
      {"LeftHand", kLeftHandSlot},
      {"RightHand", kRightHandSlot},
      {"LeftFinger1Metacarpal", JointSlotIndex("leftThumbProximal")},
      {"LeftFinger1Proximal", JointSlotIndex("leftThumbMedial")},
      {"LeftFinger1Distal", JointSlotIndex("leftThumbDistal")},
      {"LeftFinger1Tip", JointSlotIndex("leftThumbTip")},
      {"LeftFinger2Proximal", JointSlotIndex("leftIndexProximal")},
      {"LeftFinger3Medial", JointSlotIndex("leftMiddleMedial")},
      {"LeftFinger4Distal", JointSlotIndex("leftRingDistal")},
      {"LeftFinger5Tip", JointSlotIndex("leftLittleTip")},
      {"RightFinger1Metacarpal", JointSlotIndex("rightThumbProximal")},
      {"RightFinger1Proximal", JointSlotIndex("rightThumbMedial")},
      {"RightFinger1Distal", JointSlotIndex("rightThumbDistal")},
      {"RightFinger2Medial", JointSlotIndex("rightIndexMedial")},
      {"RightFinger5Proximal", JointSlotIndex("rightLittleProximal")},
      {"RightFinger5Distal", JointSlotIndex("rightLittleDistal")},
      {"Hip", JointSlotIndex("hip")},
      {"Head", JointSlotIndex("head")},
      {"LeftUpperArm", JointSlotIndex("leftUpperArm")},
      {"RightToeEnd", JointSlotIndex("rightToeEnd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative expected value is no slot, so the test ends here rather than compare against it.
    ASSERT_GE(c.slot, 0);
    EXPECT_EQ(V4JointSlot(c.name), std::optional<int>(c.slot));
  }
}

// Walks all 2 x 5 x 5 = 50 side, finger and segment combinations. Each finger maps four of its
// five segments, so 40 names must land on 40 different slots, and these must be exactly the slots
// from kFirstFingerSlot to the end.
TEST(V4JointNames, EveryFingerSegmentMapsOnceAndNoTwoNamesShareASlot) {
  const char* const segments[] = {"Metacarpal", "Proximal", "Medial", "Distal", "Tip"};
  // Indexed by the absolute slot number; entries below kFirstFingerSlot stay false and are not
  // checked at the end.
  bool filled[kJointSlotCount] = {};
  for (const char* side : {"Left", "Right"}) {
    for (int n = 1; n <= 5; ++n) {
      for (const char* segment : segments) {
        const std::string name = std::string(side) + "Finger" + std::to_string(n) + segment;
        SCOPED_TRACE(name);
        const std::optional<int> slot = V4JointSlot(name);
        const bool thumb = n == 1;
        // The thumb lacks Medial and the other fingers lack Metacarpal.
        const bool mapped = thumb ? std::string(segment) != "Medial" : std::string(segment) != "Metacarpal";
        ASSERT_EQ(slot.has_value(), mapped);
        if (!slot) continue;
        EXPECT_GE(*slot, kFirstFingerSlot);
        // Tested before the mark is set, so a second name for the same slot finds it already true.
        EXPECT_FALSE(filled[*slot]);
        filled[*slot] = true;
      }
    }
  }
  // The converse check: a finger slot that no name reaches shows up here, with its number.
  for (int slot = kFirstFingerSlot; slot < kJointSlotCount; ++slot) EXPECT_TRUE(filled[slot]) << slot;
}

// Near misses: cut-off names, finger numbers just outside 1 to 5, segments that finger lacks,
// wrong case and trailing characters. LeftThumbProximal is here because the capitalised-key rule
// for body names must not reach finger slots.
TEST(V4JointNames, UnknownNamesFillNothing) {
  for (const char* name : {"",
                           "L",
                           "Left",
                           "Finger1Proximal",
                           "LeftFinger",
                           "LeftFinger1",
                           "LeftFinger0Proximal",
                           "LeftFinger6Proximal",
                           "LeftFinger1Medial",
                           "LeftFinger2Metacarpal",
                           "LeftFinger2proximal",
                           "leftFinger2Proximal",
                           "LeftFinger2ProximalX",
                           "MiddleFinger2Proximal",
                           "hip",
                           "leftHand",
                           "leftThumbProximal",
                           "LeftThumbProximal",
                           "Spine1",
                           "Spine2",
                           "Neck1",
                           "LeftEye",
                           "Jaw",
                           "HIP",
                           "LeftHandX"}) {
    SCOPED_TRACE(name);
    // Compared with nullopt because 0 counts as a valid slot and could not stand for "none".
    EXPECT_EQ(V4JointSlot(name), std::nullopt);
  }
}

}  // namespace
