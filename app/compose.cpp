#include "app/compose.h"

#include "app/cmds/main_table.h"
#include "app/cmds/queue_commands.h"
#include "app/cmds/panel_watch.h"
#include "app/confirm/confirm.h"
#include "app/main/seams.h"
#include "app/main/setup.h"
#include "app/prompts/prompts.h"
#include "app/state/backends.h"
#include "core/settings/data_dir.h"

namespace tw::app {

std::unique_ptr<GatedEntry> compose_entry(Program program, shell::Host& host,
                                          EntryOptions options) {
  auto entry = std::make_unique<GatedEntry>(command_table(program), host, std::move(options));
  confirm_service(entry->states(), host);
  // Every program resolves paths through its own registry and asks through its own prompts.
  (void)backend_registry(entry->states());
  (void)prompt_broker(entry->states(), host);
  // The transfer queue exists from the start, empty, for the close guard as for the commands.
  if (program == Program::tarnwright) (void)queue_hub(host, entry->states());
  return entry;
}

Result<void> compose_start(Program program, StartScope scope, shell::Host& host,
                           ManagedStates& states, std::span<const std::string> args) {
  if (scope == StartScope::kProgram) {
    if (program == Program::tarnwright) return app_setup(host, states, args);
    return {};
  }
  // The page host: confirm questions open its virtual windows, folder changes reach the pages
  // as in the program, and item commands keep their undo records and log lines in its data
  // folder.
  confirm_service(states, host)->set_context(host, std::nullopt);
  if (program == Program::tarnwright) {
    // Its close path is driven by the tests as the GTK shell drives it.
    install_close_guard(host, states);
    TW_TRY(start_folder_watching(host, states));
    TW_TRY(start_operation_log(states, settings::app_data_dir()));
  }
  return {};
}

}  // namespace tw::app
