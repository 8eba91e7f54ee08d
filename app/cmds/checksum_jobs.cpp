/*
 * Serves each checksum command in two steps: a check that looks at the request during the call,
 * and a closure that does the hashing later as a job. A request the check turns down becomes a job
 * that fails with the refusal text, while arguments that pass are copied into the closure in
 * normalized form, so the job needs nothing of the call once the check has returned. Each closure
 * hands its progress and its cancel token to the checksum library, and the structs at the top give
 * the result its JSON form.
 */
#include "app/cmds/checksum_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "app/cmds/job_guards.h"
#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "base/record.h"
#include "contract/checksum_jobs.h"
#include "contract/jobs.h"
#include "core/checksum/checksum.h"
#include "core/fs/local_backend.h"
#include "core/journal/journal.h"
#include "core/transfer/conflict.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// A created checksum file's data: the name it was written under and the report.
struct ChecksumCreated {
  // The name the job settled on, which differs from the requested one when that was taken.
  std::string dest;
  checksum::CreateReport report;
};
// The unnamed pointer only picks the overload by type. The quoted names are the JSON keys the page
// reads, so a renamed member must keep its key.
inline auto record_fields(const ChecksumCreated*) {
  return record<ChecksumCreated>("ChecksumCreated", field("dest", &ChecksumCreated::dest),
                                 field("report", &ChecksumCreated::report));
}

// A verified checksum file's data.
struct ChecksumVerified {
  std::string path;
  checksum::VerifyReport report;
};
inline auto record_fields(const ChecksumVerified*) {
  return record<ChecksumVerified>("ChecksumVerified", field("path", &ChecksumVerified::path),
                                  field("report", &ChecksumVerified::report));
}

// Every digest of one file, in lower-case hex.
struct FileDigests {
  std::string crc32;
  std::string md5;
  std::string sha1;
  std::string sha256;
  std::string blake3;
};
inline auto record_fields(const FileDigests*) {
  return record<FileDigests>("FileDigests", field("crc32", &FileDigests::crc32),
                             field("md5", &FileDigests::md5), field("sha1", &FileDigests::sha1),
                             field("sha256", &FileDigests::sha256),
                             field("blake3", &FileDigests::blake3));
}

// The returned sink refers to ctx and must not outlive the job; both callers use it for one
// checksum call inside the job.
checksum::ProgressSink progress_to(JobContext& ctx) {
  return [&ctx](const checksum::HashProgress& p) {
    JobProgress record;
    record.files_done = p.files_done;
    record.files_total = p.files_total;
    record.bytes_done = p.bytes_done;
    record.bytes_total = p.bytes_total;
    record.current = p.current;
    ctx.report(record);
  };
}

Result<json> create_work(JobContext& ctx, const JobEnv& env,
                         const std::vector<std::string>& sources, const std::string& dest,
                         checksum::Algo algo) {
  // A name that is taken gets " (n)" before its extension: an existing file is never replaced.
  auto local = fs::make_local_backend();
  // The name is settled first because the collector, the writer, the journal and the result all
  // have to use the same one.
  const std::string chosen =
      transfer::create_unique_named(*local, dest, ctx.token()).value_or(dest);
  // The collector is given the output's name so that a new file inside a source folder is not
  // listed in itself. An older checksum file there is hashed like any other.
  const auto files = checksum::collect_checksum_inputs(sources, chosen);
  const auto report =
      TW_TRY(checksum::write_checksum_file(files, algo, chosen, progress_to(ctx), ctx.token()));
  // A cancelled run still ends with a result, its report marked cancelled, but gets no undo
  // record. A failed write has already returned above.
  if (!report.cancelled) {
    // A journal that cannot be written changes nothing in the job's result.
    (void)journal::journal_append(env.data_dir, fmt::format("建立校驗檔 {}", label_name(chosen)),
                                  journal::Action{journal::act::Copy{{chosen}}}, env.log.get());
  }
  return record_json<json>(ChecksumCreated{chosen, report});
}

// The order of the checks decides which text a doubly wrong request gets: algorithm "x" with an
// sftp destination is answered with the remote refusal. An empty source list passes here and fails
// in the job.
Result<JobWork> checksum_create_check(Call& call, const cmd::RunChecksumCreate::Args& args) {
  const auto& sources = args.sources;
  const auto& algo_text = args.algo;
  const auto& dest = args.dest;
  JobEnv env = TW_TRY(job_env(call));
  for (const auto& source : sources)
    if (source.on_server_or_in_archive())
      return failing_work(std::string(kRemoteRefusalText), false);
  if (dest.on_server_or_in_archive()) return failing_work(std::string(kRemoteRefusalText), false);
  // Only the destination is held against the settings folders, since the sources are merely read.
  if (auto refusal = refuse_settings_item(dest)) return failing_work(std::string(*refusal), false);
  const auto algo = checksum::algo_by_name(algo_text);
  if (!algo) return failing_work(std::string(kUnknownAlgoText), false);
  return JobWork(
      [env = std::move(env), normalized = fs::normal_texts(sources), dest = dest.normal,
       algo = *algo](JobContext& ctx) { return create_work(ctx, env, normalized, dest, algo); });
}

Result<JobWork> checksum_verify_check(Call& call, const cmd::RunChecksumVerify::Args& args) {
  const auto& place = args.path;
  // Called for its error alone; the environment is not used by this job.
  TW_TRY(job_env(call));
  if (place.on_server_or_in_archive()) return failing_work(std::string(kRemoteRefusalText), false);
  return JobWork([path = place.normal](JobContext& ctx) -> Result<json> {
    const auto report = TW_TRY(checksum::verify_checksum_file(
        path, progress_to(ctx), ctx.token(), [&ctx](const checksum::VerifyItem& item) {
          // The item is not kept after it is streamed, so memory here does not grow with the
          // length of the list.
          ctx.stream(kChecksumItemsEvent, record_json<json>(item));
        }));
    return record_json<json>(ChecksumVerified{path, report});
  });
}

Result<JobWork> hash_check(Call& call, const cmd::RunHash::Args& args) {
  const auto& place = args.path;
  TW_TRY(job_env(call));
  // Only a server is refused: a path inside an archive fails when the file is opened.
  if (place.on_server()) return failing_work(std::string(kRemoteRefusalText), false);
  return JobWork([path = place.normal](JobContext& ctx) -> Result<json> {
    auto all = checksum::hash_file_all(
        path,
        [&ctx](const checksum::HashProgress& p) {
          // There is one file, so the total is fixed at 1 and only the bytes move.
          JobProgress record;
          record.files_total = 1;
          record.bytes_done = p.bytes_done;
          record.bytes_total = p.bytes_total;
          record.current = p.current;
          ctx.report(record);
        },
        ctx.token());
    // Must come before the general error check: a cancelled hash has no digests to show and ends
    // with null data, not as a failure.
    if (!all && is_cancelled(all.error())) return json(nullptr);
    if (!all) return std::unexpected(all.error());
    return record_json<json>(
        FileDigests{all->crc32, all->md5, all->sha1, all->sha256, all->blake3});
  });
}

}  // namespace

std::vector<CommandRow> checksum_job_command_rows() {
  return {typed_job_row<cmd::RunChecksumCreate>("checksum-create", checksum_create_check),
          typed_job_row<cmd::RunChecksumVerify>("checksum", checksum_verify_check),
          typed_job_row<cmd::RunHash>("hash", hash_check)};
}

}  // namespace tw::app
