#pragma once
// The undo journal: journal.json in the data folder, shared by every program of the suite, with
// journal.lock beside it. Every reader and writer holds the lock (`journal_lock`) around its
// whole read, or load-change-save; the file operations here take no lock themselves. Saves
// replace the file through a flushed temporary file and a rename, so a reader never sees half a
// journal. An unreadable journal is copied aside (journal.json.corrupt-<12 hex digits of the
// BLAKE3 digest of its bytes>) before it is started again empty, never overwritten unseen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/journal/record.h"
#include "platform/lock_file.h"

namespace tw::oplog {
class OperationLog;
}

namespace tw::journal {

inline constexpr std::size_t kMaxRecords = 200;
inline constexpr std::size_t kMaxUnread = 200;
inline constexpr std::string_view kUnreadableText = "復原紀錄無法讀取，已保留原檔並停止寫入。";
// No journal this program writes comes near this size; a larger file is damaged or no journal
// at all (a link to a device, a runaway file). It is never read to its end: it is unreadable,
// and `journal_load` moves it aside whole instead of copying it.
inline constexpr std::size_t kMaxJournalBytes = std::size_t{64} << 20;

struct Journal {
  std::vector<Record> records;  // the records that read, in file order
  std::vector<json> unread;     // record values that did not read, verbatim, at most 200
  std::uint64_t next_id = 0;    // the id given to the latest record
};

struct LoadedJournal {
  Journal journal;
  // Where an unreadable journal was copied before it was started again empty.
  std::optional<std::string> set_aside;
};

std::string journal_path(std::string_view data_dir);

// Creates the data folder when missing and waits without a time limit for journal.lock.
Result<platform::LockFile> journal_lock(std::string_view data_dir);

// The journal held in `text`; a text that is not a journal fails with kUnreadableText (kind
// invalid-data). Records that do not read are kept aside, never failing the whole.
Result<Journal> journal_from_text(std::string_view text);
// The compact file form: records sorted by id, the unread values after readable ones of the
// same id. A text that is not UTF-8 in a record fails (kind invalid-data).
Result<std::string> journal_text(const Journal& journal);

// Reads the journal at `path` without changing anything; a missing file is an empty journal.
Result<Journal> journal_read(std::string_view path);
// Reads the journal; an unreadable one is copied aside once per distinct content and an empty
// journal is returned with the copy's path. The file itself is left for the next save.
Result<LoadedJournal> journal_load(std::string_view path);
// Replaces the journal file with `journal` (a new file is made 0600).
Result<void> journal_save(const Journal& journal, std::string_view path);
// Removes and returns the first readable record with `id`.
std::optional<Record> journal_take(Journal& journal, std::uint64_t id);

// The version stamps of the items that the action's copies created, batches walked in order;
// none where the stamp could not be taken.
CreatedVersions journal_action_stamps(const Action& action);

// Appends one record to the journal of `data_dir` under its lock and returns the record's id,
// or 0 when it could not be written. Failures, and the reset of an unreadable journal, go to
// `log` (when given) as "journal-write" and "journal-reset" entries.
std::uint64_t journal_append(std::string_view data_dir, std::string_view label, Action action,
                             oplog::OperationLog* log);

}  // namespace tw::journal
