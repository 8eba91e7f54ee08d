#pragma once
// The checks a job command makes before any work starts: the program's own settings folders are
// never the object of a copy, move or delete, and a connection marked as production needs the
// page's explicit confirmation before anything there is deleted, moved or overwritten. A guard
// answers none (go on) or the refusal text; the job command then starts a job that ends at once
// with that text.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/cmds/locations.h"
#include "app/state/managed.h"

namespace tw::app {

inline constexpr std::string_view kProductionText =
    "這是正式環境(prod)的連線,刪除、移動或覆蓋需要明確確認;請在確認對話框中勾選後再執行";

// The refusal for a local item that is to be deleted, moved away or renamed: the item itself
// (a final link is the link) overlaps a settings folder. Remote texts are never refused.
std::optional<std::string_view> refuse_settings_item(const fs::Place& place);
// The refusal for a local folder that is to receive items: the folder as writes reach it (links
// followed to the end) overlaps a settings folder. Remote texts are never refused.
std::optional<std::string_view> refuse_settings_destination(const fs::Place& place);

// Every local place of the list as an item; then the destination, when given, as a destination.
std::optional<std::string_view> guard_settings_folder_pair(std::span<const fs::Place> sources,
                                                           const fs::Place* dest);

// Whether the saved connection that serves a remote location is marked as production. Filled in
// by the remote connections when they are set up; while none is registered, no connection is.
struct ProductionMarks {
  std::function<bool(std::string_view remote_path)> is_production;
};

// The production refusal for a place on a server whose operation deletes, moves or overwrites,
// unless the page confirmed it; none for local places.
std::optional<std::string_view> prod_guard(const ManagedStates& states, const fs::Place& place,
                                           bool confirmed);

}  // namespace tw::app
