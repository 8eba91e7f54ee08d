#include "app/app.h"

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"

namespace tw::app {

std::unique_ptr<shell::CommandEntry> make_command_entry(Program program, shell::Host& host,
                                                        EntryOptions options) {
  return std::make_unique<GatedEntry>(command_table(program), host, std::move(options));
}

}  // namespace tw::app
