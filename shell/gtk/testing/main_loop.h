#pragma once
// For the shell's tests: runs the GTK main loop until a condition holds or the time is up.

#include <glib.h>

#include <chrono>
#include <thread>

namespace tw::testing {

template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tw::testing
