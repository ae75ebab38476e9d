/*
 * Places a hand's 21 points by forward kinematics and writes the bone table as JSON. Each finger
 * is walked from knuckle to tip: a joint's quaternion is normalised and multiplied onto the
 * finger's running rotation, which then turns the next bone. The work is done in left-hand axes,
 * and mirroring happens only as a point is stored.
 */
#include "tools/host/hand_skeleton.h"

#include <cmath>
#include <cstdio>

namespace handcast::host {

namespace {

struct Rotation {
  double w = 1, x = 0, y = 0, z = 0;
};

// Hamilton product: rotating by the result applies b first, then a.
Rotation Multiply(const Rotation& a, const Rotation& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
          a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

HandVector Rotate(const Rotation& q, const HandVector& v) {
  // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part of q.
  const double tx = 2 * (q.y * v.z - q.z * v.y);
  const double ty = 2 * (q.z * v.x - q.x * v.z);
  const double tz = 2 * (q.x * v.y - q.y * v.x);
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx)};
}

Rotation Channel(const float* channels, int joint) {
  const float* c = channels + 4 * joint;
  Rotation q{c[0], c[1], c[2], c[3]};
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // Written as a negated test so that a NaN length also gives the identity.
  if (!(n > 1e-6)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

void AppendVector(std::string& out, const HandVector& v) {
  char text[96];
  // Eight significant digits carry the table's 0.70710678 unrounded.
  std::snprintf(text, sizeof text, "[%.8g,%.8g,%.8g]", v.x, v.y, v.z);
  out += text;
}

}  // namespace

HandPoints HandJointPositions(bool leftHand, const float* channels) {
  HandPoints points{};
  const double side = leftHand ? 1.0 : -1.0;
  for (int f = 0; f < 5; ++f) {
    const FingerBones& finger = kHandSkeleton[static_cast<std::size_t>(f)];
    HandVector at = finger.knuckle;
    Rotation frame;
    points[static_cast<std::size_t>(1 + 4 * f)] = {side * at.x, side * at.y, side * at.z};
    for (int g = 0; g < 3; ++g) {
      // The parent stays on the left because each channel is relative to the joint before it;
      // swapping the factors would bend the finger about the wrong axes.
      frame = Multiply(frame, Channel(channels, 3 * f + g));
      const HandVector step =
          Rotate(frame, {finger.direction.x * finger.lengths[g],
                         finger.direction.y * finger.lengths[g],
                         finger.direction.z * finger.lengths[g]});
      at = {at.x + step.x, at.y + step.y, at.z + step.z};
      // `at` itself stays unmirrored, so that the next step adds up correctly. The index finger at
      // rest ends at z = 90 + 45 + 26 + 22 = 183, stored in points[8], or -183 for a right hand.
      points[static_cast<std::size_t>(2 + 4 * f + g)] = {side * at.x, side * at.y, side * at.z};
    }
  }
  return points;
}

std::string HandSkeletonJson() {
  std::string out = "{\"units\":\"mm\",\"wristHalfWidth\":";
  char number[32];
  std::snprintf(number, sizeof number, "%.8g", kWristHalfWidth);
  out += number;
  out += ",\"fingers\":[";
  for (std::size_t f = 0; f < kHandSkeleton.size(); ++f) {
    const FingerBones& finger = kHandSkeleton[f];
    if (f > 0) out += ',';
    out += "{\"name\":\"";
    out += finger.name;
    out += "\",\"knuckle\":";
    AppendVector(out, finger.knuckle);
    out += ",\"direction\":";
    AppendVector(out, finger.direction);
    out += ",\"lengths\":";
    AppendVector(out, {finger.lengths[0], finger.lengths[1], finger.lengths[2]});
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace handcast::host
