#pragma once
// The compare commands: `run_folder_compare` starts the folder compare job (kind "compare"),
// `ed_diff_text` and `ed_diff_binary` compare two local files line by line or byte by byte for
// the compare view (regular files only; the byte compare stops on `ed_diff_cancel` and when the
// window that asked is gone), and `ocr_text_diff` marks what a correction changed in a recognised
// text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/jobs/jobs.h"
#include "core/compare/folder.h"

namespace tw::app {

inline constexpr std::string_view kFolderCompareRemoteText = "遠端位置尚不支援資料夾比較";
inline constexpr std::string_view kFolderCompareNotFoldersText = "兩邊都必須是本機資料夾";
// `ed_diff_binary` of a path that is no regular file; "{}" is the path.
inline constexpr std::string_view kCompareNotRegularText = "{} 不是一般檔案,只能比較一般檔案";

// The job's data of a finished (or cancelled) compare: {left, right, byContent, complete,
// cancelled, issues, identical, counts, items}; items are the rows that are not the same.
json folder_compare_data(const std::string& left, const std::string& right, bool by_content,
                         const compare::FolderCompareResult& result);

// The body of the folder compare job over two local paths.
Result<json> folder_compare_work(JobContext& ctx, const std::string& left, const std::string& right,
                                 bool by_content, std::vector<std::string> exclude);

// The compare window is the editor program, looked for beside the running program only.
inline constexpr std::string_view kCompareEditorMissingText = "找不到 twedit(比較檔案要用它)";

// The compare window's command line after the program: "--compare", the two normalised paths
// and "--theme=<theme>" when the theme is one of dark, light, moranti, nc and silver (any other
// value is left out). A path on a server is refused with the remote-location text, the left one
// first.
Result<std::vector<std::string>> compare_window_args(std::string_view left, std::string_view right,
                                                     std::optional<std::string_view> theme);

// Starts the editor program of `program_folder` as a compare window and does not wait for it
// (the process watcher reaps it when it ends).
Result<void> launch_compare_window(std::string_view left, std::string_view right,
                                   std::optional<std::string_view> theme,
                                   const std::string& program_folder);

std::vector<CommandRow> compare_command_rows();

}  // namespace tw::app
