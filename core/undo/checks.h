#pragma once
// The questions asked about a journal record before it is undone: which local paths the undo
// would touch (the settings-folder guard refuses some), whether an old record's moves may have
// merged folders, and whether an item the operation created has changed since. They only read
// the file system.

#include <optional>
#include <string>
#include <vector>

#include "core/journal/record.h"

namespace tw::undo {

// True for the kinds undone on a server by other commands; the journal commands never pick them.
bool is_remote_kind(const journal::Action& action);

// Every local path the undo of `action` would touch, batches walked in step order: both paths of
// each rename or move pair, created items, the new folder, trashed paths, the edited file, the
// archive. The remote kinds have none.
std::vector<std::string> action_local_paths(const journal::Action& action);

// True when the after-path of a move (in a batch at any depth) is now a real folder (links
// followed, a link to a folder does not count); unreadable paths are passed over.
bool move_targets_include_folder(const journal::Action& action);

// The refusal for a record written before moved folders' layout was recorded whose moves may
// have merged folders; none for every other record.
std::optional<std::string> undo_merge_warning(const journal::Record& record);

// Compares every created item that still exists with the stamp recorded for it. The first item
// that changed, or that exists without a recorded stamp, stops the check with its refusal; an
// item that cannot be stamped stops it with that error's text. Items gone since pass.
std::optional<std::string> check_created_versions(const journal::CreatedVersions& created);

}  // namespace tw::undo
