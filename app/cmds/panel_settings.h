#pragma once
// The commands of the main window's settings pages: save_settings (merges the page's settings
// into settings.json through the settings store) and operation_log_open (shows the folder of the
// operation log in the desktop's file manager).

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kLogFolderUnusableText = "日誌資料夾無法使用";

// save_settings and operation_log_open (both blocking). save_settings writes through the
// SettingsStore registered as managed state.
std::vector<CommandRow> panel_settings_command_rows();

}  // namespace tw::app
