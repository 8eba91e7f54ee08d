#pragma once
// The undo engine: takes the action of one journal record and puts the file system back the way
// it was before the operation. Renamed and moved items go back (also across file systems),
// copies go to the recycle bin, new folders that still hold no file are removed, trashed items
// come back from the recycle bin, and a batch is undone step by step, last step first.
//
// The engine does what it can item by item: a failure lists what was not undone, and what was
// undone stays undone. It never reads or writes the journal; the caller holds the journal lock.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "core/journal/record.h"

namespace tw::undo {

struct UndoDone {
  std::string message;
  // After a file rewrite: (copy of the content just before the undo, the restored file).
  std::optional<std::pair<std::string, std::string>> compare;
};

// Success with the message for the user, or the failure text (an Error with no kind). With
// `recorded_at` (the record's time, ms since 1970), a restore from the recycle bin takes only
// items deleted no later than that: what later undos sent there from the same place (a copy
// that stood where a deleted item was) is never taken for the deleted item.
Result<UndoDone> undo_record(const journal::Action& action,
                             std::optional<std::int64_t> recorded_at = std::nullopt);

// Brings the newest recycle-bin item deleted from each of `paths` back. Without `replace` all of
// them are restored in one step or none (an occupied place refuses the whole); with it, whatever
// is not a folder at a place now goes to the recycle bin first, and the items are restored one
// by one.
Result<UndoDone> restore_from_recycle_bin(std::span<const std::string> paths, bool replace);

}  // namespace tw::undo
