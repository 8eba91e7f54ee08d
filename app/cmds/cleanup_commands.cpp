/*
 * Starts the two scans as jobs and answers the system report directly in its call. The checks
 * refuse nothing; they only bind a scan function to the process's own environment, which is a
 * parameter so that a test can pass a made-up one. Each scan function lends the scanner the job's
 * cancel token, progress and worker slots, and turns the outcome into JSON.
 */
#include "app/cmds/cleanup_commands.h"

#include "contract/cleanup_commands.h"
#include "core/cleanup/catalogue.h"
#include "core/cleanup/scans.h"
#include "core/sysreport/sysreport.h"

namespace tw::app {

namespace {

// The lambda refers to ctx, so it can be used only while the job runs.
cleanup::SlotsFor job_slots(JobContext& ctx) {
  return [&ctx](std::string_view path) { return ctx.worker_slots(path); };
}

Result<JobWork> appdata_check(Call&, const cmd::RunAppdataScan::Args&) {
  return JobWork([](JobContext& ctx) -> Result<json> {
    return appdata_scan_data(ctx, cleanup::process_env);
  });
}

Result<JobWork> winjunk_check(Call&, const cmd::RunWinjunkScan::Args&) {
  return JobWork([](JobContext& ctx) -> Result<json> {
    return winjunk_scan_data(ctx, cleanup::process_env);
  });
}

Result<sysreport::SysReport> sys_report(Call&, const cmd::SysReport::Args&) {
  return sysreport::gather_sys_report();
}

}  // namespace

json appdata_scan_data(JobContext& ctx, const cleanup::EnvLookup& env) {
  const auto scan = cleanup::scan_appdata(
      env, cleanup::kAppDataMinBytes, cleanup::kAppDataLimit, ctx.token(),
      [&ctx](std::string_view area) {
        // This scan reports no counts, so the page gets just the name of the area.
        JobProgress p;
        p.current = area;
        ctx.report(p);
      },
      job_slots(ctx));
  return json(cleanup::appdata_scan_json(scan));
}

json winjunk_scan_data(JobContext& ctx, const cleanup::EnvLookup& env) {
  const auto catalogue = cleanup::known_cache_catalogue(env);
  cleanup::JunkScanOptions options;
  options.slots_for = job_slots(ctx);
  const auto scan = cleanup::scan_junk_catalogue(
      catalogue, ctx.token(),
      [&ctx](std::size_t done, std::size_t total, std::string_view label) {
        JobProgress p;
        p.files_done = done;
        p.files_total = total;
        p.current = label;
        ctx.report(p);
      },
      options);
  return json(cleanup::junk_scan_json(scan));
}

std::vector<CommandRow> cleanup_command_rows() {
  return {typed_job_row<cmd::RunAppdataScan>("appdata", appdata_check),
          typed_job_row<cmd::RunWinjunkScan>("winjunk", winjunk_check),
          typed_row<cmd::SysReport>(sys_report)};
}

}  // namespace tw::app
