#pragma once
// The archive test as a job: `run_archive_test` {path} reads every member of one archive without
// changing it and ends with the test's report as its data.

#include <string>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"
#include "app/jobs/jobs.h"
#include "core/archive/archive_check.h"

namespace tw::app {

// {archive, ok, files, bytes, bad: [{name, error}], fatal, cancelled}: the job's data.
json archive_test_report_json(const archive::ArchiveTestReport& report);

// The archive file a test of `path` reads: the trimmed and normalised path, or, for a place inside
// an archive, the archive file before its first '>'.
std::string archive_test_target(const fs::Place& path);

// The work of a test of the archive file `archive`, on this machine or held on a server (read
// through the backend the seam resolves under `env`).
JobWork archive_test_work(std::string archive, JobEnv env);

// run_archive_test (job "archive-test").
std::vector<CommandRow> archive_test_command_rows();

}  // namespace tw::app
