// Real Rokoko Studio hands for the hand view's tests (tests/data/studio/):
// the joint positions a frame carries, the same three faults the README's
// hand-view table names made on a frame's rotations, and the comparison of
// a drawn hand with the frame's own positions, measured without any axis
// convention (angles between bones, the palm's plane through the wrist and
// the index and little knuckles, offsets across the hand), so that a view
// drawn in a wrong convention cannot agree with itself.
//
// Plain functions on JSON values; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/hand_view/hand_skeleton.h"

namespace handcast::testing {

using desk::HandPoints;
using desk::HandVector;

inline const char* const kStudioFingers[5] = {"Thumb", "Index", "Middle", "Ring", "Little"};
inline const char* const kStudioSegments[4] = {"Proximal", "Medial", "Distal", "Tip"};

inline std::string StudioJoint(bool left, int finger, int segment) {
  return std::string(left ? "left" : "right") + kStudioFingers[finger] + kStudioSegments[segment];
}
inline std::string StudioHandJoint(bool left) { return left ? "leftHand" : "rightHand"; }

// A hand's points as HandPoints orders them (wrist, then knuckle, two joints
// and tip per finger), in millimetres in Studio's world.
inline HandPoints FramePoints(const nlohmann::json& body, bool left) {
  auto at = [&body](const std::string& joint) {
    const nlohmann::json& p = body.at(joint).at("position");
    return HandVector{1000 * p.at("x").get<double>(), 1000 * p.at("y").get<double>(), 1000 * p.at("z").get<double>()};
  };
  HandPoints points{};
  points[0] = at(StudioHandJoint(left));
  for (int f = 0; f < 5; ++f) {
    for (int g = 0; g < 4; ++g) points[static_cast<std::size_t>(1 + 4 * f + g)] = at(StudioJoint(left, f, g));
  }
  return points;
}

// Quaternions (x, y, z, w) as the stream writes them.
struct StudioRotation {
  double x = 0, y = 0, z = 0, w = 1;
};

inline StudioRotation Multiply(const StudioRotation& a, const StudioRotation& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline StudioRotation Inverse(const StudioRotation& q) { return {-q.x, -q.y, -q.z, q.w}; }

inline StudioRotation RotationOf(const nlohmann::json& body, const std::string& joint) {
  const nlohmann::json& r = body.at(joint).at("rotation");
  return {r.at("x").get<double>(), r.at("y").get<double>(), r.at("z").get<double>(), r.at("w").get<double>()};
}
inline void SetRotation(nlohmann::json& body, const std::string& joint, const StudioRotation& q) {
  body[joint]["rotation"] = {{"x", q.x}, {"y", q.y}, {"z", q.z}, {"w", q.w}};
}

// The finger joints' rotations relative to their parents (the hand, then the
// joint before), [finger][segment], segment 3 the tip.
using HandLocals = std::array<std::array<StudioRotation, 4>, 5>;

inline HandLocals LocalsOf(const nlohmann::json& body, bool left) {
  HandLocals locals{};
  for (int f = 0; f < 5; ++f) {
    StudioRotation parent = RotationOf(body, StudioHandJoint(left));
    for (int g = 0; g < 4; ++g) {
      const StudioRotation joint = RotationOf(body, StudioJoint(left, f, g));
      locals[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)] = Multiply(Inverse(parent), joint);
      parent = joint;
    }
  }
  return locals;
}

// Writes the finger joints' rotations from `locals` on the hand's own.
inline void SetLocals(nlohmann::json& body, bool left, const HandLocals& locals) {
  for (int f = 0; f < 5; ++f) {
    StudioRotation at = RotationOf(body, StudioHandJoint(left));
    for (int g = 0; g < 4; ++g) {
      at = Multiply(at, locals[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)]);
      SetRotation(body, StudioJoint(left, f, g), at);
    }
  }
}

// A rotation seen in a mirror across the joint's x (the axis between a left
// and a right hand): the same bend, spread and twist the other way. This is
// also what one hand's rotations become in the other hand's axes.
inline StudioRotation Mirrored(const StudioRotation& q) { return {q.x, -q.y, -q.z, q.w}; }

// The README's faults, made on a real frame's rotations (the positions stay
// those of the real hands, which the checks compare with).
enum class HandFault { kNone, kMirrored, kSwapped, kThumbReversed };

inline void MakeFault(nlohmann::json& body, HandFault fault) {
  switch (fault) {
    case HandFault::kNone:
      return;
    case HandFault::kMirrored: {
      // The left hand's rotations, hand joint included, in the other hand's
      // axes.
      HandLocals locals = LocalsOf(body, true);
      for (auto& finger : locals) {
        for (auto& q : finger) q = Mirrored(q);
      }
      SetLocals(body, true, locals);
      return;
    }
    case HandFault::kSwapped: {
      // Studio puts each glove on the other hand: each hand's fingers hold
      // the other hand's pose.
      const HandLocals left = LocalsOf(body, true);
      const HandLocals right = LocalsOf(body, false);
      HandLocals toLeft = right, toRight = left;
      for (int f = 0; f < 5; ++f) {
        for (int g = 0; g < 4; ++g) {
          toLeft[f][g] = Mirrored(right[f][g]);
          toRight[f][g] = Mirrored(left[f][g]);
        }
      }
      SetLocals(body, true, toLeft);
      SetLocals(body, false, toRight);
      return;
    }
    case HandFault::kThumbReversed: {
      // Both thumbs' rotations in other axes than the fingers': turned half
      // a turn about the palm's normal, so they bend the other way.
      for (const bool left : {true, false}) {
        HandLocals locals = LocalsOf(body, left);
        for (auto& q : locals[0]) q = {-q.x, -q.y, q.z, q.w};
        SetLocals(body, left, locals);
      }
      return;
    }
  }
}

// What a drawn hand is checked against a frame's hand with: middle and end
// joints' angles within 5 degrees (the thumb's within 10), knuckles' bends
// against the palm within 10, each bent finger's tip on the palm's side as
// in the frame, and each tip across the hand (towards the thumb) within
// 10 mm of where the frame has it (this tells a hand from its mirror image).
struct FingerVerdict {
  bool angles = true, knuckle = true, palmSide = true, across = true;
  bool Good() const { return angles && knuckle && palmSide && across; }
};

struct HandVerdict {
  FingerVerdict fingers[5];
  double worstAngle = 0;    // degrees, middle and end joints, fingers but the thumb
  double worstThumb = 0;    // degrees, the thumb's middle and end joints
  double worstKnuckle = 0;  // degrees
  double worstAcross = 0;   // millimetres
  int jointsWithin5 = 0;    // middle and end joints, thumbs aside, within 5 degrees
  std::vector<std::string> problems;
  bool Good() const {
    for (const FingerVerdict& f : fingers) {
      if (!f.Good()) return false;
    }
    return true;
  }
  // True when every finger but the thumb is good.
  bool FingersGood() const {
    for (int f = 1; f < 5; ++f) {
      if (!fingers[f].Good()) return false;
    }
    return true;
  }
};

inline double TipAcross(const HandPoints& p, int finger) {
  HandVector across{p[5].x - p[17].x, p[5].y - p[17].y, p[5].z - p[17].z};
  const double n = std::sqrt(across.x * across.x + across.y * across.y + across.z * across.z);
  const std::size_t k = static_cast<std::size_t>(1 + 4 * finger);
  const HandVector tip{p[k + 3].x - p[k].x, p[k + 3].y - p[k].y, p[k + 3].z - p[k].z};
  return (tip.x * across.x + tip.y * across.y + tip.z * across.z) / n;
}

// `drawn`: a hand as the view drew it (its own coordinates, in millimetres),
// a left hand if `drawnLeft`; `real`: the frame's hand, a left one if
// `realLeft` (the two differ only to show a swap).
inline HandVerdict CompareHand(bool drawnLeft, const HandPoints& drawn, bool realLeft, const HandPoints& real) {
  HandVerdict verdict;
  const desk::HandBends d = desk::BendsFromPositions(drawnLeft, drawn);
  const desk::HandBends r = desk::BendsFromPositions(realLeft, real);
  char text[200];
  for (int f = 0; f < 5; ++f) {
    FingerVerdict& v = verdict.fingers[f];
    for (int g = 0; g < 3; ++g) {
      const std::size_t j = static_cast<std::size_t>(3 * f + g);
      const double off = std::fabs(d[j] - r[j]);
      if (g == 0) {
        verdict.worstKnuckle = std::max(verdict.worstKnuckle, off);
        if (off > 10) v.knuckle = false;
      } else if (f == 0) {
        verdict.worstThumb = std::max(verdict.worstThumb, off);
        if (off > 10) v.angles = false;
      } else {
        verdict.worstAngle = std::max(verdict.worstAngle, off);
        if (off <= 5) ++verdict.jointsWithin5;
        if (off > 5) v.angles = false;
      }
      if ((g == 0 && off > 10) || (g > 0 && off > (f == 0 ? 10 : 5))) {
        std::snprintf(text, sizeof text, "%s %s: drawn %.1f degrees, the frame's %.1f", kStudioFingers[f],
                      g == 0   ? "MCP"
                      : g == 1 ? "PIP"
                               : "DIP",
                      d[j], r[j]);
        verdict.problems.push_back(text);
      }
    }
    const double realSide = desk::TipTowardsPalm(realLeft, real, f);
    const double drawnSide = desk::TipTowardsPalm(drawnLeft, drawn, f);
    if (std::fabs(realSide) > 10 && (realSide > 0) != (drawnSide > 0)) {
      v.palmSide = false;
      std::snprintf(text, sizeof text, "%s: the tip is drawn %.0f mm %s, the frame's %.0f mm %s", kStudioFingers[f],
                    std::fabs(drawnSide), drawnSide > 0 ? "palm side" : "back side", std::fabs(realSide),
                    realSide > 0 ? "palm side" : "back side");
      verdict.problems.push_back(text);
    }
    const double across = std::fabs(TipAcross(drawn, f) - TipAcross(real, f));
    verdict.worstAcross = std::max(verdict.worstAcross, across);
    if (across > 10) {
      v.across = false;
      std::snprintf(text, sizeof text, "%s: the tip is drawn %.0f mm across the hand from the frame's",
                    kStudioFingers[f], across);
      verdict.problems.push_back(text);
    }
  }
  return verdict;
}

}  // namespace handcast::testing
