/*
 * Decides whether a path touches the program's settings folders and supplies the refusal text if
 * so. Two tests are used: overlap, for changing an item itself, and containment, for making items
 * within a folder. Places on a server pass both, since the guarded folders are local.
 */
#include "app/cmds/panel_guard.h"

#include <string>
#include <vector>

#include "core/items/items.h"
#include "core/settings/admin_file.h"
#include "core/settings/data_dir.h"

namespace tw::app {

namespace {

// Asked afresh on every call: the data folder follows the environment it is chosen from.
std::vector<std::string> guarded_folders() {
  std::vector<std::string> out{settings::app_data_dir()};
  // The administrator's folder is optional; without one only the data folder is guarded.
  if (auto admin = settings::admin_data_dir()) out.push_back(std::move(*admin));
  return out;
}

}  // namespace

bool overlaps_settings_folder(std::string_view path) {
  for (const auto& folder : guarded_folders())
    if (items::paths_overlap(path, folder)) return true;
  return false;
}

std::optional<std::string_view> refuse_settings_folder(const fs::Place& place) {
  if (!place.on_server() && overlaps_settings_folder(place.normal)) return kSettingsFolderText;
  return std::nullopt;
}

std::optional<std::string_view> refuse_inside_settings_folder(const fs::Place& place) {
  if (place.on_server()) return std::nullopt;
  return refuse_inside_local_settings_folder(place.normal);
}

std::optional<std::string_view> refuse_inside_local_settings_folder(std::string_view local) {
  // A parent of a guarded folder passes here, though overlaps_settings_folder would report it.
  for (const auto& folder : guarded_folders())
    if (items::path_within(local, folder)) return kSettingsFolderText;
  return std::nullopt;
}

}  // namespace tw::app
