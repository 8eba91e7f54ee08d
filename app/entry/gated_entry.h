#pragma once
// The command entry of a program: every page request passes the window's access list and the
// panel gate before the dispatcher gives it to its handler, and is answered exactly once.

#include <memory>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/state/managed.h"

namespace tw::app {

class GatedEntry : public shell::CommandEntry {
 public:
  GatedEntry(CommandTable table, shell::Host& host, EntryOptions options);

  // The managed state the handlers reach; the set-up step registers its objects here.
  ManagedStates& states() { return states_; }

  void invoke(shell::Invocation call, shell::Responder respond) override;

 private:
  CommandTable table_;
  ManagedStates states_;
  EntryOptions options_;
  AppContext context_;
};

// Checks and dispatches one request; answers refusals and unknown names itself.
void gated_invoke(const CommandTable& table, AppContext& context, shell::Invocation call,
                  shell::Responder respond);

}  // namespace tw::app
