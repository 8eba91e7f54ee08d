#include "app/cmds/scan_jobs.h"

#include <chrono>
#include <mutex>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "base/utf8.h"
#include "contract/scan_jobs.h"
#include "core/fs/location.h"
#include "core/scan/primitives.h"
#include "core/scan/remote_usage.h"
#include "core/scan/space_scan.h"
#include "core/scan/tree_scan.h"
#include "core/scan/usage_scan.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpaceProgressGap = std::chrono::milliseconds(150);

// The scans read ordered records; the job's data is the same text as a plain document.
json plain(const ojson& value) { return json::parse(value.dump()); }

// A folder scan's job data: the folder as scanned and its report.
struct ScanData {
  std::string path;
  ojson report;
};

inline auto record_fields(const ScanData*) {
  return record<ScanData>("ScanData", field("path", &ScanData::path),
                          field("report", &ScanData::report));
}

json scan_data(std::string path, ojson report) {
  return plain(record_json(ScanData{std::move(path), std::move(report)}));
}

// The root must be a folder of this machine (a link to one is followed).
Result<void> require_local_folder(const std::string& path) {
  if (!path.starts_with('/')) return fail(not_local_folder_text(path));
  auto st = platform::stat_path(path, true);
  if (!st || !st->is_dir()) return fail(not_local_folder_text(path));
  return {};
}

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<json> tree_scan_data(const std::string& path, JobContext& ctx) {
  TW_TRY(require_local_folder(path));
  const auto slots = ctx.worker_slots(path);
  scan::TreeScanOptions options;
  options.workers = scan::scan_thread_count(path);
  options.slots = slots.get();
  options.max_children = 400;
  options.now_ms = now_ms();
  options.on_progress = [&ctx](std::uint64_t files, std::uint64_t bytes,
                               const std::string& current) {
    JobProgress p;
    p.files_done = files;
    p.bytes_done = bytes;
    p.current = current;
    p.scanning = true;
    ctx.report(p);
  };
  auto report = TW_TRY(scan::tree_scan_parallel(path, options, ctx.token()));
  return scan_data(path, scan::tree_report_json(report));
}

Result<json> space_scan_data(const std::string& path, JobContext& ctx) {
  TW_TRY(require_local_folder(path));
  const auto slots = ctx.worker_slots(path);
  std::mutex mu;
  Clock::time_point last = Clock::now();
  scan::SpaceScanOptions options;
  options.slots = slots.get();
  options.on_progress = [&](std::uint64_t visited, const std::string& current) {
    {
      std::lock_guard lock(mu);
      const auto now = Clock::now();
      if (now - last <= kSpaceProgressGap) return;
      last = now;
    }
    JobProgress p;
    p.files_done = visited;
    p.current = current;
    ctx.report(p);
  };
  return plain(scan::space_report_json(scan::space_scan(path, options, ctx.token())));
}

Result<JobWork> tree_scan_check(Call& call, const cmd::RunTreeScan::Args& args) {
  const auto& path = args.path.place;
  TW_TRY(job_env(call));
  if (path.on_server_or_in_archive()) return failing_work(std::string(kTreeRefusalText), false);
  return JobWork([local = path.normal](JobContext& ctx) -> Result<json> {
    return tree_scan_data(local, ctx);
  });
}

Result<JobWork> space_scan_check(Call& call, const cmd::RunSpaceScan::Args& args) {
  const auto& path = args.path.place;
  TW_TRY(job_env(call));
  if (path.on_server_or_in_archive()) return failing_work(std::string(kSpaceRefusalText), false);
  return JobWork([local = path.normal](JobContext& ctx) -> Result<json> {
    return space_scan_data(local, ctx);
  });
}

Result<JobWork> usage_check(Call& call, const cmd::RunUsage::Args& args) {
  // A typed path: a server's is read as it would be untrimmed, a local one without its outer
  // white space.
  const auto& path = args.path.place;
  auto selected = args.selected;
  const JobEnv env = TW_TRY(job_env(call));
  if (path.on_server()) {
    // The remote path goes on as sent, with the selection.
    return JobWork([path, selected = std::move(selected), env](JobContext& ctx) -> Result<json> {
      fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
      return remote_usage_data(path, selected, op);
    });
  }
  // The selection is the remote scan's alone: a local folder is measured whole. A path inside an
  // archive is not refused: the scan reports that it cannot list it.
  return JobWork([local = path.normal](JobContext& ctx) -> Result<json> {
    const auto slots = ctx.worker_slots(local);
    return scan_data(local,
                     scan::usage_report_json(scan::usage_scan(local, ctx.token(), slots.get())));
  });
}

}  // namespace

Result<json> remote_usage_data(const fs::Place& path,
                               const std::optional<std::vector<std::string>>& selected,
                               fs::OpContext& op) {
  const fs::Location& where = path.where;
  if (where.remote != vpath::RemoteKind::Sftp || where.archive_depth > 0)
    return fail(std::string(kSftpOnlyText));
  if (where.kind != fs::LocationKind::Remote) {
    return fail(where.server_error ? where.server_error->message : std::string(kSftpOnlyText));
  }
  auto at = fs::resolve(path, op);
  // A cancel before (or while) the server is opened ends the scan with nothing listed.
  if (!at && is_cancelled(at.error()))
    return scan_data(where.text, scan::usage_report_json(scan::UsageReport{.cancelled = true}));
  if (!at) return std::unexpected(std::move(at.error()));
  const scan::UsageReport report =
      scan::usage_scan_remote(*at->backend, at->path, where.text, selected, op.cancel);
  return scan_data(where.text, scan::usage_report_json(report));
}

std::vector<CommandRow> scan_job_command_rows() {
  return {typed_job_row<cmd::RunTreeScan>("tree", tree_scan_check),
          typed_job_row<cmd::RunSpaceScan>("space", space_scan_check),
          typed_job_row<cmd::RunUsage>("usage", usage_check)};
}

}  // namespace tw::app
