#pragma once
// The one wiring of the suite: every program (app/bin), the main program's set-up step and the
// loopback page host are put together here, so that none of them wires a service by hand and
// each gets the same states in the same order.
//
// `compose_entry` builds the command entry (its managed states included) over the host;
// `compose_start` then starts the program's states and services in order, once the main window
// exists and before the first page command; in the programs it runs off the main thread.

#include <memory>
#include <span>
#include <string>

#include "app/app.h"
#include "app/entry/gated_entry.h"
#include "app/state/managed.h"
#include "base/error.h"
#include "shell/core/host.h"

namespace tw::app {

// The command entry of `program` over `host` (which must outlive it). Questions asked before the
// start step can already fall back to a message box of this host.
std::unique_ptr<GatedEntry> compose_entry(Program program, shell::Host& host,
                                          EntryOptions options = {});

// Who runs the start step.
enum class StartScope {
  // A shipped program: for the main program its whole set-up (app_setup: data folder,
  // background threads, operation log, single-instance channel, ...).
  kProgram,
  // The loopback page host: the same set-up over the same states, without what exists once per
  // user session (the single-instance channel, the file manager's context-menu entries), since
  // it runs beside the user's own program.
  kPageHost,
};

// Starts what `program` runs besides its command entry, over `states` (the entry's). `args`: all
// arguments, the program path first. Fails only when a thread cannot be started.
Result<void> compose_start(Program program, StartScope scope, shell::Host& host,
                           ManagedStates& states, std::span<const std::string> args);

}  // namespace tw::app
