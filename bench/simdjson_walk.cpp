/*
 * Adds up a frame's timestamp, name lengths and position and rotation components with simdjson's
 * On-Demand interface, which decodes each value when the walk reaches it and builds no tree. Walk
 * finds the scene and hands each actor to ReadActor, which goes through ReadJoint to
 * ReadComponents. All of them advance one shared position in the text, so a value must be read
 * when its field is reached. The first error ends the walk.
 */
#include "bench/simdjson_walk.h"

#include <simdjson.h>

#include <string_view>

namespace handcast::bench {

namespace ondemand = simdjson::ondemand;

namespace {

// Adds the components of a "position" or "rotation" object to `sum`.
simdjson::error_code ReadComponents(ondemand::value holder, double& sum) {
  ondemand::object object;
  if (auto error = holder.get_object().get(object)) return error;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    // Longer keys are passed over with their values undecoded: {"x":1,"y":2,"unit":"m"} adds 3.
    if (key.size() != 1) continue;
    double value = 0;
    if (auto error = field.value().get_double().get(value)) return error;
    sum += value;
  }
  return simdjson::SUCCESS;
}

simdjson::error_code ReadJoint(ondemand::value joint, double& sum) {
  ondemand::object object;
  if (auto error = joint.get_object().get(object)) return error;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    if (key != "position" && key != "rotation") continue;
    ondemand::value value;
    // Kept as an undecided value, so that ReadComponents makes the check that it is an object.
    if (auto error = field.value().get(value)) return error;
    if (auto error = ReadComponents(value, sum)) return error;
  }
  return simdjson::SUCCESS;
}

simdjson::error_code ReadActor(ondemand::value actor, double& sum) {
  ondemand::object object;
  if (auto error = actor.get_object().get(object)) return error;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    if (key == "name") {
      std::string_view name;
      if (auto error = field.value().get_string().get(name)) return error;
      sum += static_cast<double>(name.size());
    } else if (key == "body") {
      ondemand::object body;
      if (auto error = field.value().get_object().get(body)) return error;
      for (auto joint : body) {
        ondemand::value value;
        if (auto error = joint.value().get(value)) return error;
        if (auto error = ReadJoint(value, sum)) return error;
      }
    }
  }
  return simdjson::SUCCESS;
}

}  // namespace

struct SimdjsonWalk::Impl {
  ondemand::parser parser;
};

SimdjsonWalk::SimdjsonWalk() : impl(new Impl) {}

SimdjsonWalk::~SimdjsonWalk() = default;

bool SimdjsonWalk::Walk(const std::string& text, double& checksum) {
  ondemand::document document;
  // The capacity goes along because iterate never copies: without SIMDJSON_PADDING spare bytes
  // behind the text it returns an error, and Walk returns false.
  if (impl->parser.iterate(text.data(), text.size(), text.capacity()).get(document)) return false;
  ondemand::object root;
  if (document.get_object().get(root)) return false;
  double sum = 0;
  ondemand::object scene;
  // A missing scene fails here, whereas a scene without timestamp or actors succeeds with a sum of
  // 0.
  if (root["scene"].get_object().get(scene)) return false;
  for (auto field : scene) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key == "timestamp") {
      double timestamp = 0;
      if (field.value().get_double().get(timestamp)) return false;
      sum += timestamp;
    } else if (key == "actors") {
      ondemand::array actors;
      if (field.value().get_array().get(actors)) return false;
      for (auto actor : actors) {
        ondemand::value value;
        if (actor.get(value)) return false;
        if (ReadActor(value, sum)) return false;
      }
    }
  }
  // Reached only without errors, so a failed walk leaves the caller's checksum untouched.
  checksum = sum;
  return true;
}

}  // namespace handcast::bench
