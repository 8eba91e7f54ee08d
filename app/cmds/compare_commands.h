#pragma once
// The compare commands: `run_folder_compare` starts the folder compare job (kind "compare"),
// `ed_diff_text` and `ed_diff_binary` compare two local files line by line or byte by byte for
// the compare view (regular files only; the byte compare stops on `ed_diff_cancel` and when the
// window that asked is gone), and `ocr_text_diff` marks what a correction changed in a recognised
// text.

#include <string>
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

std::vector<CommandRow> compare_command_rows();

}  // namespace tw::app
