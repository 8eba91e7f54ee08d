#include "app/compose.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "app/cmds/main_table.h"
#include "app/cmds/queue_commands.h"
#include "app/confirm/confirm.h"
#include "app/editor/editor_table.h"
#include "app/editor/pdf_pictures.h"
#include "app/editor/setup.h"
#include "app/main/setup.h"
#include "app/prompts/prompts.h"
#include "app/state/backends.h"
#include "core/archive/backend.h"

namespace tw::app {

namespace {

// The main program's table, with the editor's rows its viewer windows use: they draw a PDF's
// pages and save them as pictures through the same three calls, and ask the OCR worker for its
// languages before a picture subtitle track is recognised. The areas of the main program never
// reach up to the editor, so the rows join here.
CommandTable main_table_with_viewer_rows() {
  auto shared = editor::viewer_shared_rows();
  std::set<std::string_view> names;
  for (const auto& row : shared) names.insert(row.name);
  std::vector<CommandRow> rows;
  for (auto& row : main_command_rows())
    if (!names.contains(row.name)) rows.push_back(std::move(row));
  for (auto& row : shared) rows.push_back(std::move(row));
  auto table = CommandTable::build(std::move(rows));
  if (!table) {
    // The rows are fixed in the source: a repeated name is a programming error.
    std::fprintf(stderr, "command table: %s\n", table.error().message.c_str());
    std::abort();
  }
  return std::move(*table);
}

CommandTable table_of(Program program) {
  if (program == Program::twedit) return editor::editor_command_table();
  if (program == Program::tarnwright) return main_table_with_viewer_rows();
  return command_table(program);
}

}  // namespace

std::unique_ptr<GatedEntry> compose_entry(Program program, shell::Host& host,
                                          EntryOptions options) {
  auto table = table_of(program);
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
