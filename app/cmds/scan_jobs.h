#pragma once
// The disk scan jobs of the panels: `run_tree_scan` reads a local folder into the structure
// tree with its findings (job kind "tree"), `run_space_scan` looks for regenerable project output
// and big items (kind "space"), and `run_usage` measures the entries of a folder for the usage
// map (kind "usage"), on this machine or on an SFTP server. Each answers the job id at once; a
// location its scan does not serve becomes a job that ends at once with the refusal text.

#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "base/cancel.h"
#include "base/json.h"
#include "core/fs/backend.h"

namespace tw::app {

inline constexpr std::string_view kTreeRefusalText = "結構樹只支援本機資料夾";
inline constexpr std::string_view kSpaceRefusalText = "空間顧問只支援本機資料夾";
inline constexpr std::string_view kSftpOnlyText = "此遠端功能只支援 SFTP";

// The data of a remote usage: {path (the canonical location), report}; fails when the location
// is no SFTP folder or cannot be opened.
Result<json> remote_usage_data(const fs::Place& path,
                               const std::optional<std::vector<std::string>>& selected,
                               fs::OpContext& op);

std::vector<CommandRow> scan_job_command_rows();

}  // namespace tw::app
