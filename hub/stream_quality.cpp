/*
 * Keeps recent arrivals in a ring and derives loss and jitter from them. Each arrival is appended
 * with its stamp, or 0 when it has none; jitter is updated at once, while interval and loss are
 * worked out in Measure, which first drops what has left the window. Arrivals must be noted in
 * time order, because old samples are dropped from the front only.
 */
#include "hub/stream_quality.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double Seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

void StreamQuality::NoteFrame(std::chrono::nanoseconds arrived, double stamp) {
  Keep(Sample{arrived, stamp});
  // Kept as an arrival, but the next stamped frame is still compared with the last stamped one.
  if (stamp == 0) return;
  if (havePrevious_) {
    // D(i, j) = (Rj - Ri) - (Sj - Si); J += (|D| - J) / 16.
    const double difference = Seconds(arrived - previousArrived_) - (stamp - previousStamp_);
    // Arrivals 40 ms apart with stamps 30 ms apart differ by 10 ms, which moves a jitter of 0 to
    // 0.625 ms.
    jitter_ += (std::fabs(difference) - jitter_) / 16;
  }
  havePrevious_ = true;
  previousArrived_ = arrived;
  previousStamp_ = stamp;
}

void StreamQuality::NoteSuperseded(std::chrono::nanoseconds arrived) { Keep(Sample{arrived, 0}); }

void StreamQuality::Keep(const Sample& sample) {
  // A flood of datagrams from the followed address must not grow memory:
  // the figures then rest on the newest samples only.
  if (samples_.size() >= kMaxSamples) samples_.pop_front();
  samples_.push_back(sample);
}

void StreamQuality::Restart() {
  samples_.clear();
  jitter_ = 0;
  havePrevious_ = false;
  interval_ = 0;
}

void StreamQuality::Forget(std::chrono::nanoseconds now) {
  while (!samples_.empty() && now - samples_.front().arrived > kWindow) samples_.pop_front();
}

StreamQuality::Figures StreamQuality::Measure(std::chrono::nanoseconds now) {
  Forget(now);
  Figures figures;
  // The median step, and the rate, over the last 2 s of stamped frames.
  std::vector<double>& steps = steps_;
  steps.clear();
  double first = 0, last = 0;
  std::chrono::nanoseconds firstArrived{0}, lastArrived{0};
  bool any = false;
  double previous = 0;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const Sample& sample = samples_[i];
    if (sample.stamp == 0 || now - sample.arrived > kRateSpan) continue;
    if (!any) {
      first = sample.stamp;
      firstArrived = sample.arrived;
    } else if (sample.stamp > previous) {
      steps.push_back(sample.stamp - previous);
    }
    any = true;
    previous = sample.stamp;
    last = sample.stamp;
    lastArrived = sample.arrived;
  }
  // Two steps need three stamped frames. Returning here leaves known false and interval_ at its
  // last value; the arrival check keeps the rate's divisor above zero.
  if (steps.size() < 2 || lastArrived <= firstArrived) return figures;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  interval_ = steps[steps.size() / 2];
  const double rate = (last - first) / Seconds(lastArrived - firstArrived);
  if (!(rate >= 0.9 && rate <= 1.1) || interval_ <= 0) return figures;

  // Over the window: the frames the stamps span, against what arrived.
  double lowest = 0, highest = 0;
  bool stamped = false;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const Sample& sample = samples_[i];
    if (sample.stamp == 0) continue;
    if (!stamped || sample.stamp < lowest) lowest = sample.stamp;
    if (!stamped || sample.stamp > highest) highest = sample.stamp;
    stamped = true;
  }
  // The added one counts the first frame: stamps spanning 4.95 s at 0.05 s make 100 expected, so
  // 98 arrivals give 2 percent loss.
  const double expected = std::floor((highest - lowest) / interval_ + 0.5) + 1;
  const double arrived = static_cast<double>(samples_.size());
  figures.known = true;
  figures.lossPercent = expected > arrived ? 100.0 * (expected - arrived) / expected : 0.0;
  figures.jitterMs = jitter_ * 1000;
  return figures;
}
