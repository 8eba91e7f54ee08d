#pragma once
// The listing commands of the panels: list_dir (one folder, registered per panel so that a newer
// listing of the panel or cancel_list stops it) and stat_path (the listing record of one local
// item).

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// The answer of a listing that was cancelled: the page knows this marker and drops the answer
// without a message. Every other cancelled work shows the cancelled error's own text.
inline constexpr std::string_view kListingCancelledText = "tw:cancelled";

// list_dir (blocking), stat_path (immediate).
std::vector<CommandRow> panel_listing_command_rows();

}  // namespace tw::app
