// The wall clock as a count that names can carry: nanoseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw {

// Nanoseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
inline std::uint64_t unix_time_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace tw
