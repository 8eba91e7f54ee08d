#pragma once
// The one wait of every blocking descriptor: until a descriptor is ready, a deadline passes or a
// cancel token is raised. The token wakes the wait at the moment it is raised (a wake descriptor
// of the calling thread, written from the token's callback), so no caller polls it on a timer.

#include <chrono>

#include "base/cancel.h"

namespace tw::platform {

enum class FdReady {
  Ready,      // readable (or, when asked, writable); an error or hang-up counts as readable
  TimedOut,   // the deadline passed first
  Cancelled,  // the token was raised first (or already was)
};

struct FdInterest {
  bool read = true;
  bool write = false;
};

// Waits for `fd` as `interest` says, up to `deadline` (time_point::max() for none), or until
// `cancel` is raised. A raised token wins over a ready descriptor, so a cancelled caller stops
// even on a stream that never stalls.
FdReady wait_fd(int fd, FdInterest interest, std::chrono::steady_clock::time_point deadline,
                const CancelToken& cancel);

}  // namespace tw::platform
