// Internal to analogsystem: the ring of kFrameRingSize frames a device hands
// out to its writer and keeps for the host's readers.
//
// Thread contract: none of its own. The device guards its ring with the same
// mutex as its capture state, because whether a frame may be begun or kept
// depends on both; every call here is made with that mutex held, except
// Allocate on a ring not yet shared.
#pragma once

#include <new>
#include <vector>

#include "host/analog_frame.h"
#include "host/device.h"

namespace AnalogSystem::internal {

class FrameRing {
 public:
  FrameRing() = default;
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Fills an empty ring with frames of `channelCount` values of
  // `valueByteSize` bytes, each made by `makeFrame` (the device's own
  // AllocateFrame, so that the module that made a frame also destroys it).
  // False, and the ring left empty, when a frame cannot be made or is not
  // of that shape.
  template <typename MakeFrame>
  bool Allocate(int channelCount, int valueByteSize, MakeFrame makeFrame);

  bool IsEmpty() const { return slots.empty(); }
  int ChannelCount() const { return channelCount; }
  bool HasPendingFrame() const { return pendingSlot >= 0; }
  long long CommitCount() const { return commitCount; }

  // Takes the frames of `fresh`, which gets these back; the commit count
  // stays with this ring, so commit numbers never repeat.
  void TakeFrames(FrameRing& fresh);

  // The writer's frame for `frameID`, out of the readers' sight until
  // EndFrame keeps it. A frame begun before and never ended is dropped.
  // Null when the ring is empty.
  AnalogFrameBase* BeginFrame(int frameID);
  // Ends the frame BeginFrame handed out: when `keep`, commits it at host
  // time `hostTimeMs` and returns its commit number; otherwise, or when no
  // frame is pending, returns 0.
  long long EndFrame(bool keep, double hostTimeMs);

  // Committed frames: by the frame ID they were committed with, and by slot.
  const AnalogFrameBase* FrameById(int frameID) const;
  const AnalogFrameBase* FrameAt(int index) const;
  // Slot and frame ID of the newest committed frame; -1 when none.
  int NewestIndex() const;
  int NewestFrameId() const;

  // As cPluginDeviceBase::CopyCommittedFrames and CopyLatestFrame. Never
  // allocates: a reader told of every commit calls these once a frame.
  int CopyCommittedAfter(long long afterCommit, FrameRecord* records, float* values, int valuesPerFrame,
                         int maxFrames) const;
  bool CopyNewest(FrameRecord* record, float* values, int capacity) const;

 private:
  struct Slot {
    AnalogFrameBase* frame = nullptr;  // owned
    bool committed = false;
    FrameRecord record;
  };

  void DeleteFrames();

  std::vector<Slot> slots;  // empty, or kFrameRingSize slots
  int channelCount = -1;    // channel count of the frames
  int pendingSlot = -1;     // handed out by BeginFrame, not yet ended
  long long commitCount = 0;
};

template <typename MakeFrame>
bool FrameRing::Allocate(int wantedChannels, int valueByteSize, MakeFrame makeFrame) {
  if (!slots.empty()) return false;
  try {
    slots.resize(kFrameRingSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (Slot& slot : slots) {
    slot.frame = makeFrame(wantedChannels);
    if (slot.frame == nullptr || slot.frame->ChannelCount() != wantedChannels ||
        slot.frame->ValueByteSize() != valueByteSize) {
      DeleteFrames();
      return false;
    }
  }
  channelCount = wantedChannels;
  return true;
}

}  // namespace AnalogSystem::internal
