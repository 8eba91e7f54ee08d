#pragma once
// The small panel commands: places, reveal_path, enter_target, make_file, double_click_metrics,
// view_encodings, operation_log_info; the picture commands of the file list: thumbnail,
// file_icon_png with file_icon_cancel, sys_icons_ext; and the common folder of a selection.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"

namespace tw::app {

std::vector<CommandRow> panel_small_command_rows();

inline constexpr std::string_view kNotOneFolderText =
    "選取的項目不在同一個資料夾,Windows 右鍵選單只能用在同一個資料夾裡的項目";

// The folder that holds every item of a selection (paths in their written form, "/" or "\"
// separators); the first item's folder as written. Refused when the list is empty, an item has
// no folder, or the folders differ.
Result<std::string> common_folder(const std::vector<std::string>& paths);

}  // namespace tw::app
