// The session store: numbers, owners, the idle rule.
#include "core/kdbx/sessions.h"

#include <gtest/gtest.h>

namespace tw::kdbx {
namespace {

using namespace std::chrono_literals;

TEST(KdbxSessions, OwnersIdleLimitAndClose) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  SessionStore store([&] { return now; });
  const auto touch = [&](std::uint64_t n, std::string_view owner) {
    auto r =
        store.use<int>(n, owner, [](const Database&) -> std::expected<int, std::string> { return 7; });
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(store.next_number(), 1u);
  EXPECT_EQ(store.next_number(), 2u);
  store.insert(1, Database{}, "viewer-1");
  store.insert(2, Database{}, "viewer-2");
  EXPECT_EQ(touch(1, "viewer-1"), "ok");
  // Another window's number answers locked and does not keep the session alive.
  now += 599s;
  EXPECT_EQ(touch(1, "viewer-2"), kKdbxLockedText);
  EXPECT_EQ(touch(2, "viewer-2"), "ok");
  now += 1s;
  EXPECT_EQ(touch(1, "viewer-1"), kKdbxLockedText);
  EXPECT_EQ(touch(2, "viewer-2"), "ok");
  // Used every 599 seconds, a session stays.
  for (int i = 0; i < 3; ++i) {
    now += 599s;
    EXPECT_EQ(touch(2, "viewer-2"), "ok");
  }
  store.close(2, "viewer-1");
  EXPECT_EQ(touch(2, "viewer-2"), "ok");
  store.close(2, "viewer-2");
  store.close(2, "viewer-2");
  EXPECT_EQ(touch(2, "viewer-2"), kKdbxLockedText);
  // A window that goes takes its sessions with it.
  store.insert(3, Database{}, "viewer-3");
  store.insert(4, Database{}, "viewer-4");
  store.close_window("viewer-3");
  EXPECT_EQ(touch(3, "viewer-3"), kKdbxLockedText);
  EXPECT_EQ(touch(4, "viewer-4"), "ok");
  // A failing operation still counts as a use.
  now += 500s;
  (void)store.use<int>(4, "viewer-4", [](const Database&) -> std::expected<int, std::string> {
    return std::unexpected(std::string("no"));
  });
  now += 500s;
  EXPECT_EQ(touch(4, "viewer-4"), "ok");
}

// Lapsed sessions go by themselves, without a further call.
TEST(KdbxSessions, ThePurgeTimerDropsLapsedSessions) {
  std::atomic<std::int64_t> seconds{0};
  SessionStore store(
      [&] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds.load()); },
      10ms);
  store.insert(store.next_number(), Database{}, "viewer-1");
  EXPECT_EQ(store.size(), 1u);
  seconds = 600;
  for (int i = 0; i < 500 && store.size() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace tw::kdbx
