// The order in which a batch's datagrams are tried: per sender newest first,
// senders by the arrival of their newest datagram.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/newest_first.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::uint64_t> senders;  // of each datagram, in arrival order
  // Per sender in the plan's order: its datagram indices as tried.
  std::vector<std::vector<std::size_t>> tries;
};

TEST(NewestFirstPlan, TriesEachSendersNewestFirstAndSendersInTheOrderTheirNewestArrived) {
  const std::vector<Case> cases = {
      {"one datagram", {7}, {{0}}},
      {"one sender", {7, 7, 7}, {{2, 1, 0}}},
      {"two senders interleaved", {7, 9, 7, 9}, {{2, 0}, {3, 1}}},
      {"a sender heard once before another's run", {9, 7, 7, 7}, {{0}, {3, 2, 1}}},
      {"the sender heard last comes last", {7, 9, 9, 7}, {{2, 1}, {3, 0}}},
      {"lower key arriving later", {9, 1, 9, 1, 5}, {{2, 0}, {3, 1}, {4}}},
  };
  NewestFirstPlan plan;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan.Make(c.senders.data(), c.senders.size());
    std::vector<std::vector<std::size_t>> tries;
    for (const NewestFirstPlan::Sender& sender : plan.Senders()) {
      std::vector<std::size_t> run;
      for (std::size_t k = 0; k < sender.count; ++k) run.push_back(plan.At(sender.begin + k));
      tries.push_back(run);
    }
    EXPECT_EQ(tries, c.tries);
  }
  plan.Make(nullptr, 0);
  EXPECT_TRUE(plan.Senders().empty());
}

}  // namespace
