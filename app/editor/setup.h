#pragma once
// The set-up step of the editor program: the data folder, the application state and the
// operation log, registered in that order. Nothing else of the main program's set-up runs (no
// queue, no remote hub, no servers, no single-instance channel).

#include "app/state/managed.h"
#include "base/error.h"
#include "shell/core/host.h"

namespace tw::app::editor {

Result<void> editor_setup(shell::Host& host, ManagedStates& states);

}  // namespace tw::app::editor
