// The per-frame update of the hand data table, on the receive thread: both
// hands of every actor are converted to parent-relative rotations, checked,
// and stored under their device ids. The hub mutex is held only for the store
// of one entry, never during conversion or logging.
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include <exception>
#include <typeinfo>

#include "hub/glove_hub.h"
#include "pose/finger_rotation.h"

namespace {
const char* const kExceptionLine = "[Handcast] Exception in multi-device processing: ";
}  // namespace

void GloveHub::ProcessFrame(const RokokoFrame& frame) {
  try {
    if (frame.actors.empty()) {
      lastFrameWithoutActors.store(StreamClock().count());
      LogRepeating("[Handcast] No actors found in frame");
      return;
    }
    // Detection gave each actor of this frame its slot (or none).
    for (std::size_t i = 0; i < frame.actors.size() && i < frameActorSlots.size(); ++i) {
      const std::size_t slot = frameActorSlots[i];
      if (slot == kNoActorSlot) continue;
      for (HandSide side : {kHandSideLeft, kHandSideRight})
        UpdateHandData(frame.actors[i], HandDeviceId(slot, side), side, frame.timestamp);
    }
  } catch (const std::exception& error) {
    // The exception's text is not the cause: a host or library may put
    // anything in it. Its type is.
    LogRepeating(handcast::RepeatLimiter::KeyOf(typeid(error).name(), handcast::RepeatLimiter::KeyOf(kExceptionLine)),
                 kExceptionLine + std::string(error.what()));
  } catch (...) {
    LogRepeating("[Handcast] Unknown exception in multi-device processing");
  }
}

bool GloveHub::UpdateHandData(const RokokoActor& actor, std::uint64_t deviceId, std::int32_t side, double timestamp) {
  try {
    std::vector<FingerJointRotation>& rotations = handRotations;
    rotations.assign(kFingerJointCount, FingerJointRotation{});
    CopyRawFingerRotations(actor, side, rotations);
    for (int k = 0; k < kFingerJointCount; ++k) rotations[static_cast<std::size_t>(k)].index = k;
    ConvertToLocalRotations(rotations, actor, side);

    if (rotations.size() != static_cast<std::size_t>(kFingerJointCount)) return false;
    for (const FingerJointRotation& r : rotations) {
      if (!IsValidRotation(r.w, r.x, r.y, r.z)) return false;
    }

    const std::chrono::nanoseconds arrived = StreamClock();
    std::lock_guard<std::recursive_mutex> lock(*handDataMutex);
    HandData& entry = handData[deviceId];
    StreamArrivals& arrivals = streamTimes[deviceId];
    arrivals.timeline.Note(entry.joints.empty() ? nullptr : &entry.joints, timestamp, arrived);
    entry.deviceId = deviceId;
    entry.joints = rotations;
    arrivals.last = arrived;
    ++arrivals.count;
    return true;
  } catch (...) {
    return false;
  }
}

void GloveHub::ConvertToLocalRotations(std::vector<FingerJointRotation>& rotations, const RokokoActor& actor,
                                       std::int32_t side) {
  if (deviceManager == nullptr) {
    ConvertHandToLocalRotations(rotations, actor.body, side, LogSink(), fingerChains);
    return;
  }
  ConvertHandToLocalRotations(
      rotations, actor.body, side, [this](const std::string& line) { LogRepeating(line); }, fingerChains);
}
