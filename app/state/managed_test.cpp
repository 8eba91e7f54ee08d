#include "app/state/managed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Running states that write what happens to them into one log.
struct Log {
  std::vector<std::string> lines;
};
template <int N>
struct Runner : RunningState {
  Runner(Log& log, bool fails = false) : log(log), fails(fails) {}
  Result<void> start() override {
    log.lines.push_back("start " + std::to_string(N));
    if (fails) return fail("cannot start");
    return {};
  }
  void stop() override { log.lines.push_back("stop " + std::to_string(N)); }
  Log& log;
  bool fails;
};

TEST(ManagedStates, RunningStatesStartInOrderAndStopNewestFirst) {
  Log log;
  {
    ManagedStates states;
    ASSERT_TRUE(states.start(std::make_shared<Runner<1>>(log)));
    // A failed start leaves nothing registered, and a later try may succeed.
    EXPECT_EQ(states.start(std::make_shared<Runner<2>>(log, true)).error().message, "cannot start");
    EXPECT_FALSE(states.get<Runner<2>>());
    auto second = states.start(std::make_shared<Runner<2>>(log));
    ASSERT_TRUE(second);
    // The type is there already: its object is answered, not started again.
    auto again = states.start(std::make_shared<Runner<2>>(log));
    EXPECT_EQ(again->get(), second->get());
    ASSERT_TRUE(states.start(std::make_shared<Runner<3>>(log)));
    // Ending the states stops what still runs.
  }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"start 1", "start 2", "start 2", "start 3",
                                                 "stop 3", "stop 2", "stop 1"}));
  // Stopped once: a second stop_all finds nothing left.
  ManagedStates states;
  ASSERT_TRUE(states.start(std::make_shared<Runner<1>>(log)));
  states.stop_all();
  states.stop_all();
  EXPECT_EQ(log.lines.back(), "stop 1");
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "stop 1"), 2);
}

}  // namespace
}  // namespace tw::app
