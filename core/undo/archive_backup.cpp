/*
 * Prunes the archive-backups folder and undoes an archive change by putting its backup back.
 * Pruning first collects the journal's backup paths in record order under the journal lock, then,
 * with the lock released, lists the folder and deletes the files that neither a recent reference
 * nor their age protects. Restoring checks the backup and the archive's version before it changes
 * anything, since a successful restore uses the backup up.
 */
#include "core/undo/archive_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/paths.h"
#include "core/archive/modify.h"
#include "core/journal/journal.h"
#include "core/undo/file_copies.h"
#include "core/undo/texts.h"
#include "platform/fs.h"

namespace tw::undo {

namespace {

template <class... Args>
std::string text(std::string_view pattern, const Args&... args) {
  return fmt::format(fmt::runtime(pattern), args...);
}

// The time a backup's name starts with: an optional '+', then decimal digits only, below 2^128.
std::optional<unsigned __int128> leading_time(std::string_view name) {
  std::string_view digits = name.substr(0, name.find('-'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~(unsigned __int128)0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = unsigned(c - '0');
    // Checks for overflow before multiplying, because unsigned arithmetic would wrap silently:
    // forty nines exceed 2^128 and give no time instead of a wrapped one.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::string archive_backups_dir(std::string_view data_dir) {
  return join_path(data_dir, kArchiveBackupsFolder);
}

std::size_t prune_archive_backups(std::string_view folder,
                                  std::span<const std::string> referenced, std::size_t keep) {
  auto real = platform::resolve_path(folder, true);
  if (!real) return 0;
  auto dir = platform::open_folder_without_links(*real);
  if (!dir) return 0;
  auto stream = platform::DirStream::open_at(*dir);
  if (!stream) return 0;
  // The newest references are at the tail: 25 of them with a keep of 20 skip the first 5. The min
  // stops the subtraction from wrapping when there are fewer than keep.
  const auto kept = referenced.subspan(referenced.size() - std::min(referenced.size(), keep));
  const unsigned __int128 now = unix_time_ns();

  std::vector<std::string> doomed;
  while (auto next = stream->next()) {
    if (!*next) continue;
    const platform::DirEntry& e = **next;
    // Links and folders are never backups this program made.
    if (!e.stat || e.is_dir || e.stat->is_symlink() || e.stat->is_dir()) continue;
    const std::string path = join_path(folder, e.name);
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const std::string& k) { return same_path(k, path); }))
      continue;
    // A name without a readable time gets no grace period and goes at once when unreferenced.
    if (auto made = leading_time(e.name)) {
      // A time ahead of the clock counts as age 0; the unsigned subtraction would otherwise wrap
      // to a huge age and doom a fresh backup.
      const unsigned __int128 age = *made > now ? 0 : now - *made;
      if (age < kArchiveBackupGraceNs) continue;
    }
    doomed.push_back(e.name);
  }
  std::size_t deleted = 0;
  // Another program pruning the same folder may have been faster: that is no failure.
  for (const auto& name : doomed)
    if (platform::remove_file_at(*dir, name)) ++deleted;
  return deleted;
}

void collect_archive_backups(const journal::Action& action, std::vector<std::string>& out) {
  if (const auto* a = std::get_if<journal::act::ArchiveRewrite>(&action.kind)) {
    out.push_back(a->backup);
  } else if (const auto* b = std::get_if<journal::act::Batch>(&action.kind)) {
    // Walking the steps in order keeps the list oldest first, which pruning relies on when it
    // keeps the tail.
    for (const auto& step : b->steps) collect_archive_backups(step, out);
  }
}

void prune_journal_archive_backups(std::string_view data_dir) {
  std::vector<std::string> referenced;
  {
    // Without the lock or a readable journal the pruning must stop: an empty list would leave
    // backups older than an hour unprotected.
    auto lock = journal::journal_lock(data_dir);
    if (!lock) return;
    auto journal = journal::journal_read(journal::journal_path(data_dir));
    if (!journal) return;
    for (const auto& record : journal->records) collect_archive_backups(record.action, referenced);
  }
  (void)prune_archive_backups(archive_backups_dir(data_dir), referenced, kKeptArchiveBackups);
}

Result<std::string> restore_archive_backup(std::string_view archive, std::string_view backup,
                                           const journal::Version& after) {
  auto held = platform::stat_path(backup, false);
  if (!held || held->is_symlink() || held->is_dir())
    return fail(std::string(kArchiveBackupGoneText));

  auto now = journal::file_version_of_path(archive);
  if (!now) return fail(text(kCannotReadArchiveText, now.error().message));
  // An archive deleted meanwhile is made again from its backup.
  if (*now && **now != after) return fail(text(kArchiveChangedSinceText, archive));

  if (!platform::rename_replace(backup, archive)) {
    // Another file system (or a move refused for another reason): copy beside the archive,
    // then replace it in one move.
    const std::string temp = archive::temp_sibling_path(archive, "undo");
    // A failed copy removes what it made itself, and nothing that was there before.
    if (auto copied = copy_file_to_new(backup, temp); !copied)
      return fail(text(kCannotRestoreArchiveText, copied.error().message));
    // The temporary file lies beside the archive, so this rename needs no second copy. Until it
    // succeeds the backup still exists, and the undo can be tried again.
    if (auto moved = platform::rename_replace(temp, archive); !moved) {
      (void)platform::remove_file(temp);
      return fail(text(kArchiveRestoreInUseText, moved.error().message));
    }
    (void)platform::remove_file(backup);
  }
  // Both ways of restoring end here, because the path now holds other content than before.
  archive::forget_archive_caches(archive);
  return std::string(kArchiveRestoredText);
}

}  // namespace tw::undo
