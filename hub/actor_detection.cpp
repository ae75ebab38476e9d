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
#include <algorithm>
#include <exception>
#include <memory>
#include <typeinfo>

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

void GloveHub::DetectActors(const RokokoFrame& frame) {
  deviceIds.clear();
  frameActorSlots.assign(frame.actors.size(), kNoActorSlot);
  try {
    frameActorKeys.clear();
    for (std::size_t i = 0; i < frame.actors.size(); ++i) {
      const std::string& given = frame.actors[i].name;
      const std::string actorName = given.empty() ? "Actor" + std::to_string(i + 1)
                                                  : handcast::EscapeControlCharacters(given, kMaxActorNameBytes);
      // A name that comes twice in one frame is two actors: the repeat is
      // known by its name and its count in the frame.
      std::string key = actorName;
      const std::size_t earlier =
          static_cast<std::size_t>(std::count(frameActorKeys.begin(), frameActorKeys.end(), actorName));
      frameActorKeys.push_back(actorName);
      if (earlier > 0) key += std::string(1, '\0') + std::to_string(earlier + 1);
      std::size_t slot;
      const auto known = actorSlots.find(key);
      if (known != actorSlots.end()) {
        slot = known->second;
      } else if (actorSlots.size() < kMaxActorSlots) {
        slot = actorSlots.size();
        actorSlots.emplace(key, slot);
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
