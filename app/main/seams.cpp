/*
 * Bodies for calls made at start-up and by the close guard. They do nothing: the Result functions
 * succeed, so app_setup continues, and the two queries report no open edits and no queue items.
 */
#include "app/main/seams.h"

namespace tw::app {

void setup_remote_services(shell::Host&, ManagedStates&, const std::string&) {}

void setup_remote_edits(ManagedStates&) {}

Result<void> start_temp_cleanup() { return {}; }

void set_rar_tool_path(const std::string&) {}

Result<void> start_operation_log(ManagedStates&, const std::string&) { return {}; }

void setup_queue_and_viewers(ManagedStates&) {}

void setup_servers(shell::Host&, ManagedStates&, const std::string&) {}

Result<void> start_explorer_menu_reconcile(bool) { return {}; }

json open_remote_edits(ManagedStates&) { return json::array(); }

std::uint64_t active_queue_items(ManagedStates&) { return 0; }

}  // namespace tw::app
