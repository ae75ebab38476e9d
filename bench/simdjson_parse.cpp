/*
 * Builds simdjson's DOM for a text and, in ParseAndWalk, visits the finished tree to add up a
 * frame's timestamp, its actors' name lengths and their position and rotation components. One
 * running sum is passed by reference from the scene through AddActor to AddComponents. The
 * elements refer to the tape kept by the parser in Impl, so they hold only until the same instance
 * parses again.
 */
#include "bench/simdjson_parse.h"

#include <simdjson.h>

#include <string_view>

namespace handcast::bench {

struct SimdjsonParse::Impl {
  simdjson::dom::parser parser;
};

SimdjsonParse::SimdjsonParse() : impl(new Impl) {}

// Defined here because unique_ptr can delete Impl only where its type is complete.
SimdjsonParse::~SimdjsonParse() = default;

std::size_t SimdjsonParse::Padding() { return simdjson::SIMDJSON_PADDING; }

bool SimdjsonParse::Parse(const std::string& text) {
  const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
  simdjson::dom::element document;
  return impl->parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(document) == simdjson::SUCCESS;
}

namespace {

namespace dom = simdjson::dom;

bool AddComponents(dom::element holder, double& sum) {
  dom::object object;
  // A simdjson error code tests true for anything but SUCCESS, which is 0, so this branch is the
  // failure.
  if (holder.get_object().get(object)) return false;
  for (const dom::key_value_pair field : object) {
    // Only one-character keys count: {"x":1,"y":2,"unit":5} adds 3.
    if (field.key.size() != 1) continue;
    double value = 0;
    if (field.value.get_double().get(value)) return false;
    sum += value;
  }
  return true;
}

bool AddActor(dom::element actor, double& sum) {
  dom::object object;
  if (actor.get_object().get(object)) return false;
  for (const dom::key_value_pair field : object) {
    if (field.key == "name") {
      std::string_view name;
      if (field.value.get_string().get(name)) return false;
      // A name counts by its length in bytes, so "Ann" adds 3.
      sum += static_cast<double>(name.size());
    } else if (field.key == "body") {
      dom::object body;
      if (field.value.get_object().get(body)) return false;
      for (const dom::key_value_pair joint : body) {
        dom::object parts;
        if (joint.value.get_object().get(parts)) return false;
        for (const dom::key_value_pair part : parts) {
          if ((part.key == "position" || part.key == "rotation") && !AddComponents(part.value, sum)) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool SimdjsonParse::ParseAndWalk(const std::string& text, double& checksum) {
  const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
  dom::element document;
  if (impl->parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(document)) return false;
  dom::object scene;
  if (document["scene"].get_object().get(scene)) return false;
  double sum = 0;
  for (const dom::key_value_pair field : scene) {
    if (field.key == "timestamp") {
      double timestamp = 0;
      if (field.value.get_double().get(timestamp)) return false;
      sum += timestamp;
    } else if (field.key == "actors") {
      dom::array actors;
      if (field.value.get_array().get(actors)) return false;
      for (const dom::element actor : actors) {
        if (!AddActor(actor, sum)) return false;
      }
    }
  }
  // Written only after a complete walk; on failure the caller's value stays as it was.
  checksum = sum;
  return true;
}

}  // namespace handcast::bench
