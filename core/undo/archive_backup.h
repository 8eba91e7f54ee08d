#pragma once
// The backups that archive changes leave in the data folder's "archive-backups": pruning the
// folder after each recorded change, and putting an archive back from its backup when the user
// undoes the change.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/journal/record.h"

namespace tw::undo {

inline constexpr std::string_view kArchiveBackupsFolder = "archive-backups";
// The backups that the newest journal references keep however old they are.
inline constexpr std::size_t kKeptArchiveBackups = 20;
// A backup that no record refers to yet survives this long after its write.
inline constexpr unsigned __int128 kArchiveBackupGraceNs = 3'600'000'000'000;

// The archive-backups folder of a data folder.
std::string archive_backups_dir(std::string_view data_dir);

// Deletes every plain file of `folder` that is neither among the last `keep` of `referenced`
// (backup paths in record order, oldest first) nor named with a time (the decimal number before
// its first '-', nanoseconds since 1970) less than one hour ago. Folders and links stay; every
// failure only skips an entry. Answers the number of files deleted.
std::size_t prune_archive_backups(std::string_view folder,
                                  std::span<const std::string> referenced, std::size_t keep);

// The backup paths an action refers to: an archive rewrite's backup, a batch's steps in order.
void collect_archive_backups(const journal::Action& action, std::vector<std::string>& out);

// Prunes the archive-backups folder of `data_dir`, keeping the backups of the newest 20
// references of its journal, which is read under the journal lock; the files are deleted after
// the lock is released. A journal that cannot be read leaves the folder as it is.
void prune_journal_archive_backups(std::string_view data_dir);

// The undo of an archive rewrite: puts the backup back in the archive's place when the archive
// is still the one the rewrite left (`after`) or is gone. The message for the user, or the
// failure text for the user; a failure leaves the archive as it was.
Result<std::string> restore_archive_backup(std::string_view archive, std::string_view backup,
                                           const journal::Version& after);

}  // namespace tw::undo
