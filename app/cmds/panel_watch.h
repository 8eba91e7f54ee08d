#pragma once
// Folder watching for the panels: `watch_dirs` and the set-up of the change channel.

#include <vector>

#include "app/dispatch/call.h"
#include "shell/core/host.h"

namespace tw::app {

// watch_dirs (immediate).
std::vector<CommandRow> folder_watch_command_rows();

// The set-up step of the program: starts the process-wide change channel whose coalescing
// thread emits `dir-changed` to every window of `host`. The host must live as long as the
// process; only the first call counts.
void start_folder_watching(shell::Host& host);

}  // namespace tw::app
