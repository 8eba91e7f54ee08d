#include "app/cmds/job_guards.h"

#include "app/cmds/panel_guard.h"
#include "core/fs/local_backend.h"
#include "core/vpath/vpath.h"

namespace tw::app {

std::optional<std::string_view> refuse_settings_item(std::string_view path) {
  return refuse_settings_folder(path);
}

std::optional<std::string_view> refuse_settings_destination(std::string_view path) {
  if (is_remote_text(path)) return std::nullopt;
  if (auto refusal = refuse_settings_folder(path)) return refusal;
  // A link to the data folder (or to a folder holding it) leads the writes there. The guard runs
  // while work is being set up, before any job or call token exists (a queued item starts
  // outside any call), and only on the local disk, where resolving links never waits on a server.
  auto local = fs::make_local_backend();
  if (auto real = local->real_path(vpath::normalize_path_text(path), true, CancelToken()))
    return refuse_settings_folder(*real);
  return std::nullopt;
}

std::optional<std::string_view> guard_settings_folder_pair(std::span<const std::string> sources,
                                                           std::optional<std::string_view> dest) {
  for (const auto& source : sources)
    if (auto refusal = refuse_settings_item(source)) return refusal;
  if (dest) return refuse_settings_destination(*dest);
  return std::nullopt;
}

std::optional<std::string_view> prod_guard(const ManagedStates& states, std::string_view path,
                                           bool confirmed) {
  if (confirmed || !is_remote_text(path)) return std::nullopt;
  auto marks = states.get<ProductionMarks>();
  if (!marks || !(*marks)->is_production) return std::nullopt;
  if ((*marks)->is_production(vpath::normalize_path_text(path))) return kProductionText;
  return std::nullopt;
}

}  // namespace tw::app
