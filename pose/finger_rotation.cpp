// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.

#include "pose/finger_rotation.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Both thresholds use the float nearest to 1e-4 and a strict comparison; the
// inverse compares the squared norm, normalisation the norm itself.
constexpr float kMinSquaredNorm = 0.0001f;
constexpr float kMinNorm = 0.0001f;
constexpr float kValidNormTolerance = 0.1f;

// Here side is a row of the table (0 or 1), not a HandSide value. Each entry is split back into
// finger and segment, so entry 14 is checked as finger 4, segment 2, and a mistyped slot stops the
// build.
constexpr bool EntrySlotsFollowSlotLayout() {
  for (int side = 0; side < 2; ++side) {
    for (int entry = 0; entry < kFingerJointCount; ++entry) {
      const int slot = FingerSlot(side, entry / kSegmentsPerChain, entry % kSegmentsPerChain);
      if (kFingerEntrySlots[static_cast<std::size_t>(side)][static_cast<std::size_t>(entry)] != slot) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EntrySlotsFollowSlotLayout());
// Checks the table against the joint names as well, since the loop above proves only that it
// agrees with FingerSlot.
static_assert(kJointNames[FingerEntrySlot(kHandSideLeft, 14)] == "leftLittleDistal");
static_assert(kJointNames[FingerEntrySlot(kHandSideRight, 0)] == "rightThumbProximal");

const JointSlot& SlotAt(const ActorBody& body, int slot) { return body[static_cast<std::size_t>(slot)]; }

// The inverse of a rotation that need not be of unit length; the identity when
// it is too short (or NaN) to invert.
Quaternion Inverse(const Quaternion& q) {
  const float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Dividing the conjugate by the squared norm also cancels the length: (0, 0, 0, 2) gives s = 4
  // and w = 0.5, and the product of the two is the identity. The limit on s corresponds to a
  // length of 0.01.
  if (s > kMinSquaredNorm) return {-q.x / s, -q.y / s, -q.z / s, q.w / s};
  return Quaternion{};
}

void WriteMapped(const Quaternion& p, std::int32_t side, FingerJointRotation& entry) {
  const Quaternion mapped = ToDeviceAxes(p, side == kHandSideLeft);
  entry.x = mapped.x;
  entry.y = mapped.y;
  entry.z = mapped.z;
  entry.w = mapped.w;
}

// Never lets the sink's own failure escape: this reports a failure already.
void LogQuietly(const LogSink& log, const char* line) noexcept {
  // The std::string argument is built from the line inside the try below, so running out of memory
  // there is swallowed like a throwing sink.
  if (!log) return;
  try {
    log(line);
  } catch (...) {
  }
}

}  // namespace

void CopyRawFingerRotations(const ActorBody& body, std::int32_t side, std::vector<FingerJointRotation>& list) {
  const std::size_t count = std::min<std::size_t>(list.size(), kFingerJointCount);
  for (std::size_t e = 0; e < count; ++e) {
    const JointSlot& slot = SlotAt(body, FingerEntrySlot(side, static_cast<int>(e)));
    // A default entry skipped here stays all zero; its norm of 0 fails IsValidRotation unless the
    // conversion overwrites it.
    if (!slot.present) continue;
    const JointRotation& r = slot.transform.rotation;
    list[e].x = r.x;
    list[e].y = r.y;
    list[e].z = r.z;
    list[e].w = r.w;
  }
}

void CopyRawFingerRotations(const RokokoActor& actor, std::int32_t side, std::vector<FingerJointRotation>& list) {
  CopyRawFingerRotations(actor.body, side, list);
}

bool GetFingerJointChains(const ActorBody& body, std::int32_t side, std::vector<FingerChain>& chains) {
  chains.clear();
  try {
    // Reserving first means that the push_back calls below never reallocate, so this is the one
    // step that can run out of memory.
    chains.reserve(kFingerCount);
  } catch (const std::exception&) {
    return false;
  }
  for (int finger = 0; finger < kFingerCount; ++finger) {
    FingerChain chain;
    for (int segment = 0; segment < kSegmentsPerChain; ++segment) {
      // The pointers are valid only as long as the body. Finger 2, segment 1 is entry 7, which is
      // slot 32 on the left hand.
      chain[static_cast<std::size_t>(segment)] =
          &SlotAt(body, FingerEntrySlot(side, kSegmentsPerChain * finger + segment));
    }
    chains.push_back(chain);
  }
  return true;
}

bool GetReferenceRotation(const ActorBody& body, std::int32_t side, Quaternion& reference, const LogSink& log) {
  const JointSlot& hand = SlotAt(body, HandSlot(side));
  if (hand.present) {
    reference = Quaternion::From(hand.transform.rotation);
    return true;
  }
  // Set before anything can fail, so the caller has a usable reference whatever happens to the
  // message.
  reference = Quaternion{};
  if (!log) return true;
  std::string line;
  try {
    line = "[Handcast] ";
    line += side == kHandSideLeft ? "Left" : "Right";
    line += " reference joint not available, using identity rotation";
  } catch (const std::exception&) {
    return false;
  }
  // Outside the try on purpose: an exception from the sink travels up to
  // ConvertHandToLocalRotations, which reports it.
  log(line);
  return true;
}

void NormalizeRotation(FingerJointRotation& entry) {
  const float n = std::sqrt(entry.x * entry.x + entry.y * entry.y + entry.z * entry.z + entry.w * entry.w);
  // NaN fails this comparison and takes the identity branch. An infinite norm passes it, turning
  // finite components into 0 and infinite ones into NaN, which IsValidRotation then rejects.
  if (n > kMinNorm) {
    entry.x /= n;
    entry.y /= n;
    entry.z /= n;
    entry.w /= n;
  } else {
    entry.x = 0;
    entry.y = 0;
    entry.z = 0;
    entry.w = 1;
  }
}

void ConvertFingerChain(const FingerChain& chain, std::vector<FingerJointRotation>& rotations, std::size_t first,
                        const ActorBody& body, std::int32_t side, const LogSink& log) {
  for (const JointSlot* slot : chain) {
    if (slot == nullptr) return;
  }
  // Checked before the first write, so a finger is never half converted for lack of room. A list
  // of 14 entries leaves the little finger (first = 12) untouched.
  if (first + 2 >= rotations.size()) return;

  Quaternion parent;
  GetReferenceRotation(body, side, parent, log);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Quaternion joint = Quaternion::From(chain[i]->transform.rotation);
    FingerJointRotation& entry = rotations[first + i];
    // With turns about one axis of 10 degrees for the hand, 30 for the proximal and 70 for the
    // medial joint, the entries become 20 and 40 degrees. The joint's own length carries into the
    // product, hence the normalisation that follows.
    WriteMapped(Inverse(parent) * joint, side, entry);
    NormalizeRotation(entry);
    // The next joint is relative to this one as decoded, not as mapped.
    parent = joint;
  }
}

void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const ActorBody& body, std::int32_t side,
                                 const LogSink& log) {
  std::vector<FingerChain> chains;
  ConvertHandToLocalRotations(list, body, side, log, chains);
}

void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const ActorBody& body, std::int32_t side,
                                 const LogSink& log, std::vector<FingerChain>& chains) {
  try {
    if (!GetFingerJointChains(body, side, chains)) {
      LogQuietly(log, "[Handcast] Failed to get finger joint rotations");
      return;
    }
    std::size_t first = 0;
    for (const FingerChain& chain : chains) {
      ConvertFingerChain(chain, list, first, body, side, log);
      // Advances for skipped fingers too, so each finger keeps its own entries: 0, 3, 6, 9 and 12.
      first += kSegmentsPerChain;
    }
  } catch (...) {
    LogQuietly(log, "[Handcast] Error in true local rotation conversion");
  }
}

void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const RokokoActor& actor, std::int32_t side,
                                 const LogSink& log) {
  ConvertHandToLocalRotations(list, actor.body, side, log);
}

bool IsValidRotation(float w, float x, float y, float z) {
  // Needed ahead of the norm test: a NaN would make d NaN, the comparison below false, and the
  // rotation valid.
  if (std::isnan(w) || std::isnan(x) || std::isnan(y) || std::isnan(z)) return false;
  if (std::isinf(w) || std::isinf(x) || std::isinf(y) || std::isinf(z)) return false;
  const float n = std::sqrt(w * w + x * x + y * y + z * z);
  const float d = std::fabs(n - 1.0f);
  return !(d > kValidNormTolerance);
}
