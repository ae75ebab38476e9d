// The order in which the hub tries the datagrams of one batch: every datagram
// of the live stream is a whole scene, so of each sender only the newest one
// matters, and an older one is worth its decoding only when every newer one
// of the same sender failed. Senders are taken in the order their newest
// datagram arrived, so that where two senders describe the same thing the
// one heard last has the last word; no sender's datagrams are ever weighed
// against another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NewestFirstPlan {
 public:
  struct Sender {
    // Index of the sender's first datagram in the plan's order.
    std::size_t begin = 0;
    // How many datagrams of the batch this sender sent.
    std::size_t count = 0;
  };

  // Plans a batch whose datagram i came from `senders[i]` (any key that tells
  // senders apart; the batch in arrival order). Reuses its storage.
  void Make(const std::uint64_t* senders, std::size_t count);

  // The senders, in the order their newest datagram arrived.
  const std::vector<Sender>& Senders() const { return senders_; }
  // Datagram indices into the batch: each sender's run, newest first.
  std::size_t At(std::size_t position) const { return order_[position].index; }

 private:
  struct Item {
    std::uint64_t sender;
    std::size_t index;
  };
  std::vector<Item> order_;
  std::vector<Sender> senders_;
};
