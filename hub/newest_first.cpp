/*
 * Sorts a batch's datagrams into one run per sender, then orders the runs by their newest
 * datagram.
 */
#include "hub/newest_first.h"

#include <algorithm>

void NewestFirstPlan::Make(const std::uint64_t* senders, std::size_t count) {
  order_.clear();
  senders_.clear();
  for (std::size_t i = 0; i < count; ++i) order_.push_back(Item{senders[i], i});
  // Grouped by sender, newest first within a group; indices are distinct,
  // so the order is total.
  std::sort(order_.begin(), order_.end(), [](const Item& a, const Item& b) {
    return a.sender != b.sender ? a.sender < b.sender : a.index > b.index;
  });
  for (std::size_t position = 0; position < order_.size();) {
    std::size_t end = position + 1;
    while (end < order_.size() && order_[end].sender == order_[position].sender) ++end;
    senders_.push_back(Sender{position, end - position});
    position = end;
  }
  // Only the runs move, since begin is a position in order_. Senders 7, 9, 7 give order 2, 0, 1,
  // and 9's run goes first.
  std::sort(senders_.begin(), senders_.end(),
            [this](const Sender& a, const Sender& b) { return order_[a.begin].index < order_[b.begin].index; });
}
