#include "tools/hand_view/hand_skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pose/quaternion.h"

namespace handcast::desk {

namespace {

constexpr double kDegreesPerRadian = 180 / 3.14159265358979323846;

HandVector Add(const HandVector& a, const HandVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
HandVector Sub(const HandVector& a, const HandVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
HandVector Scale(const HandVector& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(const HandVector& a, const HandVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
HandVector Cross(const HandVector& a, const HandVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
HandVector Unit(const HandVector& a) {
  const double n = std::sqrt(Dot(a, a));
  return n > 0 ? Scale(a, 1 / n) : HandVector{};
}
double AngleDegrees(const HandVector& a, const HandVector& b) {
  return std::acos(std::clamp(Dot(Unit(a), Unit(b)), -1.0, 1.0)) * kDegreesPerRadian;
}

// Channel joint `joint` as a unit rotation in Studio's axes of that hand.
// The length is measured in double, so that only a quaternion with no
// length, or one that is not finite, counts as the identity.
Quaternion StudioRotation(bool leftHand, const float* channels, int joint) {
  const Quaternion q = FromDeviceAxes(FromChannels(channels + 4 * joint), leftHand);
  const double n = std::sqrt(static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                             static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z);
  if (!(n > 1e-6) || !std::isfinite(n)) return {};
  return {static_cast<float>(q.x / n), static_cast<float>(q.y / n), static_cast<float>(q.z / n),
          static_cast<float>(q.w / n)};
}

// `v` turned by `q` (its components as pose/ rotates them, in float).
HandVector Turn(const Quaternion& q, const HandVector& v) {
  const Vector3 turned = Rotate(q, {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
  return {turned.x, turned.y, turned.z};
}

// The palm's normal, towards the palm: in a frame of Studio's handedness the
// wrist, index and little knuckles turn one way on a left hand and the
// other way on a right hand.
HandVector PalmNormal(bool leftHand, const HandPoints& points) {
  const HandVector n = Cross(Sub(points[5], points[0]), Sub(points[17], points[0]));
  return Unit(leftHand ? n : Scale(n, -1));
}

void AppendVector(std::string& out, const HandVector& v) {
  char text[96];
  std::snprintf(text, sizeof text, "[%.8g,%.8g,%.8g]", v.x, v.y, v.z);
  out += text;
}

// The page undoes the mapping with kChannelAxes; it must be the inverse of
// pose/'s, component by component.
constexpr bool ChannelAxesUndoTheMapping(int side) {
  const float device[4] = {1, 2, 3, 4};  // W, X, Y, Z
  const Quaternion studio = FromDeviceAxes(FromChannels(device), side == 0);
  const float axes[3] = {studio.x, studio.y, studio.z};
  for (int a = 0; a < 3; ++a) {
    const int from = kChannelAxes[side][a];
    if (axes[a] != static_cast<float>(from < 0 ? -(1 - from) : 1 + from)) return false;
  }
  return studio.w == 1;
}
static_assert(ChannelAxesUndoTheMapping(0) && ChannelAxesUndoTheMapping(1));

}  // namespace

HandVector Knuckle(bool leftHand, int finger) {
  const HandVector& k = kHandSkeleton[static_cast<std::size_t>(finger)].knuckle;
  return {leftHand ? k.x : -k.x, k.y, k.z};
}

HandPoints HandJointPositions(bool leftHand, const float* channels) {
  HandPoints points{};
  for (int f = 0; f < 5; ++f) {
    const FingerBones& finger = kHandSkeleton[static_cast<std::size_t>(f)];
    HandVector at = Knuckle(leftHand, f);
    Quaternion frame;
    points[static_cast<std::size_t>(1 + 4 * f)] = at;
    for (int g = 0; g < 3; ++g) {
      frame = frame * StudioRotation(leftHand, channels, 3 * f + g);
      at = Add(at, Turn(frame, Scale(kBoneDirection, finger.lengths[g])));
      points[static_cast<std::size_t>(2 + 4 * f + g)] = at;
    }
  }
  return points;
}

HandBends BendsFromPositions(bool leftHand, const HandPoints& points) {
  HandBends bends{};
  const HandVector palm = PalmNormal(leftHand, points);
  for (int f = 0; f < 5; ++f) {
    const std::size_t k = static_cast<std::size_t>(1 + 4 * f);
    const HandVector bones[3] = {Sub(points[k + 1], points[k]), Sub(points[k + 2], points[k + 1]),
                                 Sub(points[k + 3], points[k + 2])};
    const double towardsPalm = std::clamp(Dot(Unit(bones[0]), palm), -1.0, 1.0);
    bends[static_cast<std::size_t>(3 * f)] = std::asin(towardsPalm) * kDegreesPerRadian;
    for (int g = 1; g < 3; ++g) {
      bends[static_cast<std::size_t>(3 * f + g)] = AngleDegrees(bones[g - 1], bones[g]);
    }
  }
  return bends;
}

double TipTowardsPalm(bool leftHand, const HandPoints& points, int finger) {
  const std::size_t k = static_cast<std::size_t>(1 + 4 * finger);
  return Dot(Sub(points[k + 3], points[k]), PalmNormal(leftHand, points));
}

HandBends HandBendDegrees(bool leftHand, const float* channels) {
  HandBends bends{};
  for (int joint = 0; joint < 15; ++joint) {
    // Where the joint's bone points in the frame of its parent, whose bone
    // (or, for a knuckle, the hand's fingers) runs along kBoneDirection.
    const HandVector bone = Turn(StudioRotation(leftHand, channels, joint), kBoneDirection);
    const double towardsPalm = std::clamp(Dot(bone, kPalmSide), -1.0, 1.0);
    double& bend = bends[static_cast<std::size_t>(joint)];
    if (joint % 3 == 0) {
      bend = std::asin(towardsPalm) * kDegreesPerRadian;
    } else {
      bend = AngleDegrees(kBoneDirection, bone);
      if (towardsPalm < 0) bend = -bend;
    }
  }
  return bends;
}

std::string HandSkeletonJson() {
  std::string out = "{\"units\":\"mm\",\"wristHalfWidth\":";
  char number[32];
  std::snprintf(number, sizeof number, "%.8g", kWristHalfWidth);
  out += number;
  out += ",\"bone\":";
  AppendVector(out, kBoneDirection);
  out += ",\"palm\":";
  AppendVector(out, kPalmSide);
  out += ",\"channelAxes\":{";
  for (int side = 0; side < 2; ++side) {
    std::snprintf(number, sizeof number, "%s\"%s\":[%d,%d,%d]", side ? "," : "", side ? "Right" : "Left",
                  kChannelAxes[side][0], kChannelAxes[side][1], kChannelAxes[side][2]);
    out += number;
  }
  out += "},\"fingers\":[";
  for (std::size_t f = 0; f < kHandSkeleton.size(); ++f) {
    const FingerBones& finger = kHandSkeleton[f];
    if (f > 0) out += ',';
    out += "{\"name\":\"";
    out += finger.name;
    out += "\",\"knuckle\":{\"Left\":";
    AppendVector(out, Knuckle(true, static_cast<int>(f)));
    out += ",\"Right\":";
    AppendVector(out, Knuckle(false, static_cast<int>(f)));
    out += "},\"lengths\":";
    AppendVector(out, {finger.lengths[0], finger.lengths[1], finger.lengths[2]});
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace handcast::desk
