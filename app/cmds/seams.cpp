#include "app/cmds/seams.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "app/cmds/panel_records.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/remote_edit.h"
#include "app/cmds/viewer_windows.h"
#include "app/jobs/queue.h"
#include "app/state/app_state.h"
#include "core/archive/rar_tool.h"
#include "core/oplog/oplog.h"
#include "core/tmpdir/tmpdir.h"

namespace tw::app {

void setup_remote_services(shell::Host&, ManagedStates& states, const std::string& data_dir) {
  install_sftp(states, data_dir);
  install_production_marks(states);
}

void setup_remote_edits(ManagedStates& states) { (void)remote_edit_hub(states); }

Result<void> start_temp_cleanup() {
  // The sweep shares nothing with the rest of the program and its count is of no use here; a
  // folder it cannot remove stays for the next start.
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "temp-sweep");
      (void)tmpdir::sweep_stale_temp_dirs_at_start();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the temporary folder sweep: ") + e.what());
  }
  return {};
}

void set_rar_tool_path(const std::string& path) { archive::set_rar_tool_path(path); }

Result<void> start_operation_log(ManagedStates& states, const std::string& data_dir) {
  // One writer per process: a second set-up keeps the handle that runs.
  std::shared_ptr<oplog::OperationLog> log;
  if (auto running = states.get<oplog::OperationLog>()) {
    log = *running;
  } else {
    log = oplog::OperationLog::start(data_dir);
    states.manage(log);
  }
  // Every job ends with its line in the log.
  if (auto state = states.get<AppState>()) (*state)->jobs.set_operation_log(log);
  states.manage(journal_item_records(data_dir, std::move(log)));
  return {};
}

// The viewer windows' hub; the queue is not built yet.
void setup_queue_and_viewers(ManagedStates& states) {
  states.manage(std::make_shared<ViewerHub>());
}

void setup_servers(shell::Host&, ManagedStates&, const std::string&) {}

Result<void> start_explorer_menu_reconcile(bool) { return {}; }

std::vector<PendingEdit> open_remote_edits(ManagedStates& states) {
  auto hub = states.get<RemoteEditHub>();
  return hub ? (*hub)->open_edits() : std::vector<PendingEdit>();
}

std::uint64_t active_queue_items(ManagedStates& states) {
  auto hub = states.get<QueueHub>();
  return hub ? (*hub)->active_count() : 0;
}

}  // namespace tw::app
