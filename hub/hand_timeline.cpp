#include "hub/hand_timeline.h"

#include <algorithm>
#include <cmath>

namespace {

double Seconds(std::chrono::nanoseconds time) { return static_cast<double>(time.count()) * 1e-9; }

// The spherical interpolation from `a` to `b` at `u` in [0, 1], along the
// shorter of the two arcs (q and -q are one rotation). Computed in double
// precision: the host gets floats, but a float acos loses the small angles
// of neighbouring frames.
FingerJointRotation Slerp(const FingerJointRotation& a, const FingerJointRotation& b, double u) {
  // Made unit first: stored rotations are unit only to float precision,
  // which moves the angle of two close ones by more than it is worth.
  const double na = std::sqrt(static_cast<double>(a.x) * a.x + static_cast<double>(a.y) * a.y +
                              static_cast<double>(a.z) * a.z + static_cast<double>(a.w) * a.w);
  const double nb = std::sqrt(static_cast<double>(b.x) * b.x + static_cast<double>(b.y) * b.y +
                              static_cast<double>(b.z) * b.z + static_cast<double>(b.w) * b.w);
  if (na == 0 || nb == 0) return u < 0.5 ? a : b;
  const double ax = a.x / na, ay = a.y / na, az = a.z / na, aw = a.w / na;
  double bx = b.x / nb, by = b.y / nb, bz = b.z / nb, bw = b.w / nb;
  double dot = ax * bx + ay * by + az * bz + aw * bw;
  if (dot < 0) {
    bx = -bx;
    by = -by;
    bz = -bz;
    bw = -bw;
    dot = -dot;
  }
  double wa = 1 - u;
  double wb = u;
  // Nearly one rotation: the weights of the chord lie on the same arc, and
  // sin(theta) would divide by almost nothing.
  if (dot < 0.9999) {
    const double theta = std::acos(std::min(dot, 1.0));
    const double sinTheta = std::sin(theta);
    wa = std::sin((1 - u) * theta) / sinTheta;
    wb = std::sin(u * theta) / sinTheta;
  }
  double x = wa * ax + wb * bx;
  double y = wa * ay + wb * by;
  double z = wa * az + wb * bz;
  double w = wa * aw + wb * bw;
  const double norm = std::sqrt(x * x + y * y + z * z + w * w);
  if (norm > 0) {
    x /= norm;
    y /= norm;
    z /= norm;
    w /= norm;
  }
  FingerJointRotation result;
  result.index = a.index;
  result.x = static_cast<float>(x);
  result.y = static_cast<float>(y);
  result.z = static_cast<float>(z);
  result.w = static_cast<float>(w);
  return result;
}

}  // namespace

void HandTimeline::Restart() {
  hasPrevious_ = false;
  timed_ = false;
  hasOffsetBefore_ = false;
  hasBucket_ = false;
  hasAnchor_ = false;
  stepCount_ = 0;
  nextStep_ = 0;
}

void HandTimeline::Note(const std::vector<FingerJointRotation>* previous, double timestamp,
                        std::chrono::nanoseconds arrival) {
  // A frame without a timestamp is held; the timeline it interrupts goes on
  // with the next frame that has one, but no pair spans the untimed hand.
  if (!std::isfinite(timestamp) || timestamp == 0) {
    hasPrevious_ = false;
    timed_ = false;
    newestArrival_ = arrival;
    return;
  }
  bool continues = timed_;
  if (timed_) {
    const double step = timestamp - newestStamp_;
    if (step < 0 || step > kMaxStepSeconds) {
      Restart();
      continues = false;
    } else if (step > 0) {
      steps_[static_cast<std::size_t>(nextStep_)] = step;
      nextStep_ = (nextStep_ + 1) % kSteps;
      stepCount_ = std::min(stepCount_ + 1, kSteps);
    }
  }
  hasPrevious_ = continues && previous != nullptr && previous->size() == previous_.size();
  if (hasPrevious_) {
    std::copy(previous->begin(), previous->end(), previous_.begin());
    previousStamp_ = newestStamp_;
  }
  newestStamp_ = timestamp;
  newestArrival_ = arrival;
  timed_ = true;

  const double offset = Seconds(arrival) - timestamp;
  if (!hasBucket_) {
    hasBucket_ = true;
    offsetNow_ = offset;
    bucketStart_ = arrival;
    bucketFirstStamp_ = timestamp;
    bucketFirstArrival_ = arrival;
  } else if (arrival - bucketStart_ >= kBucket) {
    offsetBefore_ = offsetNow_;
    hasOffsetBefore_ = true;
    anchorStamp_ = bucketFirstStamp_;
    anchorArrival_ = bucketFirstArrival_;
    hasAnchor_ = true;
    offsetNow_ = offset;
    bucketStart_ = arrival;
    bucketFirstStamp_ = timestamp;
    bucketFirstArrival_ = arrival;
  } else {
    offsetNow_ = std::min(offsetNow_, offset);
  }
}

double HandTimeline::IntervalSeconds() const {
  if (stepCount_ == 0) return 0;
  std::array<double, kSteps> sorted = steps_;
  const auto end = sorted.begin() + stepCount_;
  const auto middle = sorted.begin() + stepCount_ / 2;
  std::nth_element(sorted.begin(), middle, end);
  return *middle;
}

bool HandTimeline::AdvancesAtRealTime() const {
  if (!hasAnchor_) return true;
  const double span = Seconds(newestArrival_ - anchorArrival_);
  if (span < 0.5) return true;
  const double rate = (newestStamp_ - anchorStamp_) / span;
  return rate >= 0.9 && rate <= 1.1;
}

bool HandTimeline::Sample(const std::vector<FingerJointRotation>& newest, std::chrono::nanoseconds now,
                          Hand& out) const {
  if (!timed_ || !hasPrevious_ || newest.size() != out.size()) return false;
  if (newestStamp_ <= previousStamp_) return false;
  const double interval = IntervalSeconds();
  if (interval <= 0) return false;
  // Stopped: nothing new for two intervals.
  if (Seconds(now - newestArrival_) > 2 * interval) return false;
  if (!AdvancesAtRealTime()) return false;
  const double offset = hasOffsetBefore_ ? std::min(offsetNow_, offsetBefore_) : offsetNow_;
  const double at = Seconds(now) - offset - interval;
  if (at <= previousStamp_) {
    out = previous_;
    return true;
  }
  if (at >= newestStamp_) {
    std::copy(newest.begin(), newest.end(), out.begin());
    return true;
  }
  const double u = (at - previousStamp_) / (newestStamp_ - previousStamp_);
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = Slerp(previous_[j], newest[j], u);
  return true;
}
