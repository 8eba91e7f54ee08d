#pragma once
// Small self-contained helpers of the copy, move, delete and undo code: the name test of the
// recycle bin, path containment by components, equality of version stamps, and the pruning of
// folders that hold nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/journal/record.h"

namespace tw::transfer {

// True when a name component of the path (the root left out) ends in a space or a dot, or holds
// no dot and is a reserved device name: names the Windows shell cannot handle, which a tree bound
// for a recycle bin shared with Windows must not contain. "con.txt" passes.
bool path_has_unsafe_name(std::string_view path);

// True when `path` is `ancestor` or lies below it, compared name by name exactly: /a/b is
// within /a, /ab is not.
bool path_is_within(std::string_view ancestor, std::string_view path);

// Two stamps name the same state of a file: both absent, or both present with equal length,
// modification time, change time (both absent or equal) and identity (both absent, or the same
// volume and file id).
bool version_eq(const std::optional<journal::Version>& a, const std::optional<journal::Version>& b);

// Removes, deepest first, every folder of the tree at `folder` that holds no file or link at any
// depth; true when `folder` itself went. Every file or link that kept a folder is appended to
// `leftovers` in listing order. Links (also links to folders) and mounted file systems are never
// entered. A folder is removed only when it is empty at that moment: an item created meanwhile
// keeps it (the removal then fails and that error is the answer).
Result<bool> prune_empty_folders(fs::FileBackend& backend, std::string_view folder,
                                 std::vector<std::string>& leftovers, const CancelToken& cancel);

// Removes one empty folder and nothing else. The backends have no such operation: on the local
// file system the folder's parent is opened without following any link and the folder removed
// from it; elsewhere the backend's tree removal is the nearest there is.
Result<void> remove_empty_folder(fs::FileBackend& backend, std::string_view folder,
                                 const CancelToken& cancel);

}  // namespace tw::transfer
