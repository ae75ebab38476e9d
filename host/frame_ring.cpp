/*
 * Passes frames from a writer to readers through a fixed set of reused slots. BeginFrame picks the
 * slot from the frame ID and hides it; EndFrame either stamps it with the next commit number and
 * shows it, or leaves it hidden. Readers see committed slots only, and age is judged by commit
 * number, not by frame ID or slot position.
 */
#include "host/frame_ring.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace AnalogSystem::internal {

namespace {

// Fills all `count` floats: a frame of 2 channels read with count 4 gives two values, then two
// zeros. The byte size tells floats from doubles; a frame of another size, or without values,
// reads as zeros.
void CopyValues(const AnalogFrameBase& frame, float* out, int count) {
  if (out == nullptr || count <= 0) return;
  int available = std::min(frame.ChannelCount(), count);
  const void* raw = frame.RawValues();
  if (raw == nullptr) available = 0;
  if (available > 0 && frame.ValueByteSize() == static_cast<int>(sizeof(float))) {
    std::copy_n(static_cast<const float*>(raw), available, out);
  } else if (available > 0 && frame.ValueByteSize() == static_cast<int>(sizeof(double))) {
    const double* values = static_cast<const double*>(raw);
    for (int i = 0; i < available; ++i) out[i] = static_cast<float>(values[i]);
  } else {
    available = 0;
  }
  std::fill(out + available, out + count, 0.0f);
}

}  // namespace

FrameRing::~FrameRing() { DeleteFrames(); }

void FrameRing::DeleteFrames() {
  for (Slot& slot : slots) delete slot.frame;
  slots.clear();
  channelCount = -1;
  pendingSlot = -1;
}

// The pending slot moves with the frames it indexes; left behind, it would let EndFrame commit a
// frame that was never begun.
void FrameRing::TakeFrames(FrameRing& fresh) {
  slots.swap(fresh.slots);
  std::swap(channelCount, fresh.channelCount);
  std::swap(pendingSlot, fresh.pendingSlot);
}

AnalogFrameBase* FrameRing::BeginFrame(int frameID) {
  if (slots.empty()) return nullptr;
  // Taken as unsigned so that a negative ID still gives a valid index: -1 % size would be -1.
  int slotIndex = static_cast<int>(static_cast<unsigned>(frameID) % kFrameRingSize);
  if (pendingSlot >= 0 && pendingSlot != slotIndex) {
    // A frame begun and never ended stays out of the readers' sight.
    slots[static_cast<std::size_t>(pendingSlot)].committed = false;
  }
  Slot& slot = slots[static_cast<std::size_t>(slotIndex)];
  // Out of the readers' sight from now on, so that the writer owns it.
  slot.committed = false;
  pendingSlot = slotIndex;
  return slot.frame;
}

long long FrameRing::EndFrame(bool keep, double hostTimeMs) {
  if (pendingSlot < 0) return 0;
  Slot& slot = slots[static_cast<std::size_t>(pendingSlot)];
  // Cleared before `keep` is looked at, so a dropped frame is ended too and a second EndFrame
  // returns 0.
  pendingSlot = -1;
  if (!keep) return 0;
  slot.committed = true;
  // Numbers start at 1, which leaves 0 free to mean "nothing committed".
  slot.record.commitNumber = ++commitCount;
  slot.record.frameId = slot.frame->ID();
  slot.record.hostTimeMs = hostTimeMs;
  slot.record.channelCount = slot.frame->ChannelCount();
  return slot.record.commitNumber;
}

const AnalogFrameBase* FrameRing::FrameById(int frameID) const {
  if (slots.empty()) return nullptr;
  const Slot& slot = slots[static_cast<unsigned>(frameID) % static_cast<unsigned>(kFrameRingSize)];
  // IDs a ring size apart share a slot, so the recorded ID must match; an overwritten frame gives
  // null, not its successor.
  return slot.committed && slot.record.frameId == frameID ? slot.frame : nullptr;
}

const AnalogFrameBase* FrameRing::FrameAt(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) return nullptr;
  const Slot& slot = slots[static_cast<std::size_t>(index)];
  return slot.committed ? slot.frame : nullptr;
}

int FrameRing::NewestIndex() const {
  int newest = -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].committed &&
        (newest < 0 || slots[i].record.commitNumber > slots[static_cast<std::size_t>(newest)].record.commitNumber)) {
      newest = static_cast<int>(i);
    }
  }
  return newest;
}

int FrameRing::NewestFrameId() const {
  int newest = NewestIndex();
  return newest < 0 ? -1 : slots[static_cast<std::size_t>(newest)].record.frameId;
}

// Returns the oldest matches first, so a reader can catch up in steps. With commits 4 to 9 in the
// ring, afterCommit 5 and maxFrames 2 give 6 and 7; calling again with 7 gives 8 and 9.
int FrameRing::CopyCommittedAfter(long long afterCommit, FrameRecord* records, float* values, int valuesPerFrame,
                                  int maxFrames) const {
  std::array<const Slot*, kFrameRingSize> found;
  int count = 0;
  for (const Slot& slot : slots) {
    if (slot.committed && slot.record.commitNumber > afterCommit) {
      found[static_cast<std::size_t>(count++)] = &slot;
    }
  }
  // Slots lie in frame ID order, which wraps around, so commit order has to be restored.
  std::sort(found.begin(), found.begin() + count,
            [](const Slot* a, const Slot* b) { return a->record.commitNumber < b->record.commitNumber; });
  int copied = std::min(count, maxFrames);
  for (int i = 0; i < copied; ++i) {
    const Slot& slot = *found[static_cast<std::size_t>(i)];
    records[i] = slot.record;
    if (valuesPerFrame > 0) {
      CopyValues(*slot.frame, values + static_cast<std::size_t>(i) * valuesPerFrame, valuesPerFrame);
    }
  }
  return copied;
}

bool FrameRing::CopyNewest(FrameRecord* record, float* values, int capacity) const {
  int newest = NewestIndex();
  if (newest < 0) return false;
  const Slot& slot = slots[static_cast<std::size_t>(newest)];
  *record = slot.record;
  CopyValues(*slot.frame, values, capacity);
  return true;
}

}  // namespace AnalogSystem::internal
