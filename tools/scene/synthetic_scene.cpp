// Builds the document by plain string appends: the sender produces up to
// hundreds of actor-frames a second, and a JSON library here would only add
// compile time to every build.
#include "tools/scene/synthetic_scene.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "tools/json_text.h"

namespace handcast::scene {

// Spelt out again rather than taken from frame/ on purpose: the scene is what
// the decoder's table is checked against, so a misspelt key there cannot hide.
const std::array<const char*, kJointCount> kJointNames = {
    "hip",
    "spine",
    "chest",
    "neck",
    "head",
    "leftShoulder",
    "leftUpperArm",
    "leftLowerArm",
    "leftHand",
    "rightShoulder",
    "rightUpperArm",
    "rightLowerArm",
    "rightHand",
    "leftUpLeg",
    "leftLeg",
    "leftFoot",
    "leftToe",
    "leftToeEnd",
    "rightUpLeg",
    "rightLeg",
    "rightFoot",
    "rightToe",
    "rightToeEnd",
    "leftThumbProximal",
    "leftThumbMedial",
    "leftThumbDistal",
    "leftThumbTip",
    "leftIndexProximal",
    "leftIndexMedial",
    "leftIndexDistal",
    "leftIndexTip",
    "leftMiddleProximal",
    "leftMiddleMedial",
    "leftMiddleDistal",
    "leftMiddleTip",
    "leftRingProximal",
    "leftRingMedial",
    "leftRingDistal",
    "leftRingTip",
    "leftLittleProximal",
    "leftLittleMedial",
    "leftLittleDistal",
    "leftLittleTip",
    "rightThumbProximal",
    "rightThumbMedial",
    "rightThumbDistal",
    "rightThumbTip",
    "rightIndexProximal",
    "rightIndexMedial",
    "rightIndexDistal",
    "rightIndexTip",
    "rightMiddleProximal",
    "rightMiddleMedial",
    "rightMiddleDistal",
    "rightMiddleTip",
    "rightRingProximal",
    "rightRingMedial",
    "rightRingDistal",
    "rightRingTip",
    "rightLittleProximal",
    "rightLittleMedial",
    "rightLittleDistal",
    "rightLittleTip",
};

namespace {

constexpr int kFirstFingerSlotV3 = 23;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// Distance between neighbouring actors along x, so bodies do not overlap.
constexpr double kActorSpacing = 1.5;

SceneRotation Multiply(const SceneRotation& a, const SceneRotation& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

SceneRotation Normalized(const SceneRotation& q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Rotation by `angle` radians about the unit axis (x, y, z).
SceneRotation AxisAngle(double x, double y, double z, double angle) {
  const double s = std::sin(angle / 2);
  return {x * s, y * s, z * s, std::cos(angle / 2)};
}

SceneRotation RotX(double angle) { return AxisAngle(1, 0, 0, angle); }
SceneRotation RotY(double angle) { return AxisAngle(0, 1, 0, angle); }
SceneRotation RotZ(double angle) { return AxisAngle(0, 0, 1, angle); }

SceneVector Rotate(const SceneRotation& q, const SceneVector& v) {
  // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part of q.
  const double tx = 2 * (q.y * v.z - q.z * v.y);
  const double ty = 2 * (q.z * v.x - q.x * v.z);
  const double tz = 2 * (q.x * v.y - q.y * v.x);
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx)};
}

double Wave(double t, double period, double phase) { return std::sin(2 * kPi * t / period + phase); }

// The rest pose of the body: each joint's parent and its offset from the
// parent in the T-pose, where every rotation of the motion below is the
// identity. Built once for the left side and mirrored in x for the right; the
// actor faces +z with its left towards -x, as in Studio's world.
struct Bone {
  int parent;
  SceneVector offset;
};

constexpr int kBodyJointCount = kFirstFingerSlotV3;

struct Skeleton {
  std::array<Bone, kJointCount> bones;  // the fingers' parents only; see kHand
};

// -1 for the left side, +1 for the right: the side's sign of x.
double SideSign(int side) { return side == 0 ? -1.0 : 1.0; }

Skeleton MakeSkeleton() {
  Skeleton s{};
  auto set = [&s](int joint, int parent, double x, double y, double z) { s.bones[joint] = {parent, {x, y, z}}; };
  set(0, -1, 0, 0.95, 0);  // hip, relative to the actor's place
  set(1, 0, 0, 0.10, 0);   // spine
  set(2, 1, 0, 0.20, 0);   // chest
  set(3, 2, 0, 0.25, 0);   // neck
  set(4, 3, 0, 0.10, 0);   // head
  for (int side = 0; side < 2; ++side) {
    const double m = SideSign(side);
    const int arm = side == 0 ? 5 : 9;
    set(arm, 2, m * 0.03, 0.20, 0);         // shoulder
    set(arm + 1, arm, m * 0.14, 0, 0);      // upper arm
    set(arm + 2, arm + 1, m * 0.28, 0, 0);  // lower arm
    set(arm + 3, arm + 2, m * 0.26, 0, 0);  // hand
    const int leg = side == 0 ? 13 : 18;
    set(leg, 0, m * 0.09, -0.05, 0);        // upper leg
    set(leg + 1, leg, 0, -0.42, 0);         // leg
    set(leg + 2, leg + 1, 0, -0.41, 0);     // foot
    set(leg + 3, leg + 2, 0, -0.05, 0.13);  // toe
    set(leg + 4, leg + 3, 0, 0, 0.07);      // toe end
    for (int f = 0; f < 5; ++f) {
      for (int g = 0; g < 4; ++g) {
        set(FingerSlot(side, f, g), g == 0 ? arm + 3 : FingerSlot(side, f, g - 1), 0, 0, 0);
      }
    }
  }
  return s;
}

const Skeleton& RestSkeleton() {
  static const Skeleton skeleton = MakeSkeleton();
  return skeleton;
}

// Studio's skeleton, as its frames show it: in every joint's own frame the
// bone to the next joint runs along -y; the hand's frame has the fingers
// along -y, the palm towards +z and the thumb side at -x on the left hand,
// +x on the right (the left hand mirrored in x); a finger flexes about its
// joint's -x, so its tip moves towards the palm. Knuckles and segment
// lengths are Studio's own, in metres, for the left hand.
struct HandFinger {
  SceneVector knuckle;
  double lengths[3];
};
constexpr HandFinger kHand[5] = {
    {{-0.0254, -0.0190, 0.0009}, {0.036, 0.027, 0.031}}, {{-0.0254, -0.0732, 0.0009}, {0.042, 0.026, 0.025}},
    {{-0.0050, -0.0742, 0.0009}, {0.043, 0.028, 0.027}}, {{0.0151, -0.0707, 0.0034}, {0.040, 0.026, 0.025}},
    {{0.0320, -0.0622, 0.0061}, {0.032, 0.020, 0.021}},
};
constexpr SceneVector kBoneDirection{0, -1, 0};

// The rotation taking unit vector a to unit vector b the
// shortest way; half a turn about z when they are opposite.
SceneRotation Between(const SceneVector& a, const SceneVector& b) {
  const double c = a.x * b.x + a.y * b.y + a.z * b.z;
  if (c < -0.999999) return {0, 0, 1, 0};
  SceneRotation q{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1 + c};
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

SceneVector UnitOf(const SceneVector& v) {
  const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

// Each body joint's own frame in the rest pose, as Studio orients it: its
// bone to its first child along -y. A joint without a child keeps its
// parent's frame. The hands are turned further about their bone so that in
// the T-pose the palms face down and the thumbs forwards (+z).
std::array<SceneRotation, kBodyJointCount> RestFrames() {
  const Skeleton& skeleton = RestSkeleton();
  std::array<SceneRotation, kBodyJointCount> frames{};
  for (int j = 0; j < kBodyJointCount; ++j) {
    int child = -1;
    for (int c = j + 1; c < kBodyJointCount && child < 0; ++c) {
      if (skeleton.bones[c].parent == j) child = c;
    }
    if (child >= 0) {
      frames[j] = Between(kBoneDirection, UnitOf(skeleton.bones[child].offset));
    } else if (skeleton.bones[j].parent >= 0) {
      frames[j] = frames[skeleton.bones[j].parent];
    }
  }
  // Left hand: local x (away from the thumb) to -z, y to +x, z (the palm) to
  // -y; the right hand the mirror image.
  const double h = 0.5;
  frames[kLeftHandSlot] = {h, h, -h, h};
  frames[kRightHandSlot] = {h, -h, h, h};
  return frames;
}

const std::array<SceneRotation, kBodyJointCount>& BodyRestFrames() {
  static const std::array<SceneRotation, kBodyJointCount> frames = RestFrames();
  return frames;
}

// The body joints' rotations relative to their parents at time t for actor
// `actor`, in the rest pose's terms (the identity is the T-pose).
std::array<SceneRotation, kBodyJointCount> BodyMotion(double t, int actor) {
  std::array<SceneRotation, kBodyJointCount> local{};
  const double a = 1.3 * actor;  // actors move out of step with each other

  local[0] = RotY(15 * kDegree * Wave(t, 8.0, a));
  local[1] = RotX(4 * kDegree * Wave(t, 4.0, a));
  local[2] = RotX(3 * kDegree * Wave(t, 4.0, a + 0.5));
  local[3] = RotY(5 * kDegree * Wave(t, 5.0, a + 0.3));
  local[4] = Multiply(RotY(20 * kDegree * Wave(t, 5.0, a)), RotX(8 * kDegree * Wave(t, 3.3, a)));

  for (int side = 0; side < 2; ++side) {
    // m mirrors one side's motion onto the other.
    const double m = SideSign(side);
    const double p = a + 0.4 * side;
    const int arm = side == 0 ? 5 : 9;
    // Arms hang from the T-pose and swing; the elbows bend forwards.
    local[arm + 1] = RotZ(m * (55 + 10 * Wave(t, 3.7, p)) * kDegree);
    local[arm + 2] = RotY(m * (30 + 15 * Wave(t, 2.9, p)) * kDegree);
    // The wrist turns about the forearm and flexes a little.
    local[arm + 3] = Multiply(RotX(-m * 40 * kDegree * Wave(t, 3.0, p)), RotZ(m * 10 * kDegree * Wave(t, 2.2, p)));

    const int leg = side == 0 ? 13 : 18;
    local[leg] = RotX(10 * kDegree * Wave(t, 4.0, p + kPi * side));
    local[leg + 1] = RotX(-(5 + 5 * Wave(t, 4.0, p)) * kDegree);
  }
  return local;
}

// How far the hand of `side` is closed at time t: 0 open, 1 a fist. The
// fingers follow each other closely, so that once a cycle every finger is
// closed at once.
double Closing(double t, int actor, int side, int finger) {
  const double p = 1.3 * actor + 0.1 * side;
  return 0.5 - 0.5 * std::cos(2 * kPi * t / 2.4 + p - 0.1 * finger);
}

// A finger joint's rotation relative to its parent, in Studio's axes, for a
// hand closed by c (0 open, 1 a fist). Fingers bend at most 75 (MCP), 100
// (PIP) and 65 (DIP) degrees, as far as a real fist; the thumb swings from
// beside the index finger across the palm while it curls.
SceneRotation FingerMotion(int side, int finger, int segment, double c) {
  static constexpr double kFingerDegrees[3] = {75, 100, 65};
  static constexpr double kThumbDegrees[3] = {30, 45, 55};
  if (finger > 0) return RotX(-c * kFingerDegrees[segment] * kDegree);
  if (segment > 0) return RotX(-c * kThumbDegrees[segment] * kDegree);
  // The thumb's swing about the palm's normal is a mirror image between the
  // hands (its side is -x on the left hand); it always leans to the palm.
  const double swing = (side == 0 ? 1.0 : -1.0) * (-40 + 60 * c) * kDegree;
  return Multiply(RotZ(swing), RotX(-(20 + kThumbDegrees[0] * c) * kDegree));
}

// Appends `value` as a single-precision number written at double precision
// (the shortest text that reads back as the same double), the way the
// stream's sender serialises its floats; this is also what makes a frame
// weigh what Rokoko Studio's does. Returns the number as printed, which a
// receiver reading single precision gets exactly.
double AppendNumber(std::string& out, double value, bool capitalExponent = false) {
  float single = static_cast<float>(value);
  if (single == 0) single = 0;  // no "-0"
  const double printed = single;
  char buffer[64];
  char* const end = std::to_chars(buffer, buffer + sizeof buffer, printed).ptr;
  if (capitalExponent) {
    for (char* c = buffer; c < end; ++c) {
      if (*c == 'e') *c = 'E';
    }
  }
  out.append(buffer, end);
  return printed;
}

// {"x":...,"y":...}: the components named x, y, z, w in order, each
// replaced by its printed value.
void AppendComponents(std::string& out, std::initializer_list<double*> components, bool capitalExponent) {
  static constexpr char kNames[] = "xyzw";
  out += '{';
  std::size_t i = 0;
  for (double* component : components) {
    if (i > 0) out += ',';
    out += '"';
    out += kNames[i++];
    out += "\":";
    *component = AppendNumber(out, *component, capitalExponent);
  }
  out += '}';
}

// "position":{...},"rotation":{...}, keeping the printed values in `joint`.
void AppendTransform(std::string& out, SceneJoint& joint, bool capitalExponent) {
  SceneVector& p = joint.position;
  SceneRotation& r = joint.rotation;
  out += "\"position\":";
  AppendComponents(out, {&p.x, &p.y, &p.z}, capitalExponent);
  out += ",\"rotation\":";
  AppendComponents(out, {&r.x, &r.y, &r.z, &r.w}, capitalExponent);
}

void AppendJoint(std::string& out, const char* name, SceneJoint& joint) {
  out += '"';
  out += name;
  out += "\":{";
  AppendTransform(out, joint, false);
  out += '}';
}

void AppendActor(std::string& out, int index, SceneActor& actor) {
  // A few of the actor's members that a receiver of the finger stream does
  // not read, as Rokoko Studio sends them.
  static const char* const kColors[] = {"{\"r\":0.89,\"g\":0.29,\"b\":0.2}", "{\"r\":0.2,\"g\":0.6,\"b\":0.86}",
                                        "{\"r\":0.18,\"g\":0.8,\"b\":0.44}", "{\"r\":0.95,\"g\":0.77,\"b\":0.06}"};
  out += "{\"id\":\"actor-";
  out += std::to_string(index + 1);
  out += "\",\"name\":";
  AppendJsonString(out, actor.name);
  out += ",\"color\":";
  out += kColors[index % 4];
  out +=
      ",\"meta\":{\"hasGloves\":true,\"hasLeftGlove\":true,"
      "\"hasRightGlove\":true,\"hasBody\":true,\"hasFace\":false},"
      "\"dimensions\":{\"totalHeight\":1.8,\"hipHeight\":0.95},\"body\":{";
  for (int j = 0; j < kJointCount; ++j) {
    if (j > 0) out += ',';
    AppendJoint(out, kJointNames[j], actor.joints[j]);
  }
  out += "}}";
}

// One joint of a v4 newton: the joint's name, its parent's index in the
// same array (-1 for the root), and where its transform comes from: a slot of
// the v3 skeleton, or (for a finger's Metacarpal) the hand with its position
// moved towards the finger's proximal joint.
struct V4Joint {
  std::string name;
  int parent;
  int slot;
  int towardsSlot = -1;
};

std::string Capitalised(const char* key) {
  std::string name = key;
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::vector<V4Joint> MakeV4Joints() {
  const Skeleton& skeleton = RestSkeleton();
  std::vector<V4Joint> joints;
  int indexOfSlot[kJointCount];
  for (int slot = 0; slot < kFirstFingerSlotV3; ++slot) {
    const int parent = skeleton.bones[slot].parent;
    indexOfSlot[slot] = static_cast<int>(joints.size());
    joints.push_back({Capitalised(kJointNames[slot]), parent < 0 ? -1 : indexOfSlot[parent], slot});
  }
  static const char* const kSides[] = {"Left", "Right"};
  static const char* const kThumb[] = {"Metacarpal", "Proximal", "Distal", "Tip"};
  static const char* const kFinger[] = {"Proximal", "Medial", "Distal", "Tip"};
  for (int side = 0; side < 2; ++side) {
    const int hand = indexOfSlot[side == 0 ? kLeftHandSlot : kRightHandSlot];
    for (int f = 0; f < 5; ++f) {
      const std::string finger = std::string(kSides[side]) + "Finger" + std::to_string(f + 1);
      int parent = hand;
      if (f > 0) {
        parent = static_cast<int>(joints.size());
        joints.push_back(
            {finger + "Metacarpal", hand, side == 0 ? kLeftHandSlot : kRightHandSlot, FingerSlot(side, f, 0)});
      }
      for (int g = 0; g < 4; ++g) {
        const int index = static_cast<int>(joints.size());
        joints.push_back({finger + (f == 0 ? kThumb[g] : kFinger[g]), parent, FingerSlot(side, f, g)});
        parent = index;
      }
    }
  }
  return joints;
}

const std::vector<V4Joint>& V4Joints() {
  static const std::vector<V4Joint> joints = MakeV4Joints();
  return joints;
}

void AppendNewton(std::string& out, int index, SceneActor& actor) {
  static const char* const kColors[] = {
      "[0.890196085,0.290196091,0.200000003]", "[0.200000003,0.600000024,0.862745106]",
      "[0.180392161,0.800000012,0.439215690]", "[0.949019611,0.768627465,5.88235296E-02]"};
  out += "{\"name\":";
  AppendJsonString(out, actor.name);
  out += ",\"color\":";
  out += kColors[index % 4];
  out +=
      ",\"meta\":{\"hasBody\":true,\"hasLeftHand\":true,\"hasRightHand\":true,\"hasFace\":false},"
      "\"dimensions\":{\"totalHeight\":1.79999995,\"hipHeight\":0.949999988},\"joints\":[";
  const std::vector<V4Joint>& joints = V4Joints();
  for (std::size_t j = 0; j < joints.size(); ++j) {
    const V4Joint& joint = joints[j];
    if (j > 0) out += ',';
    out += "{\"name\":\"";
    out += joint.name;
    out += "\",\"parent\":";
    out += std::to_string(joint.parent);
    out += ',';
    if (joint.towardsSlot < 0) {
      AppendTransform(out, actor.joints[joint.slot], true);
    } else {
      SceneJoint metacarpal = actor.joints[joint.slot];
      const SceneVector& to = actor.joints[joint.towardsSlot].position;
      metacarpal.position = {(metacarpal.position.x + to.x) / 2, (metacarpal.position.y + to.y) / 2,
                             (metacarpal.position.z + to.z) / 2};
      AppendTransform(out, metacarpal, true);
    }
    out += '}';
  }
  out += "]}";
}

}  // namespace

std::string ActorName(const SceneOptions& options, int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < options.names.size()) {
    return options.names[index];
  }
  return "Actor " + std::to_string(index + 1);
}

SceneFrame MakeScene(const SceneOptions& options, std::int64_t frameIndex, double timeSeconds) {
  const Skeleton& skeleton = RestSkeleton();
  const double t = static_cast<double>(frameIndex) / options.fps;

  SceneFrame frame;
  frame.actors.resize(options.actorCount > 0 ? options.actorCount : 0);
  for (int i = 0; i < static_cast<int>(frame.actors.size()); ++i) {
    SceneActor& actor = frame.actors[i];
    actor.name = ActorName(options, i);
    const auto local = BodyMotion(t, i);
    const auto& restFrames = BodyRestFrames();
    // The motion's own rotations first (the identity is the T-pose); each
    // joint's rotation as sent turns them into Studio's joint frames.
    std::array<SceneRotation, kBodyJointCount> motion{};
    // Parents come before their children in slot order, so one pass suffices.
    for (int j = 0; j < kBodyJointCount; ++j) {
      const Bone& bone = skeleton.bones[j];
      SceneJoint& joint = actor.joints[j];
      if (bone.parent < 0) {
        joint.position = {kActorSpacing * i + bone.offset.x, bone.offset.y + 0.01 * Wave(t, 1.1, 1.3 * i),
                          bone.offset.z};
        motion[j] = Normalized(local[j]);
      } else {
        const SceneJoint& parent = actor.joints[bone.parent];
        const SceneVector step = Rotate(motion[bone.parent], bone.offset);
        joint.position = {parent.position.x + step.x, parent.position.y + step.y, parent.position.z + step.z};
        motion[j] = Normalized(Multiply(motion[bone.parent], local[j]));
      }
      joint.rotation = Normalized(Multiply(motion[j], restFrames[j]));
    }
    // The fingers, by Studio's own kinematics: each joint's position is its
    // parent's plus the parent's rotation applied to the bone between them.
    for (int side = 0; side < 2; ++side) {
      const SceneJoint& hand = actor.joints[side == 0 ? kLeftHandSlot : kRightHandSlot];
      const double m = side == 0 ? 1.0 : -1.0;  // mirrors the left hand's knuckles
      for (int f = 0; f < 5; ++f) {
        const double c = Closing(t, i, side, f);
        const SceneVector k{m * kHand[f].knuckle.x, kHand[f].knuckle.y, kHand[f].knuckle.z};
        const SceneVector offset = Rotate(hand.rotation, k);
        SceneVector at{hand.position.x + offset.x, hand.position.y + offset.y, hand.position.z + offset.z};
        SceneRotation rotation = hand.rotation;
        for (int g = 0; g < 4; ++g) {
          SceneJoint& joint = actor.joints[FingerSlot(side, f, g)];
          if (g < 3) rotation = Normalized(Multiply(rotation, FingerMotion(side, f, g, c)));
          joint.position = at;
          joint.rotation = rotation;  // a tip keeps its distal joint's rotation
          if (g < 3) {
            const double length = kHand[f].lengths[g];
            const SceneVector step =
                Rotate(rotation, {kBoneDirection.x * length, kBoneDirection.y * length, kBoneDirection.z * length});
            at = {at.x + step.x, at.y + step.y, at.z + step.z};
          }
        }
      }
    }
  }

  // The printed numbers go back into the joints only after the whole
  // skeleton is built, so that rounding never feeds forward into children.
  std::string& out = frame.json;
  out.reserve(256 + (options.format == SceneFormat::kJsonV4 ? 18000 : 14000) * frame.actors.size());
  const bool v4 = options.format == SceneFormat::kJsonV4;
  out += v4 ? "{\"version\":\"3,0\",\"fps\":" : "{\"version\":3,\"fps\":";
  char fps[32];
  std::snprintf(fps, sizeof fps, "%g", options.fps);
  out += fps;
  out += ",\"scene\":{\"timestamp\":";
  // The time stamp keeps double precision: a long session would outrun
  // single precision's resolution.
  char timestamp[64];
  const double stamp = std::isfinite(timeSeconds) ? timeSeconds : 0.0;
  out.append(timestamp, std::to_chars(timestamp, timestamp + sizeof timestamp, stamp).ptr);
  out += v4 ? ",\"actors\":[],\"newtons\":[" : ",\"actors\":[";
  for (int i = 0; i < static_cast<int>(frame.actors.size()); ++i) {
    if (i > 0) out += ',';
    if (v4) {
      AppendNewton(out, i, frame.actors[i]);
    } else {
      AppendActor(out, i, frame.actors[i]);
    }
  }
  out += v4 ? "],\"props\":[],\"characters\":[]}}" : "],\"characters\":[],\"props\":[]}}";
  return frame;
}

std::string MakeSceneFrame(const SceneOptions& options, std::int64_t frameIndex, double timeSeconds) {
  return MakeScene(options, frameIndex, timeSeconds).json;
}

}  // namespace handcast::scene
