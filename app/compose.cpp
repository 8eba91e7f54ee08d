#include "app/compose.h"

#include "app/cmds/main_table.h"
#include "app/cmds/queue_commands.h"
#include "app/confirm/confirm.h"
#include "app/editor/editor_table.h"
#include "app/editor/setup.h"
#include "app/main/setup.h"
#include "app/prompts/prompts.h"
#include "app/state/backends.h"
#include "core/archive/backend.h"

namespace tw::app {

std::unique_ptr<GatedEntry> compose_entry(Program program, shell::Host& host,
                                          EntryOptions options) {
  auto table = program == Program::twedit ? editor::editor_command_table() : command_table(program);
  auto entry = std::make_unique<GatedEntry>(std::move(table), host, std::move(options));
  confirm_service(entry->states(), host);
  // Every program resolves paths through its own registry and asks through its own prompts.
  // Archives are browsed through the readers of core/archive.
  backend_registry(entry->states())->register_archive_resolver(archive::make_archive_resolver());
  (void)prompt_broker(entry->states(), host);
  // The pages hear of every change of a server connection's state (the remote bar).
  forward_connection_states(entry->states(), host);
  // The transfer queue exists from the start, empty, for the close guard as for the commands.
  if (program == Program::tarnwright) (void)queue_hub(host, entry->states());
  return entry;
}

Result<void> compose_start(Program program, StartScope scope, shell::Host& host,
                           ManagedStates& states, std::span<const std::string> args) {
  if (program == Program::twedit) return editor::editor_setup(host, states);
  if (program != Program::tarnwright) return {};
  return app_setup(
      host, states, args,
      scope == StartScope::kProgram ? SessionServices::kStart : SessionServices::kLeaveOut);
}

}  // namespace tw::app
