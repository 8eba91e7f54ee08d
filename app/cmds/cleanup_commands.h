#pragma once
// The commands of the cleaning advisers and the system report: `run_appdata_scan` (job kind
// "appdata") measures the largest folders programs keep in the user's application-data folders,
// `run_winjunk_scan` (job kind "winjunk") measures the entries of the cache catalogue, and
// `sys_report` answers a fresh snapshot of the machine. The scans only read; deleting what they
// found is the ordinary delete job the page starts.

#include <vector>

#include "app/dispatch/call.h"
#include "app/jobs/jobs.h"
#include "base/json.h"
#include "core/cleanup/env.h"

namespace tw::app {

// The job data of the two scans, with progress reported through the job.
json appdata_scan_data(JobContext& ctx, const cleanup::EnvLookup& env);
json winjunk_scan_data(JobContext& ctx, const cleanup::EnvLookup& env);

std::vector<CommandRow> cleanup_command_rows();

}  // namespace tw::app
