#pragma once
// The move engine: moves a list of sources into one destination folder. Within one location an
// item is renamed into place (never replacing anything unless an overwrite was decided); between
// locations, or across file systems, it is copied and the source removed afterwards, keeping
// every source file that changed or appeared while it was copied.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

inline constexpr std::string_view kMoveIntoItselfText = "不能把資料夾移到它自己裡面";
// Followed by the first five kept paths.
inline constexpr std::string_view kKeptSourcesText =
    "移動時來源有新增或變更的項目，這些沒有刪除，請再移動一次：";

TransferReport move_items(fs::FileBackendPtr source_backend, std::span<const std::string> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options);

// Moves one item to the full path `destination`; false when the run must stop.
bool move_item(TransferContext& ctx, std::string_view source, std::string_view destination,
               bool rename_allowed, bool top_level);

// Moves the items of a folder that pass the item filter; the source folder itself stays.
bool move_folder_filtered(TransferContext& ctx, std::string_view source,
                          std::string_view destination, bool rename_allowed, bool top_level);

struct RenameOutcome {
  enum class Kind : std::uint8_t {
    Done,      // moved; `message` notes an old destination that could not be removed
    Fallback,  // not moved, nothing changed: copy and remove instead
    Refused,   // not moved, and the old destination is left under an aside name (`message`)
    Failed,    // not moved, nothing changed, and copying would not help (`error`)
  };
  Kind kind = Kind::Done;
  std::optional<std::string> message;
  std::optional<Error> error;
};

// Renames `from` to `to` within one location. Without `replace` nothing at `to` is ever
// replaced (also not when it appears meanwhile); with it an existing file at `to` is first moved
// aside, then removed once `from` has taken its place, or put back when that fails.
RenameOutcome rename_replacing(fs::FileBackend& backend, std::string_view from, std::string_view to,
                               bool replace, const CancelToken& cancel);

// After `path` was copied: removes the source files whose stamps show them unchanged since
// their copy started, then the folders left empty. Answers the kept paths (sorted, no
// duplicates): files changed, or not copied, or created meanwhile, and links that kept a folder.
Result<std::vector<std::string>> remove_unchanged_sources(fs::FileBackend& backend,
                                                          std::string_view path, bool is_folder,
                                                          std::span<const SourceStamp> stamps,
                                                          const CancelToken& cancel);

}  // namespace tw::transfer
