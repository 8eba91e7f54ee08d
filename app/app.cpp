/*
 * Passes the hosts' request on to `compose_entry`, so they need not include the composition
 * header.
 */
#include "app/app.h"

#include "app/compose.h"

namespace tw::app {

std::unique_ptr<shell::CommandEntry> make_command_entry(Program program, shell::Host& host,
                                                        EntryOptions options) {
  return compose_entry(program, host, std::move(options));
}

}  // namespace tw::app
