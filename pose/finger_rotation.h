// Conversion of one hand's finger joint rotations, as decoded from the stream,
// into the parent-relative rotations that a glove device streams (conventions
// and axis mapping: pose/quaternion.h).
//
// Runs on the receive thread inside the hub's per-frame update, on a rotation
// list the caller owns and an actor body that must stay alive and unchanged
// for the call. Takes no lock; never call it while holding the hub mutex.
// Messages go to the caller's LogSink; nothing is written anywhere else.
//
// Per hand: CopyRawFingerRotations fills the list, the caller numbers the
// entries, ConvertHandToLocalRotations overwrites them. If the conversion cannot
// run, the list keeps the raw rotations (zero where a joint was absent), and
// IsValidRotation decides whether they are published.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/rokoko_frame.h"
#include "pose/hand_data.h"
#include "pose/quaternion.h"

// Receives one log line; an empty sink discards messages. A sink may throw;
// the conversion reports that as its own failure.
using LogSink = std::function<void(const std::string&)>;

constexpr int kSegmentsPerChain = 3;  // proximal, medial, distal; tips are not streamed

// The slot that feeds each of the 15 entries: [0] for the left hand, [1] for
// the right. Entry 3*finger + segment.
inline constexpr std::array<std::array<int, kFingerJointCount>, 2> kFingerEntrySlots = {{
    {23, 24, 25, 27, 28, 29, 31, 32, 33, 35, 36, 37, 39, 40, 41},
    {43, 44, 45, 47, 48, 49, 51, 52, 53, 55, 56, 57, 59, 60, 61},
}};

// Hand side 1 is the left hand; every other value selects the right hand.
constexpr int FingerEntrySlot(std::int32_t side, int entry) {
  return kFingerEntrySlots[side == kHandSideLeft ? 0 : 1][static_cast<std::size_t>(entry)];
}

constexpr int HandSlot(std::int32_t side) { return side == kHandSideLeft ? kLeftHandSlot : kRightHandSlot; }

// One finger's proximal, medial and distal slots, pointing into the actor's
// body. A chain with a null slot is incomplete and is not converted.
using FingerChain = std::array<const JointSlot*, kSegmentsPerChain>;

// First fill of a hand's list: each entry whose slot is present receives the
// slot's decoded rotation; the others are left as they are. Only the first 15
// entries are touched; `index` is never written.
void CopyRawFingerRotations(const ActorBody& body, std::int32_t side, std::vector<FingerJointRotation>& list);
void CopyRawFingerRotations(const RokokoActor& actor, std::int32_t side, std::vector<FingerJointRotation>& list);

// Replaces `chains` with the hand's five chains in finger order (thumb to
// little). Empty slots are included: they hold the identity. False, with
// `chains` empty, only when memory for the list is exhausted.
bool GetFingerJointChains(const ActorBody& body, std::int32_t side, std::vector<FingerChain>& chains);

// The hand joint's rotation, or the identity when the hand slot is empty (and
// then one line to `log`). False only when that line could not be built; the
// reference is the identity then too.
bool GetReferenceRotation(const ActorBody& body, std::int32_t side, Quaternion& reference, const LogSink& log);

// Scales the entry to unit length, or sets it to the identity when its norm is
// 0.0001 or less or NaN.
void NormalizeRotation(FingerJointRotation& entry);

// Converts one finger into entries first, first + 1 and first + 2 of
// `rotations`: each joint relative to its parent, axis-mapped for `side`,
// normalised. Does nothing for an incomplete chain or when first + 2 is not an
// entry of `rotations`.
void ConvertFingerChain(const FingerChain& chain, std::vector<FingerJointRotation>& rotations, std::size_t first,
                        const ActorBody& body, std::int32_t side, const LogSink& log);

// Overwrites the hand's entries with parent-relative rotations. Never throws:
// a failure is logged ("[Handcast] Failed to get finger joint rotations" or
// "[Handcast] Error in true local rotation conversion"), and entries not yet
// converted keep their values.
void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const ActorBody& body, std::int32_t side,
                                 const LogSink& log);
void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const RokokoActor& actor, std::int32_t side,
                                 const LogSink& log);
// The same with the chains' list kept by the caller, so that converting hand
// after hand allocates nothing once the list has grown.
void ConvertHandToLocalRotations(std::vector<FingerJointRotation>& list, const ActorBody& body, std::int32_t side,
                                 const LogSink& log, std::vector<FingerChain>& chains);

// The check before a rotation is published: finite, and its norm within 0.1
// of 1. Note the order: w first.
bool IsValidRotation(float w, float x, float y, float z);
