#pragma once
// The guard of the program's own settings folders (the data folder and the administrator's
// folder): panel commands never rename, create or remove items there, so settings and saved
// connections cannot be damaged from a file panel.

#include <optional>
#include <string_view>

#include "core/fs/place.h"

namespace tw::app {

inline constexpr std::string_view kSettingsFolderText =
    "這是 Tarnwright Desk 的設定資料夾,為了保護設定與連線資料,不能在這裡複製、移動、刪除、重新命名"
    "或儲存檔案。要改設定請用 Tarnwright Desk 的設定視窗。";

// True when the local path is a guarded folder, lies in one or contains one.
bool overlaps_settings_folder(std::string_view path);

// The refusal for a place that overlaps a guarded folder; none for places on a server and other
// paths.
std::optional<std::string_view> refuse_settings_folder(const fs::Place& place);

// The refusal for a folder in which new items are to be made: only a guarded folder itself and
// folders inside one are refused (making an item beside the data folder cannot touch it).
std::optional<std::string_view> refuse_inside_settings_folder(const fs::Place& place);
// The same for a local path as the kernel reaches it (links resolved).
std::optional<std::string_view> refuse_inside_local_settings_folder(std::string_view local);

}  // namespace tw::app
