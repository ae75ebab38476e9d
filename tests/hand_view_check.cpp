// hand_view_check: the C++ half of the hand view's browser test
// (hand_view_browser_test.sh drives the tools and chromium).
//
//   hand_view_check poses DIR
//     writes open.jsonl, fist.jsonl and thumbs_up.jsonl into DIR: one
//     live-stream frame each, for handcast-stream --replay --loop, of one
//     actor "Pose" whose two hands hold the pose, the right one the mirror
//     image of the left, on a turned wrist.
//   hand_view_check crowd ACTORS FRAMES FILE
//     writes FRAMES frames of the synthetic scene with ACTORS actors, each
//     actor cut down to its hands and fingers so that ten fit a datagram.
//   hand_view_check count DEVICES PAGE.html
//     checks that the page shows DEVICES devices, each drawn, none stale,
//     and each with stream data less than a second old (streamAgeMs).
//   hand_view_check compare POSE RECORDING.csv PAGE.html
//     checks the page that chromium dumped while the pose played against
//     what handcast-host recorded: both devices listed; the joint positions
//     the page computed equal the forward kinematics of the recorded
//     channels (tools/host/hand_skeleton.h) to 0.05 mm; the right hand is the
//     left one mirrored; and the pose reads as it should: a fist's fingertips
//     near the palm, an open hand's far from it, a thumbs-up's thumb out.
//
// Exit status 0 when every check holds; each failed check is printed.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host/hand_skeleton.h"
#include "tools/scene/synthetic_scene.h"

namespace {

using handcast::host::HandJointPositions;
using handcast::host::HandPoints;
using handcast::host::HandVector;
namespace scene = handcast::scene;

constexpr double kDegree = 3.14159265358979323846 / 180;
const char* const kDevices[2] = {"Pose_LeftHand", "Pose_RightHand"};

struct Rotation {
  double x = 0, y = 0, z = 0, w = 1;
};

Rotation Multiply(const Rotation& a, const Rotation& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Rotation AxisAngle(double x, double y, double z, double degrees) {
  const double n = std::sqrt(x * x + y * y + z * z);
  const double s = std::sin(degrees * kDegree / 2) / n;
  return {x * s, y * s, z * s, std::cos(degrees * kDegree / 2)};
}

// The right side's rotation for a left-side one: the stream's world is
// mirrored in x between the two.
Rotation Mirror(const Rotation& q) { return {q.x, -q.y, -q.z, q.w}; }

// Per finger, its three joints' rotations relative to their parents, for the
// left hand in the stream's frame (y up; the left hand's fingers along +x,
// the palm down, the thumb towards +z): fingers flex about -z; the fist's
// thumb curls over the fingers.
using PoseLocals = std::array<std::array<Rotation, 3>, 5>;

PoseLocals Pose(const std::string& name) {
  PoseLocals locals{};
  const bool fingersCurled = name == "fist" || name == "thumbs_up";
  const double fingerDegrees[3] = {80, 95, 60};
  const double thumbDegrees[3] = {45, 60, 68};
  for (int g = 0; g < 3; ++g) {
    if (fingersCurled) {
      for (int f = 1; f < 5; ++f) locals[f][g] = AxisAngle(0, 0, -1, fingerDegrees[g]);
    }
    if (name == "fist") locals[0][g] = AxisAngle(1, 0.6, -1, thumbDegrees[g]);
  }
  return locals;
}

nlohmann::json Joint(const Rotation& q) {
  return {{"position", {{"x", 0}, {"y", 1}, {"z", 0}}},
          {"rotation", {{"x", q.x}, {"y", q.y}, {"z", q.z}, {"w", q.w}}}};
}

std::string PoseFrame(const std::string& name) {
  const PoseLocals locals = Pose(name);
  // A wrist turned about the forearm and bent a little, so that the view
  // must take each joint relative to its parent to draw the pose.
  const Rotation wrist = Multiply(AxisAngle(1, 0, 0, 35), AxisAngle(0, 0, 1, -20));
  std::vector<Rotation> world(scene::kJointCount);
  for (int side = 0; side < 2; ++side) {
    auto sided = [side](const Rotation& q) { return side == 0 ? q : Mirror(q); };
    const Rotation hand = sided(wrist);
    world[static_cast<std::size_t>(side == 0 ? scene::kLeftHandSlot : scene::kRightHandSlot)] =
        hand;
    for (int f = 0; f < 5; ++f) {
      Rotation at = hand;
      for (int g = 0; g < 4; ++g) {
        if (g < 3) at = Multiply(at, sided(locals[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)]));
        world[static_cast<std::size_t>(scene::FingerSlot(side, f, g))] = at;
      }
    }
  }
  nlohmann::json body = nlohmann::json::object();
  for (int j = 0; j < scene::kJointCount; ++j) {
    body[scene::kJointNames[static_cast<std::size_t>(j)]] = Joint(world[static_cast<std::size_t>(j)]);
  }
  nlohmann::json actor = {{"id", "actor-1"},
                          {"name", "Pose"},
                          {"meta",
                           {{"hasGloves", true},
                            {"hasLeftGlove", true},
                            {"hasRightGlove", true},
                            {"hasBody", true},
                            {"hasFace", false}}},
                          {"body", body}};
  nlohmann::json frame = {
      {"version", 3},
      {"fps", 60},
      {"scene",
       {{"timestamp", 0.0}, {"actors", {actor}}, {"characters", nlohmann::json::array()},
        {"props", nlohmann::json::array()}}}};
  return frame.dump();
}

int failures = 0;

void Fail(const std::string& text) {
  std::printf("FAILED: %s\n", text.c_str());
  ++failures;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The last recorded row of each device: its 60 channels.
std::map<std::string, std::vector<float>> LastRows(const std::string& path) {
  std::map<std::string, std::vector<float>> rows;
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(field);
    if (fields.size() < 63) continue;
    std::vector<float> values;
    for (std::size_t i = 3; i < 63; ++i) values.push_back(std::stof(fields[i]));
    rows[fields[0]] = values;
  }
  return rows;
}

// The JSON the page keeps in #hand-view-joints, from chromium's DOM dump.
nlohmann::json PageJoints(const std::string& html) {
  const std::string open = "id=\"hand-view-joints\"";
  std::size_t at = html.find(open);
  if (at == std::string::npos) return nullptr;
  at = html.find('>', at);
  const std::size_t end = html.find("</pre>", at);
  if (at == std::string::npos || end == std::string::npos) return nullptr;
  std::string text = html.substr(at + 1, end - at - 1);
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    bool replaced = false;
    for (const auto& entity : kEntities) {
      const std::string name = entity.first;
      if (text.compare(i, name.size(), name) == 0) {
        plain += entity.second;
        i += name.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[i];
  }
  return nlohmann::json::parse(plain, nullptr, false);
}

double Distance(const HandVector& a, const HandVector& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

int Compare(const std::string& pose, const std::string& csvPath, const std::string& htmlPath) {
  const auto rows = LastRows(csvPath);
  const std::string html = ReadFile(htmlPath);
  const nlohmann::json page = PageJoints(html);
  if (!page.is_object() || !page.contains("devices")) {
    Fail("the page holds no joint positions in #hand-view-joints (" + htmlPath + ")");
    return 1;
  }
  std::printf("%s: the page had %d updates, %d in its last second, longest gap %d ms, "
              "none later than %d ms behind the quickest\n",
              pose.c_str(), page.value("updates", 0), page.value("updatesPerSecond", 0),
              page.value("maxGapMs", 0), page.value("lateMs", 0));

  HandPoints drawn[2];
  for (int side = 0; side < 2; ++side) {
    const std::string name = kDevices[side];
    const auto row = rows.find(name);
    if (row == rows.end()) {
      Fail(name + " was not recorded by handcast-host");
      continue;
    }
    const nlohmann::json* device = nullptr;
    for (const auto& d : page["devices"]) {
      if (d.value("name", "") == name) device = &d;
    }
    if (device == nullptr || !(*device)["points"].is_array() ||
        (*device)["points"].size() != handcast::host::kHandPointCount) {
      Fail("the page does not show " + name + " with its joint positions");
      continue;
    }
    if (html.find(">" + name + "<") == std::string::npos) Fail("the page lists no card for " + name);
    if (device->value("hand", "") != (side == 0 ? "Left" : "Right")) {
      Fail(name + " is shown as hand \"" + device->value("hand", "") + "\"");
    }
    const HandPoints expected = HandJointPositions(side == 0, row->second.data());
    double worst = 0;
    for (int i = 0; i < handcast::host::kHandPointCount; ++i) {
      const auto& p = (*device)["points"][static_cast<std::size_t>(i)];
      drawn[side][static_cast<std::size_t>(i)] = {p[0].get<double>(), p[1].get<double>(),
                                                  p[2].get<double>()};
      worst = std::max(worst, Distance(drawn[side][static_cast<std::size_t>(i)],
                                       expected[static_cast<std::size_t>(i)]));
    }
    std::printf("%s %s: the page's joints are within %.4f mm of the recorded channels' kinematics\n",
                pose.c_str(), name.c_str(), worst);
    if (worst > 0.05) Fail(name + ": the page's joints differ from the kinematics by up to " +
                           std::to_string(worst) + " mm");

    // Fingertips against the middle of the palm.
    const double s = side == 0 ? 1 : -1;
    const HandVector palm{-12 * s, 0, 45 * s};
    double fingers = 0;      // the farthest of index to little
    double nearest = 1e9;    // the nearest of index to little
    for (int f = 1; f < 5; ++f) {
      const double d = Distance(drawn[side][static_cast<std::size_t>(4 + 4 * f)], palm);
      fingers = std::max(fingers, d);
      nearest = std::min(nearest, d);
    }
    const double thumb = Distance(drawn[side][4], palm);
    std::printf("%s %s: fingertips %.0f to %.0f mm from the palm, thumb tip %.0f mm\n",
                pose.c_str(), name.c_str(), nearest, fingers, thumb);
    if (pose == "open" && nearest < 110) Fail(name + ": an open hand's fingertips are near the palm");
    if ((pose == "fist" || pose == "thumbs_up") && fingers > 55) {
      Fail(name + ": the " + pose + "'s fingertips are not at the palm");
    }
    if (pose == "fist" && thumb > 65) Fail(name + ": the fist's thumb is not across the palm");
    if ((pose == "open" || pose == "thumbs_up") && thumb < 80) {
      Fail(name + ": the " + pose + "'s thumb does not stand out");
    }
  }

  double mirror = 0;
  for (int i = 0; i < handcast::host::kHandPointCount; ++i) {
    const HandVector& l = drawn[0][static_cast<std::size_t>(i)];
    const HandVector& r = drawn[1][static_cast<std::size_t>(i)];
    mirror = std::max(mirror, Distance(l, {-r.x, -r.y, -r.z}));
  }
  if (mirror > 0.05) {
    Fail("the right hand is not the left one mirrored (off by up to " + std::to_string(mirror) +
         " mm)");
  }
  return failures == 0 ? 0 : 1;
}

int Crowd(int actors, int frames, const std::string& path) {
  std::ofstream out(path);
  scene::SceneOptions options;
  options.actorCount = actors;
  for (int k = 0; k < frames; ++k) {
    nlohmann::json frame = nlohmann::json::parse(scene::MakeScene(options, k, k / 60.0).json);
    for (auto& actor : frame["scene"]["actors"]) {
      nlohmann::json hands = nlohmann::json::object();
      for (int j = 0; j < scene::kJointCount; ++j) {
        if (j == scene::kLeftHandSlot || j == scene::kRightHandSlot || j >= 23) {
          const char* name = scene::kJointNames[static_cast<std::size_t>(j)];
          hands[name] = actor["body"][name];
        }
      }
      actor["body"] = hands;
    }
    out << frame.dump() << "\n";
  }
  return out ? 0 : 1;
}

int Count(int expected, const std::string& htmlPath) {
  const nlohmann::json page = PageJoints(ReadFile(htmlPath));
  if (!page.is_object() || !page.contains("devices")) {
    Fail("the page holds no joint positions in #hand-view-joints (" + htmlPath + ")");
    return 1;
  }
  int drawn = 0;
  int stale = 0;
  int notReceiving = 0;
  for (const auto& device : page["devices"]) {
    if (device["points"].is_array() && device["points"].size() == handcast::host::kHandPointCount) {
      ++drawn;
    }
    if (device.value("stale", true)) ++stale;
    // The stream runs while the page is dumped: every device was brought
    // data moments ago.
    const nlohmann::json age = device.contains("streamAgeMs") ? device["streamAgeMs"] : nlohmann::json();
    if (!age.is_number() || age.get<double>() < 0 || age.get<double>() >= 1000) ++notReceiving;
  }
  std::printf("%zu devices on the page, %d drawn, %d stale; %d updates in its last second, "
              "longest gap %d ms, none later than %d ms behind the quickest\n",
              page["devices"].size(), drawn, stale, page.value("updatesPerSecond", 0),
              page.value("maxGapMs", 0), page.value("lateMs", 0));
  if (static_cast<int>(page["devices"].size()) != expected || drawn != expected || stale != 0) {
    Fail("the page should show " + std::to_string(expected) + " live devices");
  }
  if (notReceiving != 0) {
    Fail(std::to_string(notReceiving) + " devices lack a streamAgeMs below 1000 ms while the stream runs");
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "poses") {
    for (const char* pose : {"open", "fist", "thumbs_up"}) {
      std::ofstream out(args[1] + "/" + pose + ".jsonl");
      out << PoseFrame(pose) << "\n";
      if (!out) {
        std::fprintf(stderr, "hand_view_check: cannot write into %s\n", args[1].c_str());
        return 1;
      }
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "compare") return Compare(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "crowd") {
    return Crowd(std::stoi(args[1]), std::stoi(args[2]), args[3]);
  }
  if (args.size() == 3 && args[0] == "count") return Count(std::stoi(args[1]), args[2]);
  std::fprintf(stderr,
               "usage: hand_view_check poses DIR\n"
               "       hand_view_check crowd ACTORS FRAMES FILE\n"
               "       hand_view_check count DEVICES PAGE.html\n"
               "       hand_view_check compare POSE RECORDING.csv PAGE.html\n");
  return 2;
}
