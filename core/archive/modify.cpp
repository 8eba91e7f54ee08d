#include "core/archive/modify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/archive/options.h"
#include "core/archive/rewrite.h"
#include "core/archive/sevenz.h"
#include "core/archive/zip_dir.h"
#include "core/fs/local_backend.h"
#include "core/kinds/gate.h"
#include "core/kinds/kinds.h"
#include "platform/open_file.h"
#include "platform/this_process.h"

namespace tw::archive {

namespace {

// The open check an archive passes before it is written: the open gate for the kinds archive,
// Office document and EPUB (zip-based documents are changed as archives).
Result<void> check_open_format(std::string_view path) {
  using kinds::ContentKind;
  TW_TRY(kinds::check_open_format(path,
                                  {ContentKind::Archive, ContentKind::Office, ContentKind::Epub}));
  return {};
}

std::string not_found_text() { return platform::os_error(ENOENT).message; }

}  // namespace

Result<WriteKind> check_archive_writable(std::string_view archive) {
  const ArchiveKind kind = archive_kind_by_name(archive);
  if (kind == ArchiveKind::Rar) return fail(std::string(kRarReadOnlyText));
  if (kind == ArchiveKind::Gz) return fail(std::string(kGzReadOnlyText));
  // A link is refused as well: the swap would put a file in the place of the link and leave
  // what it points to unchanged.
  const auto lst = platform::stat_path(archive, false);
  if (!lst || lst->is_symlink() || !lst->is_regular())
    return fail(fmt::format(fmt::runtime(kArchiveMissingText), archive));
  if (archive.size() > 7 && ascii_lowered(archive.substr(archive.size() - 7)) == ".7z.001")
    return fail(std::string(kSplit7zReadOnlyText));
  TW_TRY(check_open_format(archive));
  const std::string path(archive);
  const fs::ArchiveSource source{fs::make_local_backend(), path, path};
  const CancelToken never;
  switch (kind) {
    case ArchiveKind::Zip: {
      const auto dir = TW_TRY(zip_directory_cached(source, archive_options_key(archive), never));
      if (std::any_of(dir->members.begin(), dir->members.end(),
                      [](const ZipMember& m) { return m.encrypted; }))
        return fail(std::string(kProtectedItemsText));
      return WriteKind::Zip;
    }
    case ArchiveKind::SevenZip: {
      auto reader = make_sevenz_reader(source, ArchiveOptions{});
      auto entries = reader->entries(never);
      if (!entries) {
        // The reader's errors are already its user texts.
        const std::string& text = entries.error().message;
        if (text.starts_with("需要密碼:") || text.starts_with("密碼錯誤:"))
          return fail(std::string(kProtectedItemsText));
        return fail(text);
      }
      if (std::any_of(entries->begin(), entries->end(),
                      [](const ArchiveEntry& e) { return e.encrypted; }))
        return fail(std::string(kProtectedItemsText));
      return WriteKind::SevenZip;
    }
    case ArchiveKind::Tar:
      return WriteKind::Tar;
    case ArchiveKind::TarGz:
      return WriteKind::TarGz;
    default:
      return fail(fmt::format(fmt::runtime(kArchiveMissingText), archive));
  }
}

std::string temp_sibling_path(std::string_view path, std::string_view tag) {
  const std::string name =
      fmt::format(".tw-{}-{}-{}-{}", tag, platform::process_id(), unix_time_ns(), last_name(path));
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto cut = trimmed.rfind('/');
  if (cut == std::string_view::npos) return name;
  return fmt::format("{}/{}", trimmed.substr(0, cut), name);
}

void forget_archive_caches(std::string_view archive) {
  const std::string key = archive_options_key(archive);
  forget_zip_directory(key);
  forget_tar_listing(key);
}

Result<std::vector<std::string>> archive_copy_conflicts(std::string_view archive,
                                                        std::span<const std::string> sources,
                                                        std::string_view dest,
                                                        const CancelToken& cancel) {
  // Asked before the copy is confirmed: an archive the change could not write is refused here,
  // with the change's own text, rather than after the user said yes.
  TW_TRY(check_archive_writable(archive));
  const ArchiveNameIndex index = TW_TRY(archive_name_index(archive, cancel));
  const std::string folder = normalize_inner_path(dest);
  std::vector<std::string> out;
  for (const auto& source : sources) {
    std::string_view trimmed = source;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::string_view name = last_name(trimmed);
    if (name.empty() || name == "/") continue;
    const std::string target =
        folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
    if (index.contains(member_key(target))) out.emplace_back(name);
  }
  return out;
}

Result<ArchiveEditReport> archive_modify(std::string_view archive,
                                         const ArchiveChangeRequest& request,
                                         std::string_view backup_dir, const WriteHooks& hooks,
                                         AskDelegate* asker) {
  const WriteKind kind = TW_TRY(check_archive_writable(archive));
  auto stamp = journal::file_version_of_path(archive);
  if (!stamp) return fail(fmt::format(fmt::runtime(kArchiveUnreadableText), stamp.error().message));
  if (!*stamp) return fail(fmt::format(fmt::runtime(kArchiveUnreadableText), not_found_text()));
  ArchiveChangePlan plan = TW_TRY(plan_archive_changes(archive, request, asker, hooks.cancel));
  if (plan.writes_nothing()) return plan.report;

  // The work ahead: the members that stay and the additions.
  const ArchiveOptions options = archive_session_options(archive);
  const auto members = TW_TRY(list_local_archive(archive, options, hooks.cancel));
  WriteMeter meter(hooks);
  WriteProgress& progress = meter.progress();
  for (const auto& e : members) {
    const std::string name = normalize_inner_path(e.name);
    if (name.empty() || !plan.keep(name)) continue;
    progress.files_total += 1;
    progress.bytes_total += e.size;
  }
  for (const auto& a : plan.additions) {
    progress.files_total += 1;
    progress.bytes_total += a.size;
  }
  meter.report();

  // The archive's folder is opened once; the new file, the backup link and the swap go through
  // it.
  const auto folder_path = TW_TRY(platform::resolve_path(platform::parent_of(archive), true));
  auto folder = std::make_shared<const platform::File>(
      TW_TRY(platform::open_folder_without_links(folder_path)));
  RewriteInput in;
  in.kind = kind;
  in.archive = std::string(archive);
  in.temp = temp_sibling_path(archive, "new");
  in.folder = folder;
  in.plan = &plan;
  in.options = options;
  in.backup_dir = std::string(backup_dir);
  in.stamp = **stamp;

  // A rewrite killed half way leaves its temporary file behind; the record in the data folder
  // lets the next start remove it.
  NewArchiveRecord record(
      fmt::format("{}/{}", folder_path == "/" ? "" : folder_path, last_name(in.temp)));
  auto done = archive_rewrite(in, meter);
  if (!done) {
    (void)platform::remove_file_at(*folder, last_name(in.temp));
    forget_archive_caches(in.temp);
    return fail(std::move(done.error()));
  }
  ArchiveEditReport report = std::move(plan.report);
  report.backup = std::move(done->backup);
  report.entries = done->entries;
  report.version = done->version;
  report.changed = true;
  return report;
}

}  // namespace tw::archive
