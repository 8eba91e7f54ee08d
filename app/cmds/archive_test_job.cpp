#include "app/cmds/archive_test_job.h"

#include "app/cmds/archive_job_hooks.h"
#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "base/record.h"
#include "base/utf8.h"
#include "contract/archive_test_job.h"
#include "core/archive/options.h"
#include "core/fs/location.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// One member the test could not read.
struct ArchiveTestBadData {
  std::string name;
  std::string error;
};
inline auto record_fields(const ArchiveTestBadData*) {
  return record<ArchiveTestBadData>("ArchiveTestBadData", field("name", &ArchiveTestBadData::name),
                                    field("error", &ArchiveTestBadData::error));
}

// The job's data: the report with its texts made valid UTF-8.
struct ArchiveTestData {
  std::string archive;
  std::uint64_t ok = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<ArchiveTestBadData> bad;
  std::optional<std::string> fatal;
  bool cancelled = false;
};
inline auto record_fields(const ArchiveTestData*) {
  return record<ArchiveTestData>(
      "ArchiveTestData", field("archive", &ArchiveTestData::archive),
      field("ok", &ArchiveTestData::ok), field("files", &ArchiveTestData::files),
      field("bytes", &ArchiveTestData::bytes), field("bad", &ArchiveTestData::bad),
      field("fatal", &ArchiveTestData::fatal), field("cancelled", &ArchiveTestData::cancelled));
}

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

Result<archive::ArchiveTestReport> test_archive(JobContext& ctx, const JobEnv& env,
                                                const std::string& archive) {
  const archive::ArchiveOptions options = archive::archive_session_options(archive);
  // The archive's file, as the target was taken from the place the page named.
  const fs::Place file = fs::Place::parse(archive);
  if (!file.on_server())
    return archive::archive_extract_test(archive, options, archive_job_hooks(ctx));
  // An archive held on a server is read through the server's backend, where the seam finds it.
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  const fs::ResolvedPath at = TW_TRY(fs::resolve(file, op));
  return archive::archive_extract_test(fs::ArchiveSource{at.backend, at.path, archive}, options,
                                       archive_job_hooks(ctx));
}

Result<json> archive_test_body(JobContext& ctx, const JobEnv& env, const std::string& archive) {
  const auto report = TW_TRY(test_archive(ctx, env, archive));
  if (!report.cancelled)
    if (auto text = password_failure(report)) return fail(std::move(*text));
  return archive_test_report_json(report);
}

Result<JobWork> run_archive_test(Call& call, const cmd::RunArchiveTest::Args& args) {
  // A typed path: read without its outer white space.
  const fs::Place& path = args.path.place;
  return archive_test_work(archive_test_target(path), TW_TRY(job_env(call)));
}

}  // namespace

json archive_test_report_json(const archive::ArchiveTestReport& report) {
  ArchiveTestData data{utf8_lossy(report.archive), report.ok, report.files, report.bytes, {},
                       std::nullopt, report.cancelled};
  for (const auto& b : report.bad)
    data.bad.push_back(ArchiveTestBadData{utf8_lossy(b.name), utf8_lossy(b.error)});
  if (report.fatal) data.fatal = utf8_lossy(*report.fatal);
  return record_json<json>(data);
}

std::string archive_test_target(const fs::Place& path) {
  // A place inside an archive tests the whole archive: the file that holds it.
  return path.archive_file();
}

JobWork archive_test_work(std::string archive, JobEnv env) {
  return JobWork([archive = std::move(archive), env = std::move(env)](JobContext& ctx) {
    return archive_test_body(ctx, env, archive);
  });
}

std::vector<CommandRow> archive_test_command_rows() {
  return {typed_job_row<cmd::RunArchiveTest>("archive-test", run_archive_test)};
}

}  // namespace tw::app
