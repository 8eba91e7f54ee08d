#include "shell/core/window_gone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::shell {
namespace {

TEST(WindowGone, CallsEachRegistrationOnceForItsOwnWindow) {
  WindowGone hub;
  int main_calls = 0, other_calls = 0;
  auto a = hub.subscribe("main", [&] { ++main_calls; });
  auto b = hub.subscribe("viewer-1", [&] { ++other_calls; });
  hub.gone("main");
  hub.gone("main");
  EXPECT_EQ(main_calls, 1);
  EXPECT_EQ(other_calls, 0);
  // A window that opens again under the label goes again: only the new registration hears it.
  hub.opened("main");
  int again = 0;
  auto c = hub.subscribe("main", [&] { ++again; });
  hub.gone("main");
  EXPECT_EQ(main_calls, 1);
  EXPECT_EQ(again, 1);
}

TEST(WindowGone, AnEndedHandleIsNotCalled) {
  WindowGone hub;
  int reset_calls = 0, destroyed_calls = 0, moved_calls = 0;
  auto reset = hub.subscribe("main", [&] { ++reset_calls; });
  reset.reset();
  {
    auto scoped = hub.subscribe("main", [&] { ++destroyed_calls; });
  }
  WindowGone::Subscription kept;
  {
    auto moved = hub.subscribe("main", [&] { ++moved_calls; });
    kept = std::move(moved);
  }
  hub.gone("main");
  EXPECT_EQ(reset_calls, 0);
  EXPECT_EQ(destroyed_calls, 0);
  EXPECT_EQ(moved_calls, 1);  // the handle moved on still holds the registration
}

TEST(WindowGone, RegisteringForAWindowAlreadyGoneCallsAtOnce) {
  WindowGone hub;
  hub.gone("confirm-3");
  EXPECT_TRUE(hub.is_gone("confirm-3"));
  int calls = 0;
  auto sub = hub.subscribe("confirm-3", [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  hub.gone("confirm-3");
  EXPECT_EQ(calls, 1);
  // A window never seen is not gone: its registration waits.
  int waiting = 0;
  auto other = hub.subscribe("main", [&] { ++waiting; });
  EXPECT_EQ(waiting, 0);
}

TEST(WindowGone, EveryWindowRegistrationHearsEachEndWhileItLives) {
  WindowGone hub;
  std::vector<std::string> heard;
  {
    auto every = hub.subscribe_every([&](const std::string& w) { heard.push_back(w); });
    hub.gone("a");
    hub.gone("a");
    hub.gone("b");
  }
  hub.gone("c");
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
}

TEST(WindowGone, ACallbackMayRegisterAndEndRegistrations) {
  WindowGone hub;
  WindowGone::Subscription inner;
  int inner_calls = 0;
  auto outer = hub.subscribe("main", [&] {
    // Registering for the window that is going reaches it at once; the hub's lock is not held.
    inner = hub.subscribe("main", [&] { ++inner_calls; });
  });
  hub.gone("main");
  EXPECT_EQ(inner_calls, 1);
}

}  // namespace
}  // namespace tw::shell
