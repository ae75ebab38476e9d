// A synthetic Rokoko Studio scene: live-stream JSON documents that look and
// weigh like the real stream, for the stream sender, tests, benchmarks and
// fuzz seed corpora.
//
// Each frame holds every actor with all 63 named joints (body, both hands,
// every finger segment and tip), each with a position and a unit-quaternion
// rotation (x, y, z, w; w the scalar part, last), both in one world frame, in
// Rokoko Studio's skeleton as its own frames show it: metres, y up, the actor
// facing +z with its left towards -x (a left-handed world); every joint's
// bone to its next joint along the joint's local -y, so a child's position is
// its parent's plus the parent's rotation applied to (0, -length, 0); the
// hand's frame with the fingers along -y, the palm towards +z and the thumb
// side at -x on the left hand, +x on the right; a finger flexing about its
// joint's local -x, its tip towards the palm. The hand and finger
// proportions are Studio's. The skeleton moves by forward kinematics from a
// T-pose: the hips sway and bob, the arms swing, each wrist turns about its
// forearm, and each hand closes into a fist and opens again (every 2.4 s),
// its fingers a little apart in phase: a finger bends up to 75 (MCP), 100
// (PIP) and 65 (DIP) degrees; the thumb swings from beside the index finger
// across the palm. The motion is a function of the frame index alone
// (time = frameIndex / fps), so a frame index always gives the same pose; the
// document's "timestamp" is whatever time the caller passes.
//
// Thread contract: pure functions of their arguments; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace handcast::scene {

constexpr int kJointCount = 63;

// The joint keys of an actor's "body" object in slot order: 23 body joints,
// then the fingers as side + finger + segment ("leftThumbProximal" is 23,
// "rightLittleTip" is 62).
extern const std::array<const char*, kJointCount> kJointNames;

constexpr int kLeftHandSlot = 8;
constexpr int kRightHandSlot = 12;

// Slot of a finger joint: side 0 left, 1 right; finger 0 thumb to 4 little;
// segment 0 proximal, 1 medial, 2 distal, 3 tip.
constexpr int FingerSlot(int side, int finger, int segment) { return 23 + 20 * side + 4 * finger + segment; }

// The layouts of Rokoko Studio's custom stream. kJsonV3 lists "actors", each
// with a "body" object keyed by joint name. kJsonV4 lists "newtons" beside an
// empty "actors", each with a "joints" array of named objects that point to
// their parent by index; its hands are "LeftHand"/"RightHand" and its finger
// joints "<Side>Finger<n><Segment>" (n 1 thumb to 5 little; Metacarpal,
// Proximal, Medial, Distal, Tip; no thumb Medial), the body joints the slot
// keys with a capital first letter; its numbers write exponents with a
// capital E, and its "version" is the text "3,0", as Studio sends them.
enum class SceneFormat { kJsonV3, kJsonV4 };

struct SceneOptions {
  int actorCount = 1;
  SceneFormat format = SceneFormat::kJsonV3;
  // Actor i is named names[i]; actors beyond the list are "Actor 1",
  // "Actor 2", ... by their position. Names are JSON-escaped as needed.
  std::vector<std::string> names;
  // Frames per second of the motion: frame k shows time k / fps. Must be > 0.
  double fps = 60.0;
};

struct SceneVector {
  double x = 0, y = 0, z = 0;
};

struct SceneRotation {
  double x = 0, y = 0, z = 0, w = 1;
};

struct SceneJoint {
  SceneVector position;
  SceneRotation rotation;
};

struct SceneActor {
  std::string name;
  std::array<SceneJoint, kJointCount> joints;  // indexed like kJointNames
};

// One frame: the document and what it says. In both layouts the same frame
// index gives the same pose: v4's thumb Metacarpal, Proximal and Distal are
// the v3 thumb's proximal, medial and distal joints, and v4's other finger
// Metacarpals, which v3 lacks, sit between the hand and the proximal joint
// with the hand's rotation. Every position and rotation
// component is printed as a single-precision value (at double precision, as
// the stream's sender writes its floats); the joint values here are exactly
// those printed numbers, so a receiver that reads single precision can be
// checked against them for equality.
struct SceneFrame {
  std::string json;
  std::vector<SceneActor> actors;
};

SceneFrame MakeScene(const SceneOptions& options, std::int64_t frameIndex, double timeSeconds);

// MakeScene(...).json, for callers that only send or store the text.
std::string MakeSceneFrame(const SceneOptions& options, std::int64_t frameIndex, double timeSeconds);

// The name actor `index` (0-based) gets under `options`.
std::string ActorName(const SceneOptions& options, int index);

}  // namespace handcast::scene
