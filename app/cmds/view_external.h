#pragma once
// `view_external` {path, alt}: shows a file in an outside viewer program instead of the built-in
// F3 viewer, chosen by the viewer rules of the settings (or the default viewer program), the
// alternate action swapping the built-in and the outside choice. A member inside an archive is
// handed over as a temporary copy; every file passes the open gate before any program sees it.
// The program is started with an argument vector, never through a shell, and left to run.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "core/viewer_rules/viewer_rules.h"

namespace tw::app {

inline constexpr std::string_view kBuiltInViewerText = "這個檔案由內建檢視器開啟";
inline constexpr std::string_view kNoExternalViewerText = "尚未設定外部檢視器,請到「設定」選擇程式";
inline constexpr std::string_view kViewerNotFoundText = "無法啟動檢視器:找不到 {}";
inline constexpr std::string_view kViewerNotProgramText = "檢視器必須是可執行的一般檔案:{}";
inline constexpr std::string_view kViewFileMissingText = "找不到這個檔案";
inline constexpr std::string_view kViewerStartFailedText = "無法啟動檢視器:{}";

// The viewer part of the settings.
struct ViewerSettings {
  bool external_mode = false;  // viewerMode "external"
  std::string program;         // viewerProgram
  std::string args;            // viewerArgs
  std::vector<viewer_rules::ViewerRule> rules;
};

// Reads the viewer keys of a settings document (anything else, or a value of another type, is
// left out); every text trimmed.
ViewerSettings viewer_settings_of(const json& settings);

// The program and arguments for the file `name`, or the refusal text: a matching rule, else the
// default program in external mode, else the built-in viewer; `alt` swaps the two choices.
// `path_value` is the PATH the program is looked up in.
struct ViewerCommand {
  std::string program;  // absolute
  std::vector<std::string> args;
};
Result<ViewerCommand> build_viewer_command(const ViewerSettings& settings, std::string_view name,
                                           bool alt, std::string_view file,
                                           std::optional<std::string_view> path_value);

std::vector<CommandRow> view_external_command_rows();

}  // namespace tw::app
