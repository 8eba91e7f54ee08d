#include "app/cmds/job_guards.h"

#include "app/cmds/panel_guard.h"
#include "core/fs/local_backend.h"

namespace tw::app {

std::optional<std::string_view> refuse_settings_item(const fs::Place& place) {
  return refuse_settings_folder(place);
}

std::optional<std::string_view> refuse_settings_destination(const fs::Place& place) {
  if (place.on_server()) return std::nullopt;
  if (auto refusal = refuse_settings_folder(place)) return refusal;
  // A link to the data folder (or to a folder holding it) leads the writes there. The guard runs
  // while work is being set up, before any job or call token exists (a queued item starts
  // outside any call), and only on the local disk, where resolving links never waits on a server.
  auto local = fs::make_local_backend();
  if (auto real = local->real_path(place.normal, true, CancelToken()))
    if (overlaps_settings_folder(*real)) return kSettingsFolderText;
  return std::nullopt;
}

std::optional<std::string_view> guard_settings_folder_pair(std::span<const fs::Place> sources,
                                                           const fs::Place* dest) {
  for (const auto& source : sources)
    if (auto refusal = refuse_settings_item(source)) return refusal;
  if (dest) return refuse_settings_destination(*dest);
  return std::nullopt;
}

std::optional<std::string_view> prod_guard(const ManagedStates& states, const fs::Place& place,
                                           bool confirmed) {
  if (confirmed || !place.on_server()) return std::nullopt;
  auto marks = states.get<ProductionMarks>();
  if (!marks || !(*marks)->is_production) return std::nullopt;
  if ((*marks)->is_production(place.normal)) return kProductionText;
  return std::nullopt;
}

}  // namespace tw::app
