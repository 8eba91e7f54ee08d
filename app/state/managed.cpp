/*
 * Stops the running states newest first, so a state ends before those started ahead of it, and
 * words the error for an unregistered type.
 */
#include "app/state/managed.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tw::app {

std::string ManagedStates::not_managed_text(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return "state not managed for this command: " + name;
}

void ManagedStates::stop_all() {
  std::lock_guard order(start_mu_);
  std::vector<std::shared_ptr<RunningState>> running;
  {
    std::unique_lock lock(mu_);
    // Emptied under the lock but stopped outside it, so a stop may use `get`.
    running.swap(running_);
  }
  for (auto it = running.rbegin(); it != running.rend(); ++it) (*it)->stop();
}

}  // namespace tw::app
