#include "app/cmds/panel_watch.h"

#include "app/state/managed.h"
#include "core/watch/watch.h"

namespace tw::app {

namespace {

// The one folder watcher of the program, kept with the managed state.
std::shared_ptr<watch::FolderWatch> folder_watch(ManagedStates& states) {
  if (auto slot = states.get<watch::FolderWatch>()) return *slot;
  states.manage(std::make_shared<watch::FolderWatch>());  // the first registration wins
  return *states.get<watch::FolderWatch>();
}

Result<shell::Reply> watch_dirs(Call& call) {
  auto paths = TW_TRY(call.args().get<std::vector<std::string>>("paths"));
  shell::Host& host = call.context->host;
  // A folder that could not be watched (the system's limit of watches, no access) is the
  // call's error; the folders that could be watched are watched all the same.
  TW_TRY(folder_watch(call.context->states)
             ->watch_dirs(paths, watch::change_sender(),
                          [&host](std::string_view event, const json& payload) {
                            host.emit(event, payload);
                          }));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> folder_watch_command_rows() {
  return {{"watch_dirs", HandlerKind::Immediate, watch_dirs}};
}

void start_folder_watching(shell::Host& host) {
  watch::start_change_channel(
      [&host](std::string_view event, const json& payload) { host.emit(event, payload); });
}

}  // namespace tw::app
