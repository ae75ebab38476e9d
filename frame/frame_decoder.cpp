// The only translation unit that includes nlohmann json: the header is heavy
// and every build configuration compiles it.
//
// FIXED: design. The tests pin the refusal and error lines written here word
// for word; change one with its test and a noted reason.
#include "frame/frame_decoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "frame/document_limits.h"
#include "frame/rotation_normalisation.h"
#include "frame/v4_joint_names.h"
#include "util/repeat_limiter.h"
#include "util/utf8_cut.h"

namespace {

using Json = nlohmann::json;

// Every line the decoder writes goes through here. Writes one whole line with
// a single call, so that lines from concurrent writers do not interleave, and
// without allocating: this runs in failure paths, including memory
// exhaustion. A stream of bad frames repeats its line at most once per cause
// per few seconds. The cause is the kind of fault (`kind`: the library's
// exception id, 0 for our own lines) and the fixed part of the line: the
// library's text ends in the input it last read, quoted as it came, and
// leads with positions; neither is part of the cause.
//
// With `refusal`, the line and its cause are also left there, whatever this
// limiter lets through: the caller's copy goes through a limiter of its own.
// Only that copy allocates; when it cannot, it is left empty.
void ReportToStderr(const char* prefix, const char* detail, int kind, FrameRefusal* refusal) noexcept {
  static handcast::RepeatLimiter limiter;
  char kindText[16];
  std::snprintf(kindText, sizeof(kindText), "%d:", kind);
  const std::uint64_t cause = handcast::RepeatLimiter::MaskedKeyOf(
      detail, handcast::RepeatLimiter::KeyOf(kindText, handcast::RepeatLimiter::MaskedKeyOf(prefix)));
  if (refusal != nullptr) {
    refusal->cause = cause;
    try {
      refusal->line.assign(prefix);
      refusal->line += detail;
      refusal->line.resize(handcast::Utf8Prefix(refusal->line, FrameRefusal::kMaxRefusalLine).size());
    } catch (...) {
      refusal->line.clear();
    }
  }
  const handcast::RepeatLimiter::Verdict verdict = limiter.Admit(cause);
  if (!verdict.write) return;
  char suffix[96];
  handcast::RepeatLimiter::FormatSuffix(verdict, suffix, sizeof(suffix));
  std::fprintf(stderr, "%s%s%s\n", prefix, detail, suffix);
}

// The fixed line for a document refused by its size, or null when it is
// within the limits.
const char* LimitRefusal(DocumentLimit limit) {
  switch (limit) {
    case DocumentLimit::kWithin:
      return nullptr;
    case DocumentLimit::kTooLong:
      return "Frame refused: the document is longer than 1048576 bytes";
    case DocumentLimit::kTooManyValues:
      return "Frame refused: the document holds more than 65536 values";
    case DocumentLimit::kTooDeep:
      return "Frame refused: the document nests deeper than 64 levels";
  }
  return nullptr;
}
static_assert(kMaxDocumentBytes == 1048576 && kMaxDocumentValues == 65536 && kMaxDocumentDepth == 64,
              "the refusal lines quote the limits");

// A present member of an object, or null when the value is not an object or
// lacks the key.
const Json* FindMember(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The members of an object. For any other value the library throws its type
// error, which is how a position or rotation that is not an object fails.
const Json::object_t& Members(const Json& value) { return value.get_ref<const Json::object_t&>(); }

// The components "x", "y", "z" and "w" of a position or rotation, found in one
// pass over its members; null where absent.
struct Components {
  const Json* x = nullptr;
  const Json* y = nullptr;
  const Json* z = nullptr;
  const Json* w = nullptr;
};

Components FindComponents(const Json& holder) {
  Components found;
  for (const auto& [key, value] : Members(holder)) {
    if (key.size() != 1) continue;
    switch (key[0]) {
      case 'x':
        found.x = &value;
        break;
      case 'y':
        found.y = &value;
        break;
      case 'z':
        found.z = &value;
        break;
      case 'w':
        found.w = &value;
        break;
      default:
        break;
    }
  }
  return found;
}

// Numbers and booleans (true as 1) become floats; for any other type the
// library throws its type error.
float ReadComponent(const Json* component, float fallback) {
  return component == nullptr ? fallback : component->get<float>();
}

JointTransform ReadJoint(const Json& joint) {
  JointTransform transform;
  if (const Json* position = FindMember(joint, "position")) {
    const Components c = FindComponents(*position);
    transform.position.x = ReadComponent(c.x, 0.0f);
    transform.position.y = ReadComponent(c.y, 0.0f);
    transform.position.z = ReadComponent(c.z, 0.0f);
  }
  if (const Json* rotation = FindMember(joint, "rotation")) {
    const Components c = FindComponents(*rotation);
    const float x = ReadComponent(c.x, 0.0f);
    const float y = ReadComponent(c.y, 0.0f);
    const float z = ReadComponent(c.z, 0.0f);
    const float w = ReadComponent(c.w, 1.0f);
    transform.rotation = NormalisedRotation(x, y, z, w);
  }
  return transform;
}

// The library keeps an object's members sorted by key, so one merge pass over
// them and kJointSlotsInKeyOrder finds every slot's member, where a lookup per
// slot would cost 63 searches per actor.
static_assert(std::is_same_v<Json::object_comparator_t, std::less<>>, "object members must be sorted by key");

// Joints are read in slot order, so that of several faulty joints the first
// slot's fault is the one reported.
void ReadBody(const Json& body, ActorBody& slots) {
  if (!body.is_object()) return;
  const Json::object_t& members = Members(body);
  std::array<const Json*, kJointSlotCount> joints{};
  auto member = members.begin();
  for (const int slot : kJointSlotsInKeyOrder) {
    const std::string_view key = kJointNames[static_cast<std::size_t>(slot)];
    while (member != members.end() && std::string_view(member->first) < key) ++member;
    if (member == members.end()) break;
    if (member->first == key) joints[static_cast<std::size_t>(slot)] = &member->second;
  }
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (joints[i] == nullptr) continue;
    slots[i].transform = ReadJoint(*joints[i]);
    slots[i].present = true;
  }
}

// One v4 performer ("newton"): its joints are an array of named objects,
// matched to slots by name. Entries that are not objects, lack a name or
// carry an unknown one fill nothing; a later entry of the same name replaces
// an earlier one.
void ReadNewtonJoints(const Json& joints, ActorBody& slots) {
  if (!joints.is_array()) return;
  for (const Json& joint : joints) {
    const Json* name = FindMember(joint, "name");
    if (name == nullptr) continue;
    const std::optional<int> slot = V4JointSlot(name->get_ref<const Json::string_t&>());
    if (!slot) continue;
    slots[static_cast<std::size_t>(*slot)].transform = ReadJoint(joint);
    slots[static_cast<std::size_t>(*slot)].present = true;
  }
}

// Appends one actor per element of `performers`: v3 actors read their
// "body" object, v4 newtons their "joints" array. Any element yields exactly
// one actor.
void ReadPerformers(const Json& performers, bool newtons, RokokoFrame& frame) {
  RokokoActor actor;
  for (const Json& element : performers) {
    actor.name.clear();
    actor.body = ActorBody{};
    if (const Json* name = FindMember(element, "name")) {
      name->get_to(actor.name);
    }
    if (newtons) {
      if (const Json* joints = FindMember(element, "joints")) ReadNewtonJoints(*joints, actor.body);
    } else if (const Json* body = FindMember(element, "body")) {
      ReadBody(*body, actor.body);
    }
    frame.actors.push_back(actor);
  }
}

// An array member of the scene, or null.
const Json* FindArray(const Json& scene, const char* key) {
  const Json* found = FindMember(scene, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

}  // namespace

// FIXED: stream. The keys read here and in the helpers above ("scene",
// "timestamp", "actors", "newtons", "name", "body", "joints", "position",
// "rotation", "x", "y", "z", "w") are Rokoko Studio's.
bool DecodeFrame(std::string_view text, RokokoFrame& frame, FrameRefusal* refusal) {
  if (!CheckFrameDocumentLimits(text, refusal)) return false;
  try {
    const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
    const Json* scene = FindMember(document, "scene");
    if (scene == nullptr || !scene->is_object()) return true;
    if (const Json* timestamp = FindMember(*scene, "timestamp")) {
      frame.timestamp = timestamp->get<double>();
    }
    // Rokoko Studio's JSON v3 lists performers under "actors", v4 under
    // "newtons" (with "actors" present and empty); a document may hold both,
    // and newtons follow the actors.
    const Json* actors = FindArray(*scene, "actors");
    const Json* newtons = FindArray(*scene, "newtons");
    const std::size_t count = (actors ? actors->size() : 0) + (newtons ? newtons->size() : 0);
    if (count > kMaxActorsPerFrame) {
      char line[96];
      std::snprintf(line, sizeof(line), "Frame refused: %zu actors exceed the limit of %zu", count, kMaxActorsPerFrame);
      ReportToStderr(line, "", 0, refusal);
      return false;
    }
    frame.actors.reserve(frame.actors.size() + count);
    if (actors != nullptr) ReadPerformers(*actors, false, frame);
    if (newtons != nullptr && !newtons->empty()) {
      frame.hasNewtons = true;
      ReadPerformers(*newtons, true, frame);
    }
    return true;
  } catch (const Json::exception& e) {
    ReportToStderr("JSON parsing error: ", e.what(), e.id, refusal);
    return false;
  } catch (...) {
    ReportToStderr("Unknown error during JSON parsing", "", 0, refusal);
    return false;
  }
}

bool CheckFrameDocumentLimits(std::string_view text, FrameRefusal* refusal) noexcept {
  const char* line = LimitRefusal(CheckDocumentLimits(text));
  if (line == nullptr) return true;
  ReportToStderr(line, "", 0, refusal);
  return false;
}

void ReportFrameDocumentTooLong(FrameRefusal* refusal) noexcept {
  ReportToStderr(LimitRefusal(DocumentLimit::kTooLong), "", 0, refusal);
}
