#pragma once
// The listing commands of the panels: list_dir (one folder, registered per panel so that a newer
// listing of the panel or cancel_list stops it) and stat_path (the listing record of one local
// item).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// list_dir (blocking), stat_path (immediate).
std::vector<CommandRow> panel_listing_command_rows();

}  // namespace tw::app
