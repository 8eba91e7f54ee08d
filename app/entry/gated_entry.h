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
  ManagedStates& states() { return core_->states; }

  // Hands the request to the ordered worker and returns at once: the delivering thread (the
  // GTK main thread) neither parses the body nor runs a handler. The worker takes the requests
  // in the order they came, so immediate handlers and first steps keep the request order.
  void invoke(shell::Invocation call, shell::Responder respond) override;

 private:
  // What the queued requests use; they hold it, so it outlives an entry dropped before its
  // queue ran.
  struct Core {
    Core(CommandTable t, shell::Host& host, EntryOptions o)
        : table(std::move(t)), options(std::move(o)), context{host, states, options} {}
    CommandTable table;
    ManagedStates states;
    EntryOptions options;
    AppContext context;
  };
  std::shared_ptr<Core> core_;
};

// Checks and dispatches one request on the calling thread: parses the body, answers refusals
// and unknown names itself.
void gated_invoke(const CommandTable& table, AppContext& context, shell::Invocation call,
                  shell::Responder respond);

}  // namespace tw::app
