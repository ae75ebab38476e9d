// The only translation unit that includes nlohmann json: the header is heavy
// and every build configuration compiles it.
#include "frame/frame_decoder.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr float kMinRotationNorm = 0.0001f;

// Writes one whole line with a single call, so that lines from concurrent
// writers do not interleave, and without allocating: this runs in failure
// paths, including memory exhaustion.
void ReportToStderr(const char* prefix, const char* detail) noexcept {
  std::fprintf(stderr, "%s%s\n", prefix, detail);
}

// A present member of an object, or null when the value is not an object or
// lacks the key.
const Json* FindMember(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// value() with a float default reads numbers and booleans (true as 1), takes
// the default for a missing key, and throws the library's type error for a
// non-object holder or any other component type.
JointTransform ReadJoint(const Json& joint) {
  JointTransform transform;
  if (const Json* position = FindMember(joint, "position")) {
    transform.position.x = position->value("x", 0.0f);
    transform.position.y = position->value("y", 0.0f);
    transform.position.z = position->value("z", 0.0f);
  }
  if (const Json* rotation = FindMember(joint, "rotation")) {
    const float x = rotation->value("x", 0.0f);
    const float y = rotation->value("y", 0.0f);
    const float z = rotation->value("z", 0.0f);
    const float w = rotation->value("w", 1.0f);
    const float norm = std::sqrt(x * x + y * y + z * z + w * w);
    if (norm > kMinRotationNorm) {
      transform.rotation = JointRotation{x / norm, y / norm, z / norm, w / norm};
    } else {
      transform.rotation = JointRotation{};
    }
  }
  return transform;
}

void ReadBody(const Json& body, ActorBody& slots) {
  if (!body.is_object()) return;
  for (int i = 0; i < kJointSlotCount; ++i) {
    const std::string_view key = kJointNames[static_cast<std::size_t>(i)];
    const auto it = body.find(key);
    if (it == body.end()) continue;
    JointSlot& slot = slots[static_cast<std::size_t>(i)];
    slot.transform = ReadJoint(*it);
    slot.present = true;
  }
}

// Returns false when the actors array is too large to accept.
bool ReadActors(const Json& actors, RokokoFrame& frame) {
  if (actors.size() > kMaxActorsPerFrame) {
    std::fprintf(stderr, "Frame refused: %zu actors exceed the limit of %zu\n", actors.size(),
                 kMaxActorsPerFrame);
    return false;
  }
  frame.actors.reserve(frame.actors.size() + actors.size());
  RokokoActor actor;
  for (const Json& element : actors) {
    actor.name.clear();
    actor.body = ActorBody{};
    if (const Json* name = FindMember(element, "name")) {
      name->get_to(actor.name);
    }
    if (const Json* body = FindMember(element, "body")) {
      ReadBody(*body, actor.body);
    }
    frame.actors.push_back(actor);
  }
  return true;
}

}  // namespace

bool DecodeFrame(const std::string& text, RokokoFrame& frame) {
  try {
    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
    const Json* scene = FindMember(document, "scene");
    if (scene == nullptr || !scene->is_object()) return true;
    if (const Json* timestamp = FindMember(*scene, "timestamp")) {
      frame.timestamp = timestamp->get<double>();
    }
    if (const Json* actors = FindMember(*scene, "actors"); actors != nullptr && actors->is_array()) {
      return ReadActors(*actors, frame);
    }
    return true;
  } catch (const Json::exception& e) {
    ReportToStderr("JSON parsing error: ", e.what());
    return false;
  } catch (...) {
    ReportToStderr("Unknown error during JSON parsing", "");
    return false;
  }
}
