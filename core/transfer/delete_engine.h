#pragma once
// The delete engine: deletes a list of items of one location, for good or into the recycle bin.
// On the local file system a permanent delete walks each tree through open folder descriptors
// (a link is never followed, another mounted file system never entered) while a pool of workers
// removes the files; folders go last, deepest first, only after a complete walk, and only when
// they are empty by then (anything created meanwhile keeps its folder). The recycle bin takes
// items in batches.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/fs/backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

// The text for a mounted file system met inside a tree that is deleted.
inline constexpr std::string_view kMountNotDeletedText =
    "another file system is mounted here; it was not deleted";

struct DeleteOptions {
  ProgressSink progress;
  // For tests: the number of delete workers instead of the one the storage suggests.
  std::optional<unsigned> workers;
  // For tests: called on the walking thread just before a folder below a source is opened.
  std::function<void(std::string_view folder)> before_opening_folder;
  // For tests: the clock of the progress throttle.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

TransferReport delete_items(fs::FileBackendPtr backend, std::span<const std::string> sources,
                            bool permanent, DeleteOptions options);

// Deletes one item (with everything below it) and records the outcome in the context: a pair
// with an empty destination, an error, or (recycle bin only) a path the recycle bin cannot take.
void delete_one_item(TransferContext& ctx, fs::FileBackend& backend, std::string_view path,
                     bool permanent);

// True when the recycle bin cannot take the item: the location has no usable recycle bin for
// it, the recycle-bin policy refuses it, or the item is a mounted file system.
bool recycle_bin_cannot_take(fs::FileBackend& backend, std::string_view path);

// Delete workers for a location: 4 for a network location, 2 for a rotating disk, else 8.
unsigned delete_worker_count(fs::FileBackend& backend, std::string_view first_source);

}  // namespace tw::transfer
