// Bit-for-bit comparison of two decoded frames, for the tests and the fuzzer
// that hold the fast decoder to the decoder of record.
//
// Every value is compared by its bits, so NaN equals NaN of the same bits and
// 0 differs from -0: two decoders agree only when their frames are the same
// bytes in every field that the rest of the plug-in can read.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "frame/rokoko_frame.h"

namespace handcast::testing {

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Empty when `a` and `b` are the same frame bit for bit; otherwise where they
// first differ, e.g. "actor 2 slot leftHand rotation.w".
inline std::string FrameDifference(const RokokoFrame& a, const RokokoFrame& b) {
  if (!SameBits(a.timestamp, b.timestamp)) return "timestamp";
  if (a.hasNewtons != b.hasNewtons) return "hasNewtons";
  if (a.actors.size() != b.actors.size()) {
    return "actor count " + std::to_string(a.actors.size()) + " against " + std::to_string(b.actors.size());
  }
  for (std::size_t i = 0; i < a.actors.size(); ++i) {
    const std::string actor = "actor " + std::to_string(i);
    if (a.actors[i].name != b.actors[i].name) return actor + " name";
    for (std::size_t s = 0; s < a.actors[i].body.size(); ++s) {
      const JointSlot& x = a.actors[i].body[s];
      const JointSlot& y = b.actors[i].body[s];
      const std::string slot = actor + " slot " + std::string(kJointNames[s]);
      if (x.present != y.present) return slot + " present";
      const JointPosition& p = x.transform.position;
      const JointPosition& q = y.transform.position;
      if (!SameBits(p.x, q.x)) return slot + " position.x";
      if (!SameBits(p.y, q.y)) return slot + " position.y";
      if (!SameBits(p.z, q.z)) return slot + " position.z";
      const JointRotation& r = x.transform.rotation;
      const JointRotation& t = y.transform.rotation;
      if (!SameBits(r.x, t.x)) return slot + " rotation.x";
      if (!SameBits(r.y, t.y)) return slot + " rotation.y";
      if (!SameBits(r.z, t.z)) return slot + " rotation.z";
      if (!SameBits(r.w, t.w)) return slot + " rotation.w";
    }
  }
  return "";
}

}  // namespace handcast::testing
