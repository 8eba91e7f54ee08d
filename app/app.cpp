#include "app/app.h"

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/settings/settings.h"

namespace tw::app {

std::unique_ptr<shell::CommandEntry> make_command_entry(Program program, shell::Host& host,
                                                        EntryOptions options) {
  auto entry = std::make_unique<GatedEntry>(command_table(program), host, std::move(options));
  // Every program reads and writes the one settings file of the data folder through this store.
  entry->states().manage(std::make_shared<SettingsStore>(settings_path()));
  return entry;
}

}  // namespace tw::app
