#pragma once
// `run_photo_clean` (job kind "photo-clean"): copies of the selected photos, without their
// shooting information, written into a destination folder; the sources are never changed. The
// copies are recorded in the undo journal, so undo removes them again.

#include <string>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kMakeFolderFailedText = "無法建立資料夾:";

// The job's work over normalised local paths: {dest, count, errors ["name: reason"]}.
Result<json> photo_clean_data(JobContext& ctx, const JobEnv& env,
                              const std::vector<std::string>& sources, const std::string& dest);

std::vector<CommandRow> photo_clean_command_rows();

}  // namespace tw::app
