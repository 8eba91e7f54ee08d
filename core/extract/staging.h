#pragma once
// Extraction into a folder that may already hold items of the same names. The members are first
// extracted completely into a private staging folder beside the destination (".twextract-" and
// six random letters or digits, in the destination's nearest existing folder), and only then
// moved into place one item at a time, by renames on one volume. So a damaged archive, a wrong
// password or a cancelled job never leaves half-written files in the destination, and the
// outcome lists exactly what was created and which existing files went to the recycle bin,
// which is what the undo journal needs.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/extract/extract_members.h"
#include "core/extract/source.h"

namespace tw::extract {

inline constexpr std::string_view kNotFolderText = "不是資料夾: {}";
inline constexpr std::string_view kStagingPrefix = ".twextract-";

// What one extraction did at the destination, filled item by item, so that after a failure or
// a cancellation it still lists what was placed and recycled.
struct ExtractOutcome {
  // Items this extraction created, only the topmost of each newly made tree.
  std::vector<std::string> created;
  // Existing destination files sent to the recycle bin so that a member could take their place.
  std::vector<std::string> replaced;
  // Staged items not placed (conflicts under skip, links, names taken meanwhile) and members
  // never written because their names or kinds were unsafe.
  std::uint64_t skipped = 0;
  // Of `skipped`: the unsafe members.
  std::uint64_t unsafe = 0;
};

struct StagingHooks {
  // Progress and cancel of the extraction; the cancel token also stops the placing.
  ExtractHooks extract;
  // Called once when the placing begins.
  std::function<void()> placing;
  // Sends the existing file `path` to the recycle bin.
  std::function<Result<void>(std::string_view path)> recycle;
};

// Extracts the members `inner` of `archive` (opened through `open`) into `dest` through a
// staging folder, placing them under the `rename` flag and the `replace` list (relative paths,
// '/'-separated, exact text). The staging folder is removed at the end whatever happened; when
// the process is killed first, the next start removes it (`fs::record_work_folder`).
Result<void> extract_via_staging(const SourceOpener& open, std::string_view archive,
                                 std::span<const std::string> inner, std::string_view dest,
                                 bool rename, std::span<const std::string> replace,
                                 const StagingHooks& hooks, const ExtractLimits& limits,
                                 ExtractOutcome& outcome);

// Moves the items of the folder `staging` into `dest`: folders merge into existing folders,
// a conflict is skipped, renamed (`rename`) or, for a file whose relative path is in `replace`,
// put in place of the existing file after that went to the recycle bin.
Result<void> place_staged_items(std::string_view staging, std::string_view dest, bool rename,
                                const std::set<std::string>& replace, const StagingHooks& hooks,
                                ExtractOutcome& outcome);

}  // namespace tw::extract
