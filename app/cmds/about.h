#pragma once
// The About dialog's commands and the update status: about_info, about_license,
// about_open_website, update_status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> about_command_rows();

inline constexpr std::string_view kHomepage = "https://tarnwright.app/";
inline constexpr std::string_view kUnknownLicenseText = "未知的授權文件";

// The folders the notice files are looked for in, in order, none twice: the program's folder,
// its "resources" sub-folder, the installation's data folder (`<prefix>/share/tarnwright` for a
// program in `<prefix>/bin`; a development build's own share folder), then "tarnwright" in each
// folder of `xdg_data_dirs` (the XDG default /usr/local/share:/usr/share when it is empty).
std::vector<std::string> about_search_folders(const std::optional<std::string>& program_folder,
                                              std::string_view xdg_data_dirs);

}  // namespace tw::app
