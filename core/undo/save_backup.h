#pragma once
// The old content of a file kept before a save replaces it: a ZIP archive beside the file, for
// the user to find and restore by hand, and a whole-file copy in the data folder's undo-copy
// folder that the undo journal puts back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/journal/record.h"

namespace tw::undo {

inline constexpr std::string_view kNoBackupText = "無法備份原檔，沒有存檔。";

// The name of the ZIP backup of the file `name` made at the local time `stamp`
// ("%Y%m%d-%H%M%S"), the `n`th of that second ("name.backup-stamp.zip", then "-2", "-3", ...).
std::string zip_backup_name(std::string_view name, std::string_view stamp, unsigned n);

// The name start of a backup archive still being written beside its file ("." first, so the
// folder's listing keeps it out of sight).
inline constexpr std::string_view kBackupScratchPrefix = ".tw-backup-";

// Packs the file at `path` (links followed) into a new ZIP archive beside it: one deflated
// member named by the file's name with the file's last-write time, the archive checked back
// against the file's SHA-256 before it is answered. It is written under a scratch name
// (kBackupScratchPrefix and six random letters or digits) and renamed to its own name only when
// whole; the name is taken without replacing anything, so two backups in one second get two
// archives. Scratch files that a backup killed mid-write left in the folder are removed first.
// The archive keeps the file's permission bits. The file itself is never changed. Failures
// begin with kNoBackupText; nothing is left behind.
Result<std::string> save_with_backup(std::string_view path);

// The data folder's folder of whole-file and byte-range copies that the undo journal puts back.
inline constexpr std::string_view kSaveBackupsFolder = "save-backups";

// Deletes the copies of the save-backups `folder` that are no longer worth keeping, youngest
// first by the time in their names (nanoseconds since 1970 before the first '-'): at most 50 of
// those younger than 7 days stay, each only while the journal names it (`referenced`), or it
// is younger than an hour, or it was undone ("-undone-") and is younger than a day. Files of no
// readable time go first. Folders stay; a failed deletion is skipped. Answers how many went.
std::size_t prune_save_backups(std::string_view folder, std::span<const std::string> referenced,
                               std::uint64_t now_ns);

// prune_save_backups of the data folder's save-backups, keeping what its journal (read under
// the journal lock) still names; a journal that cannot be read leaves the folder as it is.
void prune_journal_save_backups(std::string_view data_dir);

}  // namespace tw::undo
