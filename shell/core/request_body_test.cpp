#include "shell/core/request_body.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tw::shell {
namespace {

TEST(ArrivalOrder, StepsRunInTheOrderOfTheirTickets) {
  ArrivalOrder order;
  std::vector<int> ran;
  const auto a = order.take(), b = order.take(), c = order.take(), d = order.take();

  // The second request's body was small and is ready first: it waits for the first one.
  order.ready(b, [&] { ran.push_back(1); });
  EXPECT_TRUE(ran.empty());
  // The first one's body was read elsewhere; once it is ready, both go, in order.
  std::thread reader([&] { order.ready(a, [&] { ran.push_back(0); }); });
  reader.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));

  // A step that throws does not hold up those after it.
  order.ready(d, [&] { ran.push_back(3); });
  order.ready(c, [] { throw std::runtime_error("bad"); });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 3}));
}

// A step that takes and readies a ticket of its own (a request answered at once) does not wait
// on itself.
TEST(ArrivalOrder, AStepMayHandOnALaterRequest) {
  ArrivalOrder order;
  std::vector<int> ran;
  const auto first = order.take();
  order.ready(first, [&] {
    ran.push_back(0);
    const auto next = order.take();
    order.ready(next, [&] { ran.push_back(1); });
  });
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace tw::shell
