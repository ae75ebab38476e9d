// hand_view_check: the C++ half of the hand view's browser test
// (hand_view_browser_test.sh drives the tools and chromium).
//
//   hand_view_check studio DATA_DIR FILE
//     writes FILE: one live-stream frame, for handcast-stream --replay
//     --loop, whose actors are the hands of the real Rokoko Studio frames in
//     DATA_DIR (actors F04 to F09), the README's three faults made on three
//     of them (Mirrored, Swapped, Thumb) and the synthetic scene's most
//     closed and most open frame (Fist, Open).
//   hand_view_check crowd ACTORS FRAMES FILE
//     writes FRAMES frames of the synthetic scene with ACTORS actors, each
//     actor cut down to its hands and fingers so that ten fit a datagram.
//   hand_view_check count DEVICES PAGE.html
//     checks that the page shows DEVICES devices, each drawn, none stale,
//     and each with stream data less than a second old (streamAgeMs).
//   hand_view_check layout PAGE.html
//     checks that the page, as laid out, is no wider than its window, and
//     that the open hand's fingers do not lie on one another in the side
//     view.
//   hand_view_check hostlog PAGE.html DEVICES PREFIX
//     checks that the page shows DEVICES devices and, in its host log, a
//     line that begins with PREFIX, as text (the dumped list item holds the
//     line itself, no markup made of it).
//   hand_view_check state PAGE.html STATE DEVICE...
//     checks that each DEVICE's card shows the stream state STATE.
//   hand_view_check boxes PAGE.html inside|column
//     checks the cards' boxes as laid out: "inside", every card lies inside
//     the viewport (no scrolling needed to see them); "column", the cards
//     stand one below the other, none beside another.
//   hand_view_check compare DATA_DIR RECORDING.csv PAGE.html
//     checks the page that chromium dumped while that frame played against
//     what handcast-host recorded and the frames' own joint positions: every
//     device listed as its hand; the joint positions the page computed equal
//     the forward kinematics of the recorded channels
//     (tools/hand_view/hand_skeleton.h) to 0.05 mm; each real and synthetic hand
//     bends where its frame's positions bend (tests/studio_hands.h); and each
//     fault shows the way the README's table says. Prints the figures.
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

#include "tests/studio_hands.h"
#include "tools/hand_view/hand_skeleton.h"
#include "tools/scene/synthetic_scene.h"

namespace {

using handcast::desk::HandJointPositions;
using handcast::desk::HandPoints;
using handcast::desk::HandVector;
using handcast::testing::CompareHand;
using handcast::testing::FramePoints;
using handcast::testing::HandFault;
using handcast::testing::HandVerdict;
using handcast::testing::MakeFault;
using handcast::testing::StudioHandJoint;
using handcast::testing::StudioJoint;
namespace scene = handcast::scene;

struct StudioActor {
  const char* name;
  const char* frame;  // file in the data folder, or nullptr for the synthetic scene
  HandFault fault;
  bool fist;  // synthetic: the most closed frame, else the most open one
};

const StudioActor kStudioActors[] = {
    {"F04", "studio_gloves_frame04.json", HandFault::kNone, false},
    {"F05", "studio_gloves_frame05.json", HandFault::kNone, false},
    {"F06", "studio_gloves_frame06.json", HandFault::kNone, false},
    {"F07", "studio_gloves_frame07.json", HandFault::kNone, false},
    {"F08", "studio_gloves_frame08.json", HandFault::kNone, false},
    {"F09", "studio_gloves_frame09.json", HandFault::kNone, false},
    {"Mirrored", "studio_gloves_frame04.json", HandFault::kMirrored, false},
    {"Swapped", "studio_gloves_frame04.json", HandFault::kSwapped, false},
    {"Thumb", "studio_gloves_frame05.json", HandFault::kThumbReversed, false},
    {"Fist", nullptr, HandFault::kNone, true},
    {"Open", nullptr, HandFault::kNone, false},
};

std::string ReadFile(const std::string& path);

// A body of only what the hands need: the hand joints and every finger joint.
nlohmann::json HandsOnly(const nlohmann::json& body) {
  nlohmann::json hands = nlohmann::json::object();
  for (const bool left : {true, false}) {
    hands[StudioHandJoint(left)] = body.at(StudioHandJoint(left));
    for (int f = 0; f < 5; ++f) {
      for (int g = 0; g < 4; ++g) hands[StudioJoint(left, f, g)] = body.at(StudioJoint(left, f, g));
    }
  }
  return hands;
}

// Smallest PIP of both hands, from the positions.
double SmallestPip(const nlohmann::json& body) {
  double smallest = 180;
  for (const bool left : {true, false}) {
    const handcast::desk::HandBends bends = handcast::desk::BendsFromPositions(left, FramePoints(body, left));
    for (int f = 1; f < 5; ++f) smallest = std::min(smallest, bends[static_cast<std::size_t>(3 * f + 1)]);
  }
  return smallest;
}

// The synthetic scene's hands at their most closed (or most open) frame of
// one cycle, as Studio would send them.
nlohmann::json SyntheticBody(bool fist) {
  nlohmann::json best;
  double bestPip = fist ? -1 : 1e9;
  for (int k = 0; k < 144; ++k) {
    const nlohmann::json frame = nlohmann::json::parse(scene::MakeSceneFrame({}, k, k / 60.0));
    const nlohmann::json& body = frame["scene"]["actors"][0]["body"];
    const double pip = SmallestPip(body);
    if (fist ? pip > bestPip : pip < bestPip) {
      bestPip = pip;
      best = body;
    }
  }
  return best;
}

// The body an actor's hands are checked against (the real positions) and the
// one it is sent with (the fault made on its rotations).
void StudioBodies(const std::string& dataDir, const StudioActor& actor, nlohmann::json& truth, nlohmann::json& sent) {
  if (actor.frame == nullptr) {
    truth = SyntheticBody(actor.fist);
  } else {
    truth = nlohmann::json::parse(ReadFile(dataDir + "/" + actor.frame))["scene"]["actors"][0]["body"];
  }
  truth = HandsOnly(truth);
  sent = truth;
  MakeFault(sent, actor.fault);
}

std::string StudioFrame(const std::string& dataDir) {
  nlohmann::json actors = nlohmann::json::array();
  for (const StudioActor& actor : kStudioActors) {
    nlohmann::json truth, sent;
    StudioBodies(dataDir, actor, truth, sent);
    actors.push_back({{"name", actor.name},
                      {"meta",
                       {{"hasGloves", true},
                        {"hasLeftGlove", true},
                        {"hasRightGlove", true},
                        {"hasBody", false},
                        {"hasFace", false}}},
                      {"body", sent}});
  }
  nlohmann::json frame = {{"version", "3,0"},
                          {"fps", 30.0},
                          {"scene",
                           {{"timestamp", 0.0},
                            {"actors", actors},
                            {"characters", nlohmann::json::array()},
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
nlohmann::json PageJoints(const std::string& html, const char* id = "hand-view-joints") {
  const std::string open = std::string("id=\"") + id + "\"";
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
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The page's points of device `name`, or false.
bool PagePoints(const nlohmann::json& page, const std::string& name, HandPoints& points, std::string& hand) {
  for (const auto& d : page["devices"]) {
    if (d.value("name", "") != name) continue;
    if (!d["points"].is_array() || d["points"].size() != handcast::desk::kHandPointCount) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& p = d["points"][i];
      points[i] = {p[0].get<double>(), p[1].get<double>(), p[2].get<double>()};
    }
    hand = d.value("hand", "");
    return true;
  }
  return false;
}

std::string Problems(const HandVerdict& verdict) {
  std::string text;
  for (const std::string& p : verdict.problems) text += "; " + p;
  return text;
}

int Compare(const std::string& dataDir, const std::string& csvPath, const std::string& htmlPath) {
  const auto rows = LastRows(csvPath);
  const std::string html = ReadFile(htmlPath);
  const nlohmann::json page = PageJoints(html);
  if (!page.is_object() || !page.contains("devices")) {
    Fail("the page holds no joint positions in #hand-view-joints (" + htmlPath + ")");
    return 1;
  }
  std::printf("the page had %d updates, %d in its last second, longest gap %d ms\n", page.value("updates", 0),
              page.value("updatesPerSecond", 0), page.value("maxGapMs", 0));

  int within = 0, joints = 0, signsRight = 0, signs = 0;
  double worst = 0, worstThumb = 0, worstKnuckle = 0;
  for (const StudioActor& actor : kStudioActors) {
    nlohmann::json truth, sent;
    StudioBodies(dataDir, actor, truth, sent);
    HandPoints drawn[2];
    bool shown[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
      const bool left = side == 0;
      const std::string name = std::string(actor.name) + (left ? "_LeftHand" : "_RightHand");
      std::string hand;
      if (!PagePoints(page, name, drawn[side], hand)) {
        Fail("the page does not show " + name + " with its joint positions");
        continue;
      }
      if (html.find(">" + name + "<") == std::string::npos) Fail("the page lists no card for " + name);
      if (hand != (left ? "Left" : "Right")) Fail(name + " is shown as hand \"" + hand + "\"");
      const auto row = rows.find(name);
      if (row == rows.end()) {
        Fail(name + " was not recorded by handcast-host");
        continue;
      }
      const HandPoints expected = HandJointPositions(left, row->second.data());
      double off = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        off = std::max(off, Distance(drawn[side][i], expected[i]));
      }
      if (off > 0.05) {
        Fail(name + ": the page's joints differ from the recorded channels' kinematics by up to " +
             std::to_string(off) + " mm");
      }
      shown[side] = true;
    }
    if (!shown[0] || !shown[1]) continue;

    HandVerdict verdicts[2];
    for (int side = 0; side < 2; ++side) {
      verdicts[side] = CompareHand(side == 0, drawn[side], side == 0, FramePoints(truth, side == 0));
    }
    const std::string who = actor.name;
    switch (actor.fault) {
      case HandFault::kNone:
        for (int side = 0; side < 2; ++side) {
          const HandVerdict& v = verdicts[side];
          const std::string name = who + (side == 0 ? " left" : " right");
          if (!v.Good()) Fail(name + " is not drawn as the frame's hand" + Problems(v));
          within += v.jointsWithin5;
          joints += 8;
          worst = std::max(worst, v.worstAngle);
          worstThumb = std::max(worstThumb, v.worstThumb);
          worstKnuckle = std::max(worstKnuckle, v.worstKnuckle);
          for (const auto& finger : v.fingers) {
            ++signs;
            if (finger.palmSide) ++signsRight;
          }
        }
        break;
      case HandFault::kMirrored: {
        // The README: fingers bend, but spread the other way; the hand is
        // the other hand's shape.
        bool across = false, bends = true;
        for (const auto& finger : verdicts[0].fingers) {
          across = across || !finger.across;
          bends = bends && finger.angles && finger.palmSide;
        }
        if (!across || !bends) {
          Fail(
              "the mirrored left hand does not show as the README says (bends right, tips across "
              "the hand)" +
              Problems(verdicts[0]));
        }
        if (!verdicts[1].Good()) Fail("the mirrored frame's right hand is not drawn right");
        std::printf("Mirrored left: %s\n", Problems(verdicts[0]).c_str());
        break;
      }
      case HandFault::kSwapped: {
        // The README: the left card follows the right hand and the other way
        // round.
        const HandVerdict asOther[2] = {CompareHand(true, drawn[0], false, FramePoints(truth, false)),
                                        CompareHand(false, drawn[1], true, FramePoints(truth, true))};
        if (verdicts[0].Good() || verdicts[1].Good() || !asOther[0].Good() || !asOther[1].Good()) {
          Fail("the swapped hands do not show as the README says (each card the other hand)" + Problems(asOther[0]) +
               Problems(asOther[1]));
        }
        std::printf("Swapped left against its own hand: %s\n", Problems(verdicts[0]).c_str());
        break;
      }
      case HandFault::kThumbReversed:
        // The README: the fingers are right, the thumb bends away.
        for (int side = 0; side < 2; ++side) {
          const HandVerdict& v = verdicts[side];
          if (!v.FingersGood() || (v.fingers[0].knuckle && v.fingers[0].palmSide)) {
            Fail(
                "the reversed thumb does not show as the README says (fingers right, the thumb "
                "bending away)" +
                Problems(v));
          }
          std::printf("Thumb %s: %s\n", side == 0 ? "left" : "right", Problems(v).c_str());
        }
        break;
    }
  }
  std::printf(
      "real and synthetic hands: %d of %d middle and end joints (thumbs aside) within 5 "
      "degrees of the frames' bones, worst %.2f; thumbs' worst %.2f; knuckles' worst %.2f; "
      "%d of %d fingertips on the frames' side of the palm\n",
      within, joints, worst, worstThumb, worstKnuckle, signsRight, signs);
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
    // The first actor is the one already streaming: actors are known by name.
    frame["scene"]["actors"][0]["name"] = "Solo";
    out << frame.dump() << "\n";
  }
  return out ? 0 : 1;
}

// The plug-in calls a stream stopped after this long without data; a device
// that receives must never look that old.
constexpr double kStreamQuietMs = 500;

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
    if (device["points"].is_array() && device["points"].size() == handcast::desk::kHandPointCount) {
      ++drawn;
    }
    if (device.value("stale", true)) ++stale;
    // The stream runs while the page is dumped: every device was brought
    // data moments ago.
    const nlohmann::json age = device.contains("streamAgeMs") ? device["streamAgeMs"] : nlohmann::json();
    if (!age.is_number() || age.get<double>() < 0 || age.get<double>() >= kStreamQuietMs) ++notReceiving;
  }
  std::printf(
      "%zu devices on the page, %d drawn, %d stale; %d updates in its last second, "
      "longest gap %d ms, none later than %d ms behind the quickest\n",
      page["devices"].size(), drawn, stale, page.value("updatesPerSecond", 0), page.value("maxGapMs", 0),
      page.value("lateMs", 0));
  if (static_cast<int>(page["devices"].size()) != expected || drawn != expected || stale != 0) {
    Fail("the page should show " + std::to_string(expected) + " live devices");
  }
  if (notReceiving != 0) {
    Fail(std::to_string(notReceiving) + " devices lack a streamAgeMs below 500 ms while the stream runs");
  }
  // Over every update the page had, not just the last one.
  const double maxAge = page.value("maxReceivingAgeMs", 1e9);
  std::printf("largest streamAgeMs while receiving, over the page's updates: %.0f ms\n", maxAge);
  if (maxAge >= kStreamQuietMs) Fail("a receiving device's streamAgeMs reached the 500 ms of a stopped stream");
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The page laid out in the window chromium gave it: nothing wider.
int Layout(const std::string& htmlPath) {
  const nlohmann::json layout = PageJoints(ReadFile(htmlPath), "hand-view-layout");
  if (!layout.is_object()) {
    Fail("the page holds no layout in #hand-view-layout (" + htmlPath + ")");
    return 1;
  }
  const int window = layout.value("windowWidth", 0), content = layout.value("contentWidth", 1 << 20);
  std::printf("the page is %d px wide in a window %d px wide\n", content, window);
  if (window <= 0 || content > window) Fail("the page is cut off: wider than its window");
  // The open hand at rest, seen from the thumb side: its fingers, 6 px wide
  // lines, must not lie on one another.
  for (const char* device : {"Open_LeftHand", "Open_RightHand"}) {
    const nlohmann::json gaps = layout.value("sideViewFingerGaps", nlohmann::json::object());
    const double gap = gaps.contains(device) && gaps[device].is_number() ? gaps[device].get<double>() : -1;
    std::printf("%s: fingers at least %.1f px apart in the side view\n", device, gap);
    if (gap < 6) Fail(std::string(device) + ": the side view's fingers lie on one another");
  }
  return failures == 0 ? 0 : 1;
}

int HostLog(const std::string& htmlPath, int devices, const std::string& prefix) {
  const std::string html = ReadFile(htmlPath);
  const nlohmann::json page = PageJoints(html);
  if (!page.is_object() || !page.contains("hostLog")) {
    Fail("the page holds no host log in #hand-view-joints (" + htmlPath + ")");
    return 1;
  }
  std::printf("%zu devices and %zu host log lines on the page\n", page["devices"].size(), page["hostLog"].size());
  if (static_cast<int>(page["devices"].size()) != devices) {
    Fail("the page should show " + std::to_string(devices) + " devices");
  }
  bool found = false;
  for (const auto& line : page["hostLog"]) {
    if (line.is_string() && line.get<std::string>().rfind(prefix, 0) == 0) found = true;
  }
  if (!found) Fail("the page's host log has no line beginning \"" + prefix + "\"");
  // As text: the list item begins with the line's own characters.
  if (html.find("<li>" + prefix) == std::string::npos) {
    Fail("the host log's list shows no item \"" + prefix + "...\" as text");
  }
  return failures == 0 ? 0 : 1;
}

int State(const std::string& htmlPath, const std::string& state, const std::vector<std::string>& names) {
  const nlohmann::json page = PageJoints(ReadFile(htmlPath));
  if (!page.is_object() || !page.contains("devices")) {
    Fail("the page holds no devices in #hand-view-joints (" + htmlPath + ")");
    return 1;
  }
  for (const std::string& name : names) {
    const nlohmann::json* found = nullptr;
    for (const auto& device : page["devices"]) {
      if (device.value("name", "") == name) found = &device;
    }
    if (found == nullptr) {
      Fail("the page does not show " + name);
      continue;
    }
    const std::string shown = (*found)["streamState"].is_string() ? (*found)["streamState"].get<std::string>() : "";
    std::printf("%s: stream state %s; card says \"%s\"\n", name.c_str(), shown.c_str(),
                found->value("streamText", "").c_str());
    if (shown != state) Fail(name + " shows the stream state \"" + shown + "\", not \"" + state + "\"");
  }
  return failures == 0 ? 0 : 1;
}

int Boxes(const std::string& htmlPath, const std::string& rule) {
  const nlohmann::json layout = PageJoints(ReadFile(htmlPath), "hand-view-layout");
  if (!layout.is_object() || !layout.contains("cards") || !layout.contains("viewport")) {
    Fail("the page holds no card boxes in #hand-view-layout (" + htmlPath + ")");
    return 1;
  }
  const double width = layout["viewport"][0].get<double>(), height = layout["viewport"][1].get<double>();
  std::printf("viewport %.0f x %.0f, %zu cards\n", width, height, layout["cards"].size());
  if (layout["cards"].empty()) Fail("the page shows no card");
  std::vector<std::array<double, 4>> boxes;
  for (const auto& [name, box] : layout["cards"].items()) {
    const std::array<double, 4> b = {box[0].get<double>(), box[1].get<double>(), box[2].get<double>(),
                                     box[3].get<double>()};
    std::printf("  %s: %.0f,%.0f to %.0f,%.0f\n", name.c_str(), b[0], b[1], b[2], b[3]);
    if (rule == "inside" && (b[0] < 0 || b[1] < 0 || b[2] > width || b[3] > height)) {
      Fail(name + "'s card lies outside the viewport");
    }
    boxes.push_back(b);
  }
  if (rule == "column") {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        // Beside each other: their heights overlap.
        if (boxes[i][1] < boxes[j][3] && boxes[j][1] < boxes[i][3]) Fail("two cards stand side by side");
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "studio") {
    std::ofstream out(args[2]);
    out << StudioFrame(args[1]) << "\n";
    if (!out) {
      std::fprintf(stderr, "hand_view_check: cannot write %s\n", args[2].c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "compare") return Compare(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "crowd") {
    return Crowd(std::stoi(args[1]), std::stoi(args[2]), args[3]);
  }
  if (args.size() == 3 && args[0] == "count") return Count(std::stoi(args[1]), args[2]);
  if (args.size() == 2 && args[0] == "layout") return Layout(args[1]);
  if (args.size() == 4 && args[0] == "hostlog") return HostLog(args[1], std::stoi(args[2]), args[3]);
  if (args.size() >= 4 && args[0] == "state") {
    return State(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 3 && args[0] == "boxes" && (args[2] == "inside" || args[2] == "column")) {
    return Boxes(args[1], args[2]);
  }
  std::fprintf(stderr,
               "usage: hand_view_check studio DATA_DIR FILE\n"
               "       hand_view_check crowd ACTORS FRAMES FILE\n"
               "       hand_view_check count DEVICES PAGE.html\n"
               "       hand_view_check layout PAGE.html\n"
               "       hand_view_check hostlog PAGE.html DEVICES PREFIX\n"
               "       hand_view_check state PAGE.html STATE DEVICE...\n"
               "       hand_view_check boxes PAGE.html inside|column\n"
               "       hand_view_check compare DATA_DIR RECORDING.csv PAGE.html\n");
  return 2;
}
