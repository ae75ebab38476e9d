// StreamQuality: how well the followed sender's stream arrives, from the
// stream's own scene timestamps (Studio's clock) and the arrival times (ours).
// The frame interval is the median timestamp step over the last 2 s; over a
// window of the last 5 s, the loss is the frames the timestamps say were sent
// minus the datagrams that arrived; the jitter is RFC 3550's (section 6.4.1)
// interarrival jitter with the scene timestamp as the sender's clock. When the
// timestamps advance at a rate outside 0.9 to 1.1 of arrival time over the
// last 2 s (a replay of sampled frames, playback at another speed), neither
// figure means anything and both read "not known".
//
// Thread contract: one thread (the receive thread) notes and reads; the hub
// copies Figures() out for the devices under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class StreamQuality {
 public:
  static constexpr std::chrono::seconds kWindow{5};
  static constexpr std::chrono::seconds kRateSpan{2};

  struct Figures {
    bool known = false;      // loss and jitter mean something
    double lossPercent = 0;  // of the frames sent within the window
    double jitterMs = 0;
  };

  // A decoded frame of the followed sender with scene timestamp `stamp`
  // (seconds; 0: none) arrived at `arrived`.
  void NoteFrame(std::chrono::nanoseconds arrived, double stamp);
  // A datagram that arrived at `arrived` but was not decoded because a newer
  // one of the same sender stood in for it: arrived, not lost.
  void NoteSuperseded(std::chrono::nanoseconds arrived);
  // Another sender, or another timeline: what was measured says nothing of
  // what comes.
  void Restart();

  // The figures at `now`.
  Figures Measure(std::chrono::nanoseconds now);

  // The interval the median step gives, in seconds (0 until known).
  double Interval() const { return interval_; }

 private:
  struct Sample {
    std::chrono::nanoseconds arrived;
    double stamp;  // 0: no timestamp (a superseded datagram, a frame without one)
  };
  void Forget(std::chrono::nanoseconds now);
  void Keep(const Sample& sample);

  // 5 s of a stream at over 1,600 datagrams a second.
  static constexpr std::size_t kMaxSamples = 8192;

  // The samples, oldest first, in storage taken once: the receive thread
  // notes every datagram, and a queue that takes and gives back blocks as
  // it goes would allocate all along a steady stream.
  class Ring {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Sample& operator[](std::size_t i) const { return slots_[(first_ + i) % kMaxSamples]; }
    const Sample& front() const { return slots_[first_]; }
    void pop_front() {
      first_ = (first_ + 1) % kMaxSamples;
      --count_;
    }
    // When full, the oldest goes.
    void push_back(const Sample& sample) {
      if (slots_.empty()) slots_.resize(kMaxSamples);
      if (count_ == kMaxSamples) pop_front();
      slots_[(first_ + count_) % kMaxSamples] = sample;
      ++count_;
    }
    void clear() {
      first_ = 0;
      count_ = 0;
    }

   private:
    std::vector<Sample> slots_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
  };

  Ring samples_;
  // Measure's steps, kept from call to call.
  std::vector<double> steps_;
  // RFC 3550's running estimate, in seconds, and the last stamped arrival.
  double jitter_ = 0;
  bool havePrevious_ = false;
  std::chrono::nanoseconds previousArrived_{0};
  double previousStamp_ = 0;
  double interval_ = 0;
};
