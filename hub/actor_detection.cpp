// Actor detection and the device registry, on the receive thread.
//
// An actor is known by its name (the default names stay positional: Actor1,
// Actor2, ...). The first time a name appears it is given the next free pair
// of ids, HandDeviceId(slot, side) (2k+1 left, 2k+2 right), and it keeps them
// for the hub's lifetime, whatever its place in later frames: Studio drops
// and reorders actors mid-take, and a device must never record another
// person's fingers. So the first frame's actors get 1, 2, 3, 4, ... in frame
// order, and a slot is never given to a second name. The default devices of a
// frame without actors are slot 0's, which the first actor to come takes. Each id is
// handed to the host, as a device factory, once in the hub's lifetime:
// `handedOverIds` remembers them, so an actor that drops out of the stream for
// a frame and returns does not make the host show a second device of the same
// name. `deviceIds` keeps its per-frame meaning (the ids of the latest frame).
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "hub/glove_hub.h"
#include "hub/host_sdk.h"
#include "util/control_escape.h"

namespace {

constexpr std::int32_t kDefaultBatteryLevel = 100;
constexpr std::int32_t kDefaultSignalStrength = 100;
const char* const kDefaultActorName = "DefaultActor";
const char* const kExceptionLine = "[Handcast] Exception in actor detection: ";
// A name from the stream has its control characters escaped (see
// util/control_escape.h) and is cut to this length, between characters
// and escapes, before it names devices or appears in the log.
constexpr std::size_t kMaxActorNameBytes = 255;

// The shown name of every actor of `frame`, in frame order: the name given
// (escaped and cut), or "Actor<i+1>" for an empty one. Two actors must never
// name the same devices, so a name that an earlier actor of the frame already
// shows gets the first suffix "_2", "_3", ... that no actor of the frame
// shows or is given (an "Ann_2" from the stream keeps its own name beside
// two actors called Ann), cut so that the whole stays within the limit.
std::vector<std::string> UniqueActorNames(const RokokoFrame& frame) {
  std::vector<std::string> names;
  names.reserve(frame.actors.size());
  for (std::size_t i = 0; i < frame.actors.size(); ++i) {
    const std::string& given = frame.actors[i].name;
    names.push_back(given.empty() ? "Actor" + std::to_string(i + 1)
                                  : handcast::EscapeControlCharacters(given, kMaxActorNameBytes));
  }
  const std::unordered_set<std::string> givenNames(names.begin(), names.end());
  if (givenNames.size() == names.size()) return names;
  std::unordered_set<std::string> shown;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (shown.insert(names[i]).second) continue;
    const std::string& given = frame.actors[i].name;
    for (std::size_t number = 2;; ++number) {
      const std::string suffix = "_" + std::to_string(number);
      const std::size_t room = kMaxActorNameBytes - suffix.size();
      const std::string candidate =
          (given.empty() ? names[i].substr(0, room) : handcast::EscapeControlCharacters(given, room)) + suffix;
      if (givenNames.count(candidate) == 0 && shown.insert(candidate).second) {
        names[i] = candidate;
        break;
      }
    }
  }
  return names;
}

std::string DeviceName(const GloveDeviceInfo& info) {
  return info.actorName + "_" + (info.handSide == kHandSideLeft ? "Left" : "Right") + "Hand";
}

GloveDeviceInfo MakeInfo(std::uint64_t id, std::int32_t side, const std::string& actorName) {
  GloveDeviceInfo info;
  info.deviceId = static_cast<std::uint32_t>(id);
  info.batteryLevel = kDefaultBatteryLevel;
  info.signalStrength = kDefaultSignalStrength;
  info.handSide = side;
  info.actorName = actorName;
  return info;
}

}  // namespace

void GloveHub::AddHostDevice(const GloveDeviceInfo& info) {
  const std::string name = DeviceName(info);
  std::unique_ptr<AnalogSystem::PluginDeviceFactory> factory;
  if (makeDeviceFactory != nullptr) factory = makeDeviceFactory(name, info);
  AnalogSystem::IDeviceManager* host = Host();
  if (factory && host != nullptr) {
    host->AddFactory(factory.get());
    factory.release();  // the host owns it now
  }
  Log("[Handcast] Created new device: " + name);
}

bool GloveHub::SameActorsAsBefore(const RokokoFrame& frame) const {
  if (!lastActorsValid || frame.actors.size() != lastActorNames.size()) return false;
  for (std::size_t i = 0; i < frame.actors.size(); ++i) {
    if (frame.actors[i].name != lastActorNames[i]) return false;
  }
  return true;
}

void GloveHub::DetectActors(const RokokoFrame& frame) {
  deviceIds.clear();
  frameActorSlots.assign(frame.actors.size(), kNoActorSlot);
  try {
    // A steady stream names the same actors in every frame: their slots are
    // those of the frame before, found without making a name (making them
    // costs allocations that every datagram would pay).
    if (SameActorsAsBefore(frame)) {
      frameActorSlots = lastFrameActorSlots;
      for (const std::size_t slot : frameActorSlots) {
        if (slot == kNoActorSlot) continue;
        for (HandSide side : {kHandSideLeft, kHandSideRight}) deviceIds.push_back(HandDeviceId(slot, side));
      }
      return;
    }
    // A name that comes twice in one frame is two actors, told apart by
    // the suffixes the names get; each unique name is one identity.
    const std::vector<std::string> actorNames = UniqueActorNames(frame);
    lastActorsValid = false;
    lastActorNames.clear();
    for (const RokokoActor& actor : frame.actors) lastActorNames.push_back(actor.name);
    for (std::size_t i = 0; i < frame.actors.size(); ++i) {
      const std::string& actorName = actorNames[i];
      std::size_t slot;
      const auto known = actorSlots.find(actorName);
      if (known != actorSlots.end()) {
        slot = known->second;
      } else if (actorSlots.size() < kMaxActorSlots) {
        slot = actorSlots.size();
        actorSlots.emplace(actorName, slot);
      } else {
        LogRepeating(handcast::RepeatLimiter::KeyOf("[Handcast] More than 64 actors"),
                     "[Handcast] More than " + std::to_string(kMaxActorSlots) +
                         " actors have appeared in the live stream; " + actorName + " gets no devices");
        continue;
      }
      frameActorSlots[i] = slot;
      for (HandSide side : {kHandSideLeft, kHandSideRight}) {
        const std::uint64_t id = HandDeviceId(slot, side);
        if (handedOverIds.count(id) == 0) {
          AddHostDevice(MakeInfo(id, side, actorName));
          handedOverIds.insert(id);
          Log(std::string("[Handcast] Created new ") + (side == kHandSideLeft ? "left" : "right") +
              " hand device for " + actorName + " (ID: " + std::to_string(id) + ")");
        }
        deviceIds.push_back(id);
      }
    }
    lastFrameActorSlots = frameActorSlots;
    lastActorsValid = true;
  } catch (const std::exception& error) {
    // The exception's text is not the cause: a host or library may put
    // anything in it. Its type is.
    LogRepeating(handcast::RepeatLimiter::KeyOf(typeid(error).name(), handcast::RepeatLimiter::KeyOf(kExceptionLine)),
                 kExceptionLine + std::string(error.what()));
  } catch (...) {
    LogRepeating("[Handcast] Unknown exception in actor detection");
  }
}

void GloveHub::DetectDevices() {
  try {
    deviceIds.clear();
    {
      std::lock_guard<std::recursive_mutex> lock(*handDataMutex);
      handData.clear();
    }
    for (HandSide side : {kHandSideLeft, kHandSideRight}) {
      const std::uint64_t id = HandDeviceId(0, side);
      if (handedOverIds.count(id) == 0) {
        AddHostDevice(MakeInfo(id, side, kDefaultActorName));
        handedOverIds.insert(id);
      }
      deviceIds.push_back(id);
    }
    LogRepeating("[Handcast] Detected " + std::to_string(deviceIds.size()) + " devices (Left & Right Hand)");
  } catch (...) {
    LogRepeating("[Handcast] Error during device detection");
  }
}
