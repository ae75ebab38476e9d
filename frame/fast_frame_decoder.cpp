// The simdjson fast path, the only translation unit that includes simdjson
// (the header is large and every build configuration compiles it).
//
// simdjson's DOM parser validates the whole document (structure, every
// number and literal, UTF-8, nothing after the value) before anything is
// read, which the on-demand API does not do for values it skips; so a
// document it accepts is one nlohmann json accepts too (the agreement fuzzer,
// fuzz/decode_agreement_fuzzer.cpp, holds it to that). What remains to
// match is how the two libraries read what they accept, and every rule here
// mirrors one of DecodeFrame's:
// - an object holding a key twice: nlohmann keeps the last value, so every
//   member is found by a pass over all of an object's members that keeps the
//   last one with the key, and nothing is read before the pass ends; but for
//   a position's or rotation's components, which are read as they are met,
//   each overwriting an earlier one of its key (two passes over the
//   document's most numerous objects cost a fifth of a real frame's
//   decoding), so that a component that cannot be read declines a document
//   even where a later one of its key replaces it;
// - numbers: nlohmann keeps signed, unsigned and floating-point numbers as
//   such and converts them with a plain cast; simdjson gives the same three
//   kinds, with the same values, for every number it accepts (integers beyond
//   64 bits it refuses, where nlohmann makes them floating point, and those
//   documents go to DecodeFrame, unless Decode shortened them first);
// - a typed read that nlohmann refuses declines the document, so that
//   DecodeFrame reports it;
// - JSON v4's "newtons" are read as DecodeFrame reads them, joint names
//   mapped by the same V4JointSlot;
// - the work limits of frame/document_limits.h: a document DecodeFrame
//   refuses by them is declined (the parser's depth limit is DecodeFrame's,
//   values are counted on simdjson's tape, see DecodeFast).
#include "frame/fast_frame_decoder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "frame/long_numbers.h"
#include "frame/rotation_normalisation.h"
#include "frame/v4_joint_names.h"

static_assert(kFrameTextPadding >= simdjson::SIMDJSON_PADDING, "the pipeline pads its payloads by kFrameTextPadding");
static_assert(FastFrameDecoder::kMaxFastDocument == kMaxDocumentBytes,
              "the fast path takes every document within the length limit, and no other");

namespace {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

// The low 56 bits of a tape entry, its payload.
constexpr std::uint64_t kTapePayloadMask = (std::uint64_t{1} << 56) - 1;

// The object or array `value` is, which the caller has checked. A copy: the
// library's accessor result is a temporary that a range-for would outlive.
dom::object AsObject(dom::element value) { return value.get_object().value_unsafe(); }
dom::array AsArray(dom::element value) { return value.get_array().value_unsafe(); }

// The last member of `object` named `key`, or false when there is none.
bool LastMember(dom::object object, std::string_view key, dom::element& value) {
  bool found = false;
  for (const dom::key_value_pair field : object) {
    if (field.key == key) {
      value = field.value;
      found = true;
    }
  }
  return found;
}

// As nlohmann's get<float>(): numbers by a cast from their own kind, booleans
// as 1 and 0; false for every other type, where it throws.
bool ReadFloat(dom::element value, float& result) {
  switch (value.type()) {
    case element_type::INT64:
      result = static_cast<float>(value.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      result = static_cast<float>(value.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      result = static_cast<float>(value.get_double().value_unsafe());
      return true;
    case element_type::BOOL:
      result = value.get_bool().value_unsafe() ? 1.0f : 0.0f;
      return true;
    default:
      return false;
  }
}

// As nlohmann's get<double>(): numbers only (it refuses booleans here).
bool ReadDouble(dom::element value, double& result) {
  switch (value.type()) {
    case element_type::INT64:
      result = static_cast<double>(value.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      result = static_cast<double>(value.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      result = value.get_double().value_unsafe();
      return true;
    default:
      return false;
  }
}

// The "x", "y", "z" (and, with `count` 4, "w") members of a position or
// rotation into `values`, which hold the defaults of those missing, read in
// one pass as they are met: a later member of a key overwrites an earlier
// one, so each ends as the last of its key, as nlohmann keeps it. An earlier
// member that cannot be read fails the read where DecodeFrame, which reads
// only the last, might not: the document is then declined, which is always
// safe, and DecodeFrame reads it. False also when `holder` is not an object
// (a type error in DecodeFrame).
bool ReadComponents(dom::element holder, int count, float (&values)[4]) {
  if (holder.type() != element_type::OBJECT) return false;
  for (const dom::key_value_pair field : AsObject(holder)) {
    if (field.key.size() != 1) continue;
    int index;
    switch (field.key[0]) {
      case 'x':
        index = 0;
        break;
      case 'y':
        index = 1;
        break;
      case 'z':
        index = 2;
        break;
      case 'w':
        index = 3;
        break;
      default:
        continue;
    }
    if (index < count && !ReadFloat(field.value, values[index])) return false;
  }
  return true;
}

bool ReadJoint(dom::element joint, JointTransform& transform) {
  if (joint.type() != element_type::OBJECT) return true;
  dom::element position, rotation;
  bool hasPosition = false, hasRotation = false;
  for (const dom::key_value_pair field : AsObject(joint)) {
    if (field.key == "position") {
      position = field.value;
      hasPosition = true;
    } else if (field.key == "rotation") {
      rotation = field.value;
      hasRotation = true;
    }
  }
  if (hasPosition) {
    float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!ReadComponents(position, 3, p)) return false;
    transform.position = JointPosition{p[0], p[1], p[2]};
  }
  if (hasRotation) {
    float r[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!ReadComponents(rotation, 4, r)) return false;
    transform.rotation = NormalisedRotation(r[0], r[1], r[2], r[3]);
  }
  return true;
}

// The slot named `key`, or -1. Rokoko Studio writes the joints in slot order,
// so the slot after the previous one is tried first.
int FindSlot(std::string_view key, int previous) {
  const int guess = previous + 1;
  if (guess < kJointSlotCount && kJointNames[static_cast<std::size_t>(guess)] == key) return guess;
  std::size_t low = 0, high = kJointSlotsInKeyOrder.size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    const int slot = kJointSlotsInKeyOrder[middle];
    const std::string_view name = kJointNames[static_cast<std::size_t>(slot)];
    if (name < key) {
      low = middle + 1;
    } else if (key < name) {
      high = middle;
    } else {
      return slot;
    }
  }
  return -1;
}

bool ReadBody(dom::element body, ActorBody& slots) {
  if (body.type() != element_type::OBJECT) return true;
  std::array<dom::element, kJointSlotCount> joints;
  int previous = -1;
  for (const dom::key_value_pair field : AsObject(body)) {
    const int slot = FindSlot(field.key, previous);
    if (slot < 0) continue;
    joints[static_cast<std::size_t>(slot)] = field.value;
    slots[static_cast<std::size_t>(slot)].present = true;
    previous = slot;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].present && !ReadJoint(joints[i], slots[i].transform)) return false;
  }
  return true;
}

// A v4 performer's joints, an array of named objects, in array order: a
// later joint of a name overwrites an earlier one, after the earlier one was
// read (and could fail). Entries that are not objects, lack a name or carry
// one that fills no slot are skipped unread; a name that is not a string
// fails.
bool ReadNewtonJoints(dom::element joints, ActorBody& slots) {
  if (joints.type() != element_type::ARRAY) return true;
  for (const dom::element joint : AsArray(joints)) {
    if (joint.type() != element_type::OBJECT) continue;
    dom::element name;
    if (!LastMember(AsObject(joint), "name", name)) continue;
    if (name.type() != element_type::STRING) return false;
    const std::optional<int> slot = V4JointSlot(name.get_string().value_unsafe());
    if (!slot) continue;
    JointTransform transform;
    if (!ReadJoint(joint, transform)) return false;
    slots[static_cast<std::size_t>(*slot)].transform = transform;
    slots[static_cast<std::size_t>(*slot)].present = true;
  }
  return true;
}

// One element of "actors" (v3, joints in "body") or of "newtons" (v4, joints
// in "joints").
bool ReadPerformer(dom::element element, bool newton, RokokoActor& actor) {
  if (element.type() != element_type::OBJECT) return true;
  const std::string_view jointsKey = newton ? "joints" : "body";
  dom::element name, joints;
  bool hasName = false, hasJoints = false;
  for (const dom::key_value_pair field : AsObject(element)) {
    if (field.key == "name") {
      name = field.value;
      hasName = true;
    } else if (field.key == jointsKey) {
      joints = field.value;
      hasJoints = true;
    }
  }
  if (hasName) {
    if (name.type() != element_type::STRING) return false;
    actor.name = name.get_string().value_unsafe();
  }
  if (!hasJoints) return true;
  return newton ? ReadNewtonJoints(joints, actor.body) : ReadBody(joints, actor.body);
}

bool ReadPerformers(dom::array performers, bool newtons, RokokoFrame& frame) {
  for (const dom::element element : performers) {
    // Built in place: a failure takes the whole frame back anyway.
    RokokoActor& actor = frame.actors.emplace_back();
    if (!ReadPerformer(element, newtons, actor)) return false;
  }
  return true;
}

// False where DecodeFrame would fail, or where the document holds what this
// path does not read.
// FIXED: stream. The keys read here and in the helpers above are Rokoko
// Studio's, the same as DecodeFrame's.
bool ReadDocument(dom::element root, RokokoFrame& frame) {
  if (root.type() != element_type::OBJECT) return true;
  dom::element scene;
  if (!LastMember(AsObject(root), "scene", scene) || scene.type() != element_type::OBJECT) {
    return true;
  }
  dom::element timestamp, actors, newtons;
  bool hasTimestamp = false, hasActors = false, hasNewtons = false;
  for (const dom::key_value_pair field : AsObject(scene)) {
    if (field.key == "timestamp") {
      timestamp = field.value;
      hasTimestamp = true;
    } else if (field.key == "actors") {
      actors = field.value;
      hasActors = true;
    } else if (field.key == "newtons") {
      newtons = field.value;
      hasNewtons = true;
    }
  }
  if (hasTimestamp && !ReadDouble(timestamp, frame.timestamp)) return false;
  // Either list counts only when it is an array; newtons follow the actors.
  const bool readActors = hasActors && actors.type() == element_type::ARRAY;
  const bool readNewtons = hasNewtons && newtons.type() == element_type::ARRAY;
  const std::size_t actorCount = readActors ? AsArray(actors).size() : 0;
  const std::size_t newtonCount = readNewtons ? AsArray(newtons).size() : 0;
  // DecodeFrame refuses more, with its own line.
  if (actorCount + newtonCount > kMaxActorsPerFrame) return false;
  frame.actors.reserve(frame.actors.size() + actorCount + newtonCount);
  if (readActors && !ReadPerformers(AsArray(actors), false, frame)) return false;
  if (newtonCount != 0) {
    frame.hasNewtons = true;
    if (!ReadPerformers(AsArray(newtons), true, frame)) return false;
  }
  return true;
}

// The values DecodeFrame's limit counts in a document simdjson accepted: one,
// plus every object and array, plus every comma (one fewer than the
// elements of each non-empty one). Read off the tape in simdjson's
// documented layout: an 8-bit type and a 56-bit payload per entry, an object
// or array start holding its element count in bits 32 to 55, a number
// taking a second entry for its value.
std::size_t CountedValues(const dom::document& document) {
  const std::uint64_t* const tape = document.tape.get();
  // The root entry holds the index just past the document's last entry.
  const std::size_t end = static_cast<std::size_t>(tape[0] & kTapePayloadMask);
  std::size_t values = 1;
  for (std::size_t i = 1; i < end; ++i) {
    const char type = static_cast<char>(tape[i] >> 56);
    switch (type) {
      case '{':
      case '[': {
        const std::size_t elements = static_cast<std::size_t>((tape[i] >> 32) & 0xFFFFFF);
        values += 1 + (elements == 0 ? 0 : elements - 1);
        break;
      }
      case 'l':
      case 'u':
      case 'd':
        ++i;  // the number's value takes the next entry
        break;
      default:
        break;
    }
  }
  return values;
}

}  // namespace

struct FastFrameDecoder::Parser {
  Parser() { Reset(); }

  // A parser without buffers, set to DecodeFrame's depth limit: simdjson
  // refuses a document nested deeper than its maximum depth, which keeps it
  // from taking one that DecodeFrame refuses by its limit.
  void Reset() {
    parser = dom::parser(FastFrameDecoder::kMaxFastDocument);
    usable = parser.allocate(dom::MINIMAL_DOCUMENT_CAPACITY, kMaxDocumentDepth) == simdjson::SUCCESS;
  }

  bool Decode(std::string_view text, RokokoFrame& frame) {
    dom::element root;
    if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/false).get(root)) return false;
    // Each counted value takes at least one byte, so only a longer document
    // can pass the value limit. The depth limit is the parser's own, and the
    // length limit is kMaxFastDocument.
    if (text.size() > kMaxDocumentValues && CountedValues(parser.doc) > kMaxDocumentValues) return false;
    return ReadDocument(root, frame);
  }

  dom::parser parser;
  // False when the parser could not be set to the depth limit; it then
  // declines everything.
  bool usable = false;
  // The last text whose long numbers were shortened, with its padding.
  std::string shortened;
};

FastFrameDecoder::FastFrameDecoder() : parser(std::make_unique<Parser>()) {}

FastFrameDecoder::~FastFrameDecoder() = default;

bool FastFrameDecoder::Decode(std::string_view text, RokokoFrame& frame, FrameRefusal* refusal) {
  const std::string_view readable = ReadableText(text);
  return DecodeFast(readable, frame) || DecodeFrame(readable, frame, refusal);
}

std::string_view FastFrameDecoder::ReadableText(std::string_view text) {
  std::string& shortened = parser->shortened;
  // What a large document before this one needed goes back first.
  if (shortened.capacity() > kMaxKeptCapacity) std::string().swap(shortened);
  if (text.size() < kShortenNumbersFrom || !MayHoldLongNumbers(text)) return text;
  try {
    shortened.assign(text.data(), text.size() + kFrameTextPadding);
  } catch (...) {
    // Memory ran out: the text as it stands, read slowly, is still read right.
    return text;
  }
  if (ShortenLongNumbers(shortened.data(), text.size()) == 0) return text;
  return std::string_view(shortened.data(), text.size());
}

bool FastFrameDecoder::DecodeFast(std::string_view text, RokokoFrame& frame) {
  if (!parser->usable || text.size() > kMaxFastDocument) return false;
  const double timestamp = frame.timestamp;
  const bool hasNewtons = frame.hasNewtons;
  const std::size_t actorCount = frame.actors.size();
  bool took = false;
  try {
    took = parser->Decode(text, frame);
  } catch (...) {
    // Memory ran out; DecodeFrame says so, if it fails too.
  }
  if (text.size() > kMaxKeptCapacity) parser->Reset();
  if (took) return true;
  frame.timestamp = timestamp;
  frame.hasNewtons = hasNewtons;
  frame.actors.erase(frame.actors.begin() + static_cast<std::ptrdiff_t>(actorCount), frame.actors.end());
  return false;
}
