#pragma once
// The single-item commands of the panels: stat_entries, rename_one, make_dir, make_dirs and
// check_conflicts. Local renames and folder creations leave undo records, and renames and
// creations leave operation-log lines, through the registered ItemRecords (panel_records.h).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> panel_items_command_rows();

}  // namespace tw::app
