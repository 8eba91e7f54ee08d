#pragma once
// The machinery that copies one top-level item (a file or a whole tree): the walk settles
// conflicts and makes folders on the calling thread, and a pool of workers copies the files.
// The copy engine runs it for every source; the move engine for items it cannot rename.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/transfer/context.h"
#include "core/transfer/work_queue.h"

namespace tw::transfer {

// The text recorded when a file would replace a folder or the other way round.
inline constexpr std::string_view kTypeMismatchText = "type mismatch (file vs folder)";

// Copies one top-level item with a pool of copy workers; false when the run must stop.
bool run_transfer_workers(TransferContext& ctx, std::string_view source,
                          std::string_view destination);

// Copies one item: a folder's tree is walked through the one walker (each folder made before its
// contents and given its times after them), files are queued for the workers (or copied at once
// when no pool runs). False when the run must stop.
bool transfer_item(TransferContext& ctx, std::string_view source, std::string_view destination,
                   bool top_level, const std::optional<fs::ItemMeta>& source_stat = std::nullopt);

enum class CopyStep : std::uint8_t { Done, Stopped, Failed };
// Copies one file at once on the calling thread; a failure is handed back, not recorded.
// On a local destination `dest_dir` is the handle of the destination's folder.
Result<CopyStep> copy_file_item(TransferContext& ctx, std::string_view source,
                                std::string_view destination, const Expectation& expect,
                                DirRef dest_dir);

// A destination path whose last name fits the file system's limit (255 bytes on a local
// destination, 255 UTF-16 units on a remote one): the name itself, or its stem cut and "~n"
// added, recorded in `shortened`.
Result<std::string> fit_long_name(TransferContext& ctx, std::string_view destination);

// Makes the folders of the folder stack that a filtered walk has not made yet.
Result<void> create_pending_folders(TransferContext& ctx);

// How the walk of one folder's contents ended.
enum class FolderWalk : std::uint8_t { Done, Stopped, ListingFailed };

// Copy workers for the two locations: 4 for a network location, 2 for a rotating disk, else 8;
// the smaller of the two ends.
unsigned transfer_worker_count(TransferContext& ctx, std::string_view source,
                               std::string_view destination);

// None when `name`, listed by a location other than the local file system, may be joined to a
// destination folder; else the refusal text. A server or an archive must not lead a copy out of
// its destination with "..", "/" or a name the file-name rules refuse.
std::optional<std::string> check_foreign_name(std::string_view name);

// Case clashes on a destination that folds case: folded name to the name first met.
class CaseClashMap {
 public:
  // None when the name may go on (new, or met before exactly as it is); else the clash text.
  std::optional<std::string> check(std::string_view name);

 private:
  std::map<std::string, std::string> names_;
};

// Whether a top-level item may go to the destination under `name` (its last name): false for a
// root, which has no name to go under; otherwise false after recording why (".", "..", a name
// another location gave that must not be joined here, a case clash on a folding destination).
bool top_level_name_fits(TransferContext& ctx, std::string_view source, std::string_view name,
                         std::optional<CaseClashMap>& clashes);

}  // namespace tw::transfer
