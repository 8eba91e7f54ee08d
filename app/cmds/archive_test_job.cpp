#include "app/cmds/archive_test_job.h"

#include "app/cmds/archive_job_hooks.h"
#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "base/utf8.h"
#include "core/archive/options.h"
#include "core/fs/location.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

bool asks_for_password(std::string_view text) {
  return text.starts_with("需要密碼:") || text.starts_with("密碼錯誤:");
}

// A report that could not read the archive for want of the right password: that text, so the
// job fails with it and the page asks for the password and runs the test again.
std::optional<std::string> password_failure(const archive::ArchiveTestReport& report) {
  if (report.fatal) {
    // The reason of a stop in the middle (a 7z block that cannot be decoded) follows its prefix.
    std::string_view reason = *report.fatal;
    const std::string prefix = std::string(archive::kStoppedHereText) + ":";
    if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
    if (asks_for_password(reason)) return std::string(reason);
  }
  for (const auto& bad : report.bad)
    if (asks_for_password(bad.error)) return bad.error;
  return std::nullopt;
}

Result<json> archive_test_body(JobContext& ctx, const std::string& archive) {
  const auto report = TW_TRY(archive::archive_extract_test(
      archive, archive::archive_session_options(archive), archive_job_hooks(ctx)));
  if (!report.cancelled)
    if (auto text = password_failure(report)) return fail(std::move(*text));
  return archive_test_report_json(report);
}

Result<JobWork> run_archive_test(Call& call) {
  // A typed path: read without its outer white space.
  const fs::Place path = TW_TRY(call.args().get<TypedPlace>("path")).place;
  if (path.on_server()) return failing_work(std::string(kRemoteRefusalText), false);
  return archive_test_work(archive_test_target(path));
}

}  // namespace

json archive_test_report_json(const archive::ArchiveTestReport& report) {
  json out = json::object();
  out["archive"] = utf8_lossy(report.archive);
  out["ok"] = report.ok;
  out["files"] = report.files;
  out["bytes"] = report.bytes;
  json bad = json::array();
  for (const auto& b : report.bad) {
    json entry;
    entry["name"] = utf8_lossy(b.name);
    entry["error"] = utf8_lossy(b.error);
    bad.push_back(std::move(entry));
  }
  out["bad"] = std::move(bad);
  out["fatal"] = report.fatal ? json(utf8_lossy(*report.fatal)) : json(nullptr);
  out["cancelled"] = report.cancelled;
  return out;
}

std::string archive_test_target(const fs::Place& path) {
  // A place inside an archive tests the whole archive: the file that holds it.
  return path.archive_file();
}

JobWork archive_test_work(std::string archive) {
  return JobWork(
      [archive = std::move(archive)](JobContext& ctx) { return archive_test_body(ctx, archive); });
}

std::vector<CommandRow> archive_test_command_rows() {
  return {job_row("run_archive_test", "archive-test", run_archive_test)};
}

}  // namespace tw::app
