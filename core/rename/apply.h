#pragma once
// Carrying out a batch rename, all or nothing: every rename is a move that never replaces an
// existing item, and on the first failure every rename already made is moved back, so the
// folders are left as they were. Batches in which a name passes from one item to another
// (swaps, chains) or only its letter case changes go through temporary names in two phases.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/rename/rows.h"

namespace tw::rename {

using PathPair = std::pair<std::string, std::string>;

// The move of one item; fails without replacing anything when the target exists.
using MoveStep = std::function<Result<void>(std::string_view from, std::string_view to)>;

inline constexpr std::string_view kTakenSincePreviewText =
    "{}:「{}」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)";

// The text of a failed rename of `old_name` to `new_name`.
std::string rename_error_text(std::string_view old_name, std::string_view new_name,
                              const Error& error);

// The temporary name of the `index`-th item of a two-phase batch started at `ns`.
std::string temp_rename_name(std::uint64_t ns, std::size_t index);

// Renames the rows whose status is ok and whose name changes, in row order; answers the
// (before, after) pairs in the order the items reached their new names, or the error text of
// the first failure after everything done was moved back. `move` is the move step, replaced in
// tests to fail where they want; `folds` says whether a folder ignores letter case.
//
// With `plan_dir` (the data folder), a batch that goes through temporary names first writes its
// plan there (every item's old, temporary and new name and its identity), so that a batch whose
// process ends half way can be finished or rolled back by recover_rename_batches; the plan is
// removed when the batch ends. A plan that cannot be written refuses the batch before any move.
Result<std::vector<PathPair>> rename_batch_apply(const std::vector<RenamePreview>& rows,
                                                 const MoveStep& move = {},
                                                 const FoldsCase& folds = folder_folds_case,
                                                 std::string_view plan_dir = {});

// Brings every item of the batches that ended half way (their plans are in `data_dir`, no
// running batch holds them) back under a name the user can see. When every item is at its
// temporary or its new name, the batch is finished; otherwise it is rolled back to the old
// names. An item whose chosen name is taken meanwhile goes to its other name, else to a free
// numbered name beside it; nothing is replaced. Each batch handled leaves an entry in the
// operation log ("rename-batch-finished" or "rename-batch-rolled-back", with the number of items
// moved); its plan is removed once no item is left under a temporary name. Answers the number of
// batches handled.
std::size_t recover_rename_batches(std::string_view data_dir);

}  // namespace tw::rename
