#include "core/archive/rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/archive/archive_check.h"
#include "core/archive/rewrite_7z.h"

namespace tw::archive {

namespace {

std::string not_found_text() { return platform::os_error(ENOENT).message; }

std::unexpected<Error> check_failed(std::string_view detail) {
  return fail(fmt::format(fmt::runtime(kCheckFailedPrefix), detail));
}

Result<void> write_new_archive(const RewriteInput& in, WriteMeter& meter, WrittenNames& written) {
  switch (in.kind) {
    case WriteKind::Zip:
      return rewrite_zip(in, meter, written);
    case WriteKind::Tar:
    case WriteKind::TarGz:
      return rewrite_tar(in, meter, written);
    case WriteKind::SevenZip:
      return rewrite_7z(in, meter, written);
  }
  // Not a kind the write check hands out.
  return fail(platform::os_error(EINVAL));
}

// Reads the new file back: its names must be exactly the written ones, and its data must pass
// the format's own checks (the added files of a zip, everything of the other formats).
Result<void> check_new_archive(const RewriteInput& in, WriteMeter& meter,
                               const WrittenNames& written) {
  const CancelToken& cancel = meter.hooks().cancel;
  if (cancel.cancelled()) return fail(cancelled_error());
  auto listed = list_local_archive(in.temp, in.options, cancel);
  if (!listed) {
    if (is_cancelled(listed.error())) return fail(cancelled_error());
    return check_failed(listed.error().message);
  }
  std::vector<std::string> have, want;
  for (const auto& e : *listed)
    if (auto name = normalize_inner_path(e.name); !name.empty()) have.push_back(std::move(name));
  for (const auto& name : written.names)
    if (auto n = normalize_inner_path(name); !n.empty()) want.push_back(std::move(n));
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  if (have != want)
    return check_failed(fmt::format(fmt::runtime(kCountMismatchText), have.size(), want.size()));

  if (in.kind == WriteKind::Zip) return check_zip_additions(in, written, cancel);
  // The test reports its own reading as the job's progress.
  WriteHooks hooks{meter.hooks().progress, cancel};
  ArchiveOptions options = in.options;
  if (in.kind == WriteKind::SevenZip) options.decoder_memory = kSevenZipChangeMemory;
  const auto report = TW_TRY(archive_extract_test(in.temp, options, hooks));
  if (report.cancelled) return fail(cancelled_error());
  if (report.fatal) return check_failed(*report.fatal);
  if (!report.bad.empty())
    return check_failed(fmt::format("{}: {}", report.bad.front().name, report.bad.front().error));
  return {};
}

// The backup's name: the time in nanoseconds, '-', the archive's file name.
std::string backup_name(std::string_view archive) {
  return fmt::format("{}-{}", unix_time_ns(), utf8_lossy(last_name(archive)));
}

struct Backup {
  platform::File dir;
  std::string name;
  std::string path;
  void remove() const { (void)platform::remove_file_at(dir, name); }
};

// Keeps the old archive in the backup folder: a hard link when the volume allows one (no data
// copied), else a copy checked for its size and for the archive being unchanged meanwhile.
Result<Backup> make_backup(const RewriteInput& in) {
  const std::string archive_name(last_name(in.archive));
  if (auto made = platform::create_dir_all(in.backup_dir); !made)
    return fail(fmt::format(fmt::runtime(kBackupDirText), made.error().message));
  auto dir_path = platform::resolve_path(in.backup_dir, true);
  if (!dir_path) return fail(fmt::format(fmt::runtime(kBackupDirText), dir_path.error().message));
  auto dir = platform::open_folder_without_links(*dir_path);
  if (!dir) return fail(fmt::format(fmt::runtime(kBackupDirText), dir.error().message));
  const std::string name = backup_name(in.archive);
  const std::string path = fmt::format("{}/{}", *dir_path == "/" ? "" : *dir_path, name);
  if (platform::link_at(*in.folder, archive_name, *dir, name))
    return Backup{std::move(*dir), name, path};

  auto copy_failed = [&](std::string detail) {
    (void)platform::remove_file_at(*dir, name);
    return fail(fmt::format(fmt::runtime(kBackupFailedText), detail));
  };
  auto from = platform::open_read_at(*in.folder, archive_name);
  if (!from) return copy_failed(from.error().message);
  auto to = platform::create_file_at(*dir, name, platform::kPrivateFileMode);
  if (!to) return fail(fmt::format(fmt::runtime(kBackupFailedText), to.error().message));
  auto copied = platform::copy_file_data(*from, *to);
  if (copied) {
    if (auto closed = to->close(); !closed) copied = fail(std::move(closed.error()));
  }
  if (!copied) return copy_failed(copied.error().message);
  const auto st = platform::stat_at(in.folder->fd(), archive_name);
  if (!st || st->size != *copied) return copy_failed(std::string(kBackupSizeText));
  if (auto same = check_archive_unchanged(in.archive, in.stamp); !same) {
    (void)platform::remove_file_at(*dir, name);
    return fail(std::move(same.error()));
  }
  return Backup{std::move(*dir), name, path};
}

}  // namespace

Result<platform::File> create_rewrite_temp(const RewriteInput& in) {
  return platform::create_file_at(*in.folder, last_name(in.temp), platform::kPrivateFileMode);
}

Result<void> check_archive_unchanged(std::string_view archive, const journal::Version& stamp) {
  auto now = journal::file_version_of_path(archive);
  if (!now) return fail(fmt::format(fmt::runtime(kStampUnreadableText), now.error().message));
  if (!*now) return fail(fmt::format(fmt::runtime(kStampUnreadableText), not_found_text()));
  if (**now != stamp) return fail(std::string(kChangedMeanwhileText));
  return {};
}

Result<RewriteResult> archive_rewrite(const RewriteInput& in, WriteMeter& meter) {
  const CancelToken& cancel = meter.hooks().cancel;
  WrittenNames written;
  // 1. The new archive, beside the old one.
  TW_TRY(write_new_archive(in, meter, written));
  meter.report();
  // 2. Read back before anything is changed.
  TW_TRY(check_new_archive(in, meter, written));
  // 3. The last moment a cancel is honoured: from here the rewrite runs to its end.
  if (cancel.cancelled()) return fail(cancelled_error());
  // 4-7. Nobody changed the archive meanwhile; the old archive is kept.
  TW_TRY(check_archive_unchanged(in.archive, in.stamp));
  const Backup backup = TW_TRY(make_backup(in));

  // 8. The swap. A read-only archive is not replaced (the folder's permission would allow the
  // rename, but the user may not change the archive itself); the new file takes the old one's
  // permissions first.
  const std::string archive_name(last_name(in.archive));
  const std::string temp_name(last_name(in.temp));
  auto swap_failed = [&](const Error& e) {
    backup.remove();
    return fail(fmt::format(fmt::runtime(kSwapFailedText), e.message));
  };
  const auto old_stat = platform::stat_at(in.folder->fd(), archive_name);
  if (!old_stat) return swap_failed(old_stat.error());
  if (!platform::may_write_at(*in.folder, archive_name))
    return swap_failed(platform::os_error(EACCES));
  if (auto r = platform::set_permissions_at(*in.folder, temp_name, old_stat->mode & 07777); !r)
    return swap_failed(r.error());
  if (auto r = platform::rename_replace_at(*in.folder, temp_name, *in.folder, archive_name); !r)
    return swap_failed(r.error());
  (void)platform::sync_parent_dir(in.archive);

  // 9-11. Listings read the new archive; its stamp is what an undo later compares with.
  forget_archive_caches(in.archive);
  auto after = journal::file_version_of_path(in.archive);
  if (!after) return fail(fmt::format(fmt::runtime(kNewStampText), after.error().message));
  if (!*after) return fail(fmt::format(fmt::runtime(kNewStampText), not_found_text()));
  return RewriteResult{backup.path, written.names.size(), **after};
}

}  // namespace tw::archive
