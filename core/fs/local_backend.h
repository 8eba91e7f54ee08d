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
#include "platform/mounts.h"

namespace tw::fs {

FileBackendPtr make_local_backend();

// The metadata of a local item as the listings give it.
ItemMeta local_item_meta(const platform::FileStat& st, std::string_view name);

// Positioned reads (pread) of a local file already open, as the local backend's own reads make
// them: for a reader over a file opened beside its folder's descriptor.
std::unique_ptr<PositionedFile> local_positioned_file(platform::File file);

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

// Whether the recycle bin refuses the items of a volume of this kind, as it does on Windows:
// removable, optical and network drives.
bool volume_kind_refuses_recycle(platform::VolumeKind kind);

// At the start of the program: removes the temporary names that killed transfer runs left in the
// folders they recorded (only names of the local writers' pattern and of the dead process, and
// only when no living run holds the record), and the private working folders dead runs recorded
// (`record_work_folder`), then the records; from then on runs record in `data_dir`'s "transfers"
// folder. Answers the number of names removed (a working folder counts as one).
std::size_t sweep_killed_local_temps(std::string_view data_dir);

// Puts the private working folder `path` that this process just made (an absolute path without
// links whose last name starts with ".tw", such as an extraction's staging folder) on a record
// that lives as long as the answer: when the process dies before it removed the folder, the next
// start's `sweep_killed_local_temps` removes it with everything in it. Drop the answer after the
// folder is gone. Null when the process keeps no records (no data folder set up).
std::unique_ptr<FolderRun> record_work_folder(std::string_view path);

// For tests: with false, new files in held folders use temporary names as on a file system
// without unnamed files.
void use_unnamed_files_for_tests(bool on);

}  // namespace tw::fs
