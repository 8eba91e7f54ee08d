#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/fd_wait.h"

namespace tw::platform {

namespace {

// One wake descriptor per thread, made at its first cancellable wait. A token's callback writes
// it only while the wait that registered the callback runs; the wait drains it before it returns,
// so the next wait of the thread starts from a quiet descriptor.
class ThreadWake {
 public:
  ThreadWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadWake() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadWake(const ThreadWake&) = delete;
  ThreadWake& operator=(const ThreadWake&) = delete;

  int fd() const { return fd_; }
  // Called on the raising thread, so it takes the descriptor, never this thread's object.
  static void raise(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t n;
    (void)!::read(fd_, &n, sizeof n);
  }

 private:
  int fd_;
};

constexpr int kNoWakeSliceMs = 50;

// The poll() time-out up to `deadline`: -1 for none, rounded up so a wait never ends early.
int timeout_ms(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) return -1;
  auto left = deadline - steady_clock::now();
  if (left <= nanoseconds(0)) return 0;
  auto ms = ceil<milliseconds>(left).count();
  return int(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

}  // namespace

FdReady wait_fd(int fd, FdInterest interest, std::chrono::steady_clock::time_point deadline,
                const CancelToken& cancel) {
  if (cancel.cancelled()) return FdReady::Cancelled;
  short events = short((interest.read ? POLLIN : 0) | (interest.write ? POLLOUT : 0));
  pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  static thread_local ThreadWake wake;
  CancelCallback hook;
  if (cancel.can_cancel() && wake.fd() >= 0) {
    fds[1].fd = wake.fd();
    count = 2;
    hook = cancel.on_cancel([fd = wake.fd()] { ThreadWake::raise(fd); });
  }
  FdReady outcome = FdReady::TimedOut;
  for (;;) {
    int ms = timeout_ms(deadline);
    // Without a wake descriptor (the process ran out of them) a raised token is seen at the
    // latest one slice later.
    if (count == 1 && cancel.can_cancel() && (ms < 0 || ms > kNoWakeSliceMs)) ms = kNoWakeSliceMs;
    int rc = ::poll(fds, count, ms);
    if (rc < 0 && errno == EINTR) continue;
    if (cancel.cancelled()) {
      outcome = FdReady::Cancelled;
    } else if (rc > 0 && fds[0].revents != 0) {
      outcome = FdReady::Ready;
    } else if (rc < 0) {
      // A descriptor poll() refuses: let the caller's next call report the error.
      outcome = FdReady::Ready;
    } else if (timeout_ms(deadline) == 0) {
      outcome = FdReady::TimedOut;
    } else {
      continue;  // a time-out clamped below the deadline, or a stray wake
    }
    break;
  }
  // Unregistering waits for a callback running on another thread, so no write comes after the
  // drain.
  hook = CancelCallback();
  if (count == 2 && cancel.cancelled()) wake.drain();
  return outcome;
}

}  // namespace tw::platform
