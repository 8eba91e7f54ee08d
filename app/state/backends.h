#pragma once
// The program's backend registry as managed state: which backend serves local paths and which
// resolver opens each remote scheme. Each composed program holds its own, so two programs in one
// process (the tests compose several) never see each other's servers.

#include <memory>

#include "app/state/managed.h"
#include "core/fs/backend.h"

namespace tw::app {

// The registry of `states`, made (the local backend, no resolvers yet) the first time it is
// asked for.
std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states);

}  // namespace tw::app
