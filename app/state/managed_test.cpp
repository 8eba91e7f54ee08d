#include "app/state/managed.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

struct Hub {
  int value = 0;
};

TEST(ManagedStates, KeepsTheFirstObjectOfAType) {
  ManagedStates states;
  auto first = std::make_shared<Hub>(Hub{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Hub>(Hub{2})));
  auto got = states.get<Hub>();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), first.get());
}

TEST(ManagedStates, AnUnregisteredTypeFailsNamingIt) {
  ManagedStates states;
  auto got = states.get<Hub>();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("tw::app::(anonymous namespace)::Hub"), std::string::npos)
      << got.error().message;
}

}  // namespace
}  // namespace tw::app
