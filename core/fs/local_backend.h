#pragma once
// The local file system as a `FileBackend`. It has no state; the registry holds one instance.
// Paths are absolute POSIX paths (what `normalize_path_text` makes of them); anything else is
// refused with the invalid-path error (161).
//
// The recycle bin is the desktop's trash (platform/trash.h). `recycle_available` answers true
// when the item may go there: a trash folder on the item's own file system can take it and the
// drive is neither removable nor a network share. `recycle` and `recycle_many` refuse an item
// whose file system has no usable trash with "no recycle bin" (nothing is ever copied into a
// trash on another file system); a batch is refused as a whole before anything moves, and a
// move that fails half way puts the items already moved back.

#include <functional>
#include <string>

#include "core/fs/backend.h"
#include "core/fs/walk.h"
#include "platform/fs.h"

namespace tw::fs {

FileBackendPtr make_local_backend();

// The metadata of a local item as the listings give it.
ItemMeta local_item_meta(const platform::FileStat& st, std::string_view name);

// The local backend's walk (what `walk` uses for it): through folder descriptors, never
// following a link below the root nor entering another mounted file system. `options` must
// outlive the source.
std::unique_ptr<WalkSource> local_walk_source(const WalkOptions& options);

// The error for a path that the local file system cannot take (relative, or a Windows form).
Error bad_local_path_error();

// The name of the temporary file of the `count`th local writer of process `pid`:
// ".tw<pid>_<count>.tmp".
std::string local_writer_temp_name(long pid, std::uint64_t count);

// A guarded replace (CommitMode::ReplaceIfVersion) swaps the new file in and then checks the file
// it swapped out; when that is not the expected version it swaps back. When the swap back fails,
// the swapped-out file stays under the writer's temporary name, is never deleted, and the error
// (kind kStrandedKind) names its path.
//
// For tests, on the calling thread only: runs right after the swap with the target and the path
// that now holds the swapped-out file. An empty function removes it.
void set_guarded_swap_test_hook(
    std::function<void(const std::string& target, const std::string& swapped_out)> hook);

}  // namespace tw::fs
