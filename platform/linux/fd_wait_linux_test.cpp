/*
 * Checks on local socket pairs that wait_fd ends for the right reason: readiness, deadline or a
 * raised token. The first test runs single waits from a table, and the second raises a token from
 * another thread during a wait, then waits again on the same thread.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/fd_wait.h"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(WaitFd, EndsOnReadinessDeadlineOrToken) {
  SocketPair quiet, ready;
  // The byte is never read, so this end stays readable for both cases that use it.
  ASSERT_EQ(::write(ready.fd[1], "x", 1), 1);
  CancelSource raised;
  raised.cancel();
  CancelSource idle;
  struct Case {
    const char* what;
    int fd;
    FdInterest interest;
    CancelToken cancel;
    FdReady expect;
  } cases[] = {
      {"readable", ready.fd[0], {}, idle.token(), FdReady::Ready},
      {"writable", quiet.fd[0], {.read = false, .write = true}, idle.token(), FdReady::Ready},
      {"silent", quiet.fd[0], {}, idle.token(), FdReady::TimedOut},
      {"silent without a token", quiet.fd[0], {}, CancelToken(), FdReady::TimedOut},
      // A raised token wins even over a descriptor that is ready.
      {"raised before", ready.fd[0], {}, raised.token(), FdReady::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wait_fd(c.fd, c.interest, Clock::now() + 50ms, c.cancel), c.expect);
  }
}

TEST(WaitFd, ARaiseWakesABlockedWaitAndLeavesTheNextWaitQuiet) {
  SocketPair quiet;
  CancelSource cancel;
  std::atomic<Clock::time_point> raised{};
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    raised = Clock::now();
    cancel.cancel();
  });
  // With no deadline and a silent socket, only the token can end this wait.
  EXPECT_EQ(wait_fd(quiet.fd[0], {}, Clock::time_point::max(), cancel.token()), FdReady::Cancelled);
  const auto woken = Clock::now();
  raiser.join();
  EXPECT_LT(woken - raised.load(), 100ms);
  // The same thread waits again with a fresh token: the earlier raise must not end it.
  CancelSource fresh;
  // Taken before the deadline is computed, so a wait that runs its full time measures at least 100
  // ms.
  const auto start = Clock::now();
  EXPECT_EQ(wait_fd(quiet.fd[0], {}, Clock::now() + 100ms, fresh.token()), FdReady::TimedOut);
  EXPECT_GE(Clock::now() - start, 100ms);
}

}  // namespace
}  // namespace tw::platform
