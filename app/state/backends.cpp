#include "app/state/backends.h"

namespace tw::app {

std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states) {
  if (auto there = states.get<fs::BackendRegistry>()) return *there;
  // Two first callers may race: `manage` keeps the first one, which both then answer.
  states.manage(std::make_shared<fs::BackendRegistry>());
  return *states.get<fs::BackendRegistry>();
}

}  // namespace tw::app
