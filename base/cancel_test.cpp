#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, RaisedOnceAndSeenByEveryCopy) {
  CancelToken never;
  EXPECT_FALSE(never.cancelled());
  EXPECT_FALSE(never.can_cancel());

  CancelSource source;
  CancelToken a = source.token();
  CancelToken b = a;
  EXPECT_TRUE(a.can_cancel());
  EXPECT_FALSE(b.cancelled());
  EXPECT_TRUE(source.cancel());
  EXPECT_FALSE(source.cancel());  // only the first call raises it
  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(b.cancelled());
  EXPECT_TRUE(source.token().cancelled());
}

TEST(CancelToken, LinkedSourcesFollowTheirParents) {
  CancelSource program, window_a, window_b;
  CancelSource job({program.token(), window_a.token()});
  CancelSource other({window_b.token()});
  // Raising the child leaves its parents alone.
  CancelSource child({job.token()});
  child.cancel();
  EXPECT_FALSE(job.cancelled());

  window_a.cancel();
  EXPECT_TRUE(job.cancelled());
  EXPECT_FALSE(other.cancelled());
  program.cancel();
  EXPECT_FALSE(other.cancelled());

  // A parent raised before the link raises the child at once.
  CancelSource late({program.token()});
  EXPECT_TRUE(late.cancelled());
}

TEST(CancelToken, TokenHeldAloneStaysLinkedUpTheChain) {
  CancelSource program;
  std::optional<CancelToken> held;
  {
    CancelSource window({program.token()});
    CancelSource job({window.token()});
    held = job.token();
  }  // the sources are gone; the running work still holds its token
  EXPECT_FALSE(held->cancelled());
  program.cancel();
  EXPECT_TRUE(held->cancelled());
}

TEST(CancelToken, CallbacksRunOnceAndStopWithTheirRegistration) {
  CancelSource source;
  int calls = 0, dropped_calls = 0;
  auto kept = source.token().on_cancel([&] { ++calls; });
  {
    auto dropped = source.token().on_cancel([&] { ++dropped_calls; });
  }
  source.cancel();
  source.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped_calls, 0);
  // Registered after the raise: called at once.
  int late = 0;
  auto after = source.token().on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancelToken, WaitsWakeWhenRaised) {
  CancelSource source;
  CancelToken token = source.token();
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    EXPECT_FALSE(token.wait(cv, lock, [] { return false; }));
    woke = true;
  });
  std::thread sleeper([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(token.sleep_for(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  source.cancel();
  waiter.join();
  sleeper.join();
  EXPECT_TRUE(woke);
  // A token never raised sleeps its whole time.
  EXPECT_FALSE(CancelToken().sleep_for(1ms));
}

TEST(CancelledError, OneKindOneText) {
  Error e = cancelled_error();
  EXPECT_EQ(e.message, "已取消");
  EXPECT_TRUE(is_cancelled(e));
  // Recognised by its kind, not by a text that merely looks the same.
  EXPECT_FALSE(is_cancelled(Error("已取消")));
  EXPECT_FALSE(is_cancelled(Error("tw:cancelled")));
  EXPECT_FALSE(is_cancelled(Error("已取消", "other")));
}

}  // namespace
}  // namespace tw
