/*
 * Runs `run_zip` in two stages. `compress_check` judges the call's arguments and hands back either
 * a job that fails at once or a closure owning a normalised request; `compress_work` later runs
 * that closure with the job's context. The work picks a free name, writes the archive and journals
 * it. For a move it also checks the archive before deleting any source, and that order must stay,
 * because the check is what permits the delete.
 */
#include "app/cmds/compress.h"

#include <fmt/format.h>

#include <cctype>

#include "app/cmds/archive_job_hooks.h"
#include "app/cmds/job_guards.h"
#include "app/cmds/locations.h"
#include "app/cmds/result_keys.h"
#include "contract/compress.h"
#include "core/archive/reader.h"
#include "core/archive/sevenz_write.h"
#include "core/archive/tar_write.h"
#include "core/archive/zip_write.h"
#include "core/fs/local_backend.h"
#include "core/journal/journal.h"
#include "core/transfer/conflict.h"
#include "core/transfer/delete_engine.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The text is picked at run time, so it needs `fmt::runtime` in place of a compile-time format
// check. For "a (2).zip" without a move the label is "壓縮成 a (2).zip".
std::string archive_label(std::string_view archive, bool moved) {
  const std::string_view text = moved ? "壓縮成 {} 並刪除原檔" : "壓縮成 {}";
  return fmt::format(fmt::runtime(text), label_name(archive));
}

// Used alone for a plain compress and as the first step of a move's batch.
journal::Action created_action(const std::string& archive) {
  return journal::Action{journal::act::Copy{{archive}}};
}

// An empty password counts as none, so a tar request carrying "" passes the password rule.
bool has_password(const std::optional<std::string>& password) {
  return password && !password->empty();
}

}  // namespace

// The branches must mirror those of `create_archive_by_format`. An absent format equals none of
// the literals and falls through to zip, so "a.7z" without a format gives false.
bool archive_name_fits_format(std::string_view dest, const std::optional<std::string>& format) {
  using archive::ArchiveKind;
  const ArchiveKind kind = archive::archive_kind_by_name(dest);
  if (format == "gz") return kind == ArchiveKind::Gz || kind == ArchiveKind::TarGz;
  if (format == "tar.gz") return kind == ArchiveKind::TarGz;
  if (format == "tar") return kind == ArchiveKind::Tar;
  if (format == "7z") return kind == ArchiveKind::SevenZip;
  return kind == ArchiveKind::Zip;
}

Result<void> create_archive_by_format(const std::vector<std::string>& sources,
                                      std::string_view dest,
                                      const std::optional<std::string>& format,
                                      const archive::WriteHooks& hooks) {
  // Compared exactly: "ZIP" is no other format than zip.
  if (format == "gz") return archive::compress_tar_gz(sources, dest, archive::TarKind::Gz, hooks);
  if (format == "tar") return archive::compress_tar_gz(sources, dest, archive::TarKind::Tar, hooks);
  if (format == "tar.gz")
    return archive::compress_tar_gz(sources, dest, archive::TarKind::TarGz, hooks);
  // No password goes in here; `compress_work` calls the 7z and zip writers itself when there is
  // one.
  if (format == "7z") return archive::create_7z_archive(sources, dest, std::nullopt, hooks);
  return archive::create_zip_archive(sources, dest, std::nullopt, hooks);
}

namespace {

// A written archive's job data: its path (the extra keys of `AddedResultKeys` follow).
struct ArchiveWritten {
  std::string zip;
};
// The pointer argument only names the type. The key stays "zip" whatever format was written.
inline auto record_fields(const ArchiveWritten*) {
  return record<ArchiveWritten>("ArchiveWritten", field("zip", &ArchiveWritten::zip));
}

}  // namespace

Result<json> compress_work(JobContext& ctx, const JobEnv& env, const CompressRequest& request) {
  auto local = fs::make_local_backend();
  // A free name beside a taken one; a probe that fails keeps the name (the writer then refuses
  // a taken one).
  auto free = transfer::create_unique_named(*local, request.dest, ctx.token());
  // From here on use `archive`, not `request.dest`: with "a.zip" taken, it is "a (2).zip".
  const std::string archive = free ? *free : request.dest;
  const auto hooks = archive_job_hooks(ctx);

  if (has_password(request.password)) {
    // Tested before anything is written. An absent format passes as zip, but "ZIP" is refused here
    // although it writes a zip when there is no password.
    if (request.move_sources ||
        (request.format && *request.format != "zip" && *request.format != "7z"))
      return fail(std::string(kPasswordRuleText));
    // Only "7z", "zip" or no format can get this far, so the other branch is a zip.
    if (request.format == "7z")
      TW_TRY(archive::create_7z_archive(request.sources, archive, request.password, hooks));
    else
      TW_TRY(archive::create_zip_archive(request.sources, archive, request.password, hooks));
  } else {
    TW_TRY(create_archive_by_format(request.sources, archive, request.format, hooks));
  }

  json result = record_json<json>(ArchiveWritten{archive});
  const std::string label = archive_label(archive, false);
  // A plain compress ends here. The journal's answer is dropped, so it has no effect on the job's
  // result.
  if (!request.move_sources) {
    (void)journal::journal_append(env.data_dir, label, created_action(archive), env.log.get());
    return result;
  }

  // Must come before `delete_items`: a failed check returns while the sources are still in place.
  if (auto checked = archive::zip_job_check(archive, request.sources, hooks); !checked) {
    // The archive stays, and is journaled as created; the sources stay.
    (void)journal::journal_append(env.data_dir, label, created_action(archive), env.log.get());
    return fail(std::move(checked.error()));
  }
  transfer::DeleteOptions options;
  options.progress = job_progress_sink(ctx);
  // Items that could not be deleted do not fail the job; their errors travel in the result, which
  // is still a success.
  const auto report = transfer::delete_items(local, request.sources, false, std::move(options));
  AddedResultKeys added{.errors = report.errors};
  if (!report.too_long.empty())
    added.warnings = {fmt::format(fmt::runtime(kTooLongForTrashText), report.too_long.size())};
  // The undo record names what the report says was moved, not what was requested, so undo does not
  // look for items that stayed.
  std::vector<std::string> trashed;
  for (const auto& pair : report.pairs) trashed.push_back(pair.first);
  journal::Action action = created_action(archive);
  // With nothing trashed the record is the plain created action. Otherwise one batch holds both
  // steps, so a move of two sources leaves one record, not two.
  if (!trashed.empty())
    action = journal::Action{journal::act::Batch{
        {created_action(archive), journal::Action{journal::act::Trash{std::move(trashed)}}}}};
  added.journal_id = journal::journal_append(env.data_dir, archive_label(archive, true),
                                             std::move(action), env.log.get());
  record_into(result, added);
  return result;
}

namespace {

// Refusals come back as failing jobs, so the caller gets them as a job's result; only a failing
// `job_env` is returned as an error of the command itself.
Result<JobWork> compress_check(Call& call, const cmd::RunZip::Args& args) {
  const auto& sources = args.sources;
  const auto& dest = args.dest_zip;
  auto format = args.format;
  const bool move_sources = args.move_sources;
  auto password = args.password;
  auto env = TW_TRY(job_env(call));

  for (const auto& s : sources)
    if (s.on_server()) return failing_work(std::string(kRemoteRefusalText), false);
  if (dest.on_server()) return failing_work(std::string(kRemoteRefusalText), false);
  // A move also deletes its sources, so they are guarded along with the destination; a plain
  // compress only reads them.
  const auto refusal =
      move_sources ? guard_settings_folder_pair(sources, &dest) : refuse_settings_destination(dest);
  if (refusal) return failing_work(std::string(*refusal), false);
  // Items inside an archive, as the location seam reads the texts.
  for (const auto& s : sources)
    if (s.in_local_archive()) return failing_work(std::string(kArchiveMemberSourceText), false);
  if (dest.in_local_archive()) return failing_work(std::string(kArchiveMemberSourceText), false);
  // A name that says another kind of archive than the one written is never written.
  if (!archive_name_fits_format(dest.text, format)) {
    // The message names the format that would be written: "tar.gz" shows as "TAR.GZ", while an
    // unknown or absent one shows as "ZIP".
    const bool known = format == "gz" || format == "tar" || format == "tar.gz" || format == "7z";
    std::string name = known ? *format : "zip";
    // `toupper` is undefined for negative values, hence the cast to unsigned char.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return failing_work(fmt::format(fmt::runtime(kNameFormatMismatchText), name), false);
  }

  CompressRequest request;
  request.sources = fs::normal_texts(sources);
  request.dest = dest.normal;
  request.format = std::move(format);
  request.password = std::move(password);
  request.move_sources = move_sources;
  // The closure owns its data, since the locals here are gone by the time the job runs.
  return JobWork([env = std::move(env), request = std::move(request)](JobContext& ctx) {
    return compress_work(ctx, env, request);
  });
}

}  // namespace

std::vector<CommandRow> compress_command_rows() {
  return {typed_job_row<cmd::RunZip>("zip", compress_check)};
}

}  // namespace tw::app
