#include "frame/v4_joint_names.h"

#include <array>
#include <cstddef>

#include "frame/rokoko_frame.h"

namespace {

// FIXED: stream. The words of the joint names of Rokoko Studio's JSON v4.
constexpr std::string_view kFingerWord = "Finger";

// The slot segment (0 proximal, 1 medial, 2 distal, 3 tip) of v4 segment
// `segment` on finger `finger` (0 thumb to 4 little), or -1 for none.
int SegmentSlot(int finger, std::string_view segment) {
  if (finger == 0) {
    if (segment == "Metacarpal") return 0;
    if (segment == "Proximal") return 1;
    if (segment == "Distal") return 2;
    if (segment == "Tip") return kTipSegment;
    return -1;
  }
  if (segment == "Proximal") return 0;
  if (segment == "Medial") return 1;
  if (segment == "Distal") return 2;
  if (segment == "Tip") return kTipSegment;
  return -1;
}

// "Finger<n><Segment>" after a side word, or -1.
int FingerJointSlot(int side, std::string_view rest) {
  if (rest.size() < kFingerWord.size() + 2 || rest.substr(0, kFingerWord.size()) != kFingerWord) return -1;
  const char digit = rest[kFingerWord.size()];
  if (digit < '1' || digit > '5') return -1;
  const int finger = digit - '1';
  const int segment = SegmentSlot(finger, rest.substr(kFingerWord.size() + 1));
  return segment < 0 ? -1 : FingerSlot(side, finger, segment);
}

// A body slot whose key, with its first letter in upper case, is `name`.
int BodySlot(std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return -1;
  const char lowered = static_cast<char>(name[0] - 'A' + 'a');
  for (int slot = 0; slot < kFirstFingerSlot; ++slot) {
    const std::string_view key = kJointNames[static_cast<std::size_t>(slot)];
    if (key[0] == lowered && key.substr(1) == name.substr(1)) return slot;
  }
  return -1;
}

}  // namespace

std::optional<int> V4JointSlot(std::string_view name) {
  constexpr std::array<std::string_view, 2> kSides = {"Left", "Right"};
  for (int side = 0; side < 2; ++side) {
    const std::string_view word = kSides[static_cast<std::size_t>(side)];
    if (name.size() > word.size() && name.substr(0, word.size()) == word) {
      const int finger = FingerJointSlot(side, name.substr(word.size()));
      if (finger >= 0) return finger;
      break;
    }
  }
  const int body = BodySlot(name);
  if (body >= 0) return body;
  return std::nullopt;
}
