#pragma once
// What happens when a copy or move finds its destination taken: the decision each conflict
// policy gives, the question put to the user for the policy ask (and the re-asking when a chosen
// name cannot be used), the time comparison behind the policy newer, and free "name (n).ext"
// names next to a taken one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

struct Decision {
  enum class Kind : std::uint8_t {
    Overwrite,
    Skip,
    OverwriteIfNewer,
    AutoRename,
    RenameTo,
    Cancel
  };
  Kind kind = Kind::Skip;
  std::string path;  // for RenameTo: the chosen path, next to the destination
};

// The note of a renameTo answer whose name is taken.
inline constexpr std::string_view kNameTakenText = fs::kExistsText;
// What is recorded when the destination changed while the user was asked.
inline constexpr std::string_view kChangedWhileAskingText = "目的地在詢問期間已變更,沒有覆蓋";

// The decision for an existing destination under the context's policy; for the policy ask, the
// user's answer (which may change the policy for the rest of the run, or stop it).
Decision decide_conflict(TransferContext& ctx, std::string_view source, bool source_is_folder,
                         std::string_view destination, bool destination_is_folder);

// True when `a` counts as later than `b` once both are floored to the granularity `g`; a missing
// time on either side counts as later. Times before 1970 and granularities under 2 ns compare
// the raw ticks.
bool time_newer_than(std::optional<fs::FileTime> a, std::optional<fs::FileTime> b,
                     std::chrono::nanoseconds g);

// The modification time through a stat that follows links; none when nothing is there or the
// backend reports no time.
Result<std::optional<fs::FileTime>> modified_time_of(fs::FileBackend& backend,
                                                     std::string_view path,
                                                     const CancelToken& cancel);

// The coarser timestamp granularity of the run's two backends.
std::chrono::nanoseconds coarser_time_precision(TransferContext& ctx);

// Milliseconds since 1970 for the prompt; none before 1970.
std::optional<std::int64_t> filetime_to_unix_ms(fs::FileTime ft);

// The question put to the page when a destination is taken (also by the archive change planner):
// both sides' facts, which side is newer ("src", "dst", "same" or "unknown") and the note that
// says why a chosen name was refused (null when asked the first time).
struct ConflictQuestion {
  std::string src, dst;
  std::uint64_t src_size = 0;
  std::optional<std::int64_t> src_modified;  // Unix milliseconds; none before 1970 or unknown
  bool src_is_dir = false;
  std::optional<std::uint64_t> dst_size;  // none when the destination cannot be examined
  std::optional<std::int64_t> dst_modified;
  bool dst_is_dir = false;
  std::string newer = "unknown";
  std::optional<std::string> note;
};

inline auto record_fields(const ConflictQuestion*) {
  using Q = ConflictQuestion;
  return record<Q>("ConflictQuestion", field("src", &Q::src), field("dst", &Q::dst),
                   field("srcSize", &Q::src_size), field("srcModified", &Q::src_modified),
                   field("srcIsDir", &Q::src_is_dir), field("dstSize", &Q::dst_size),
                   field("dstModified", &Q::dst_modified), field("dstIsDir", &Q::dst_is_dir),
                   field("newer", &Q::newer), field("note", &Q::note));
}

// The conflict question of a transfer, without a note.
ConflictQuestion conflict_question(TransferContext& ctx, std::string_view source,
                                   std::string_view destination);
// Its JSON, as the page is asked.
json conflict_prompt(TransferContext& ctx, std::string_view source, std::string_view destination);

// A free path next to `wanted`: `wanted` itself when nothing is there (a dangling link counts as
// something), else "stem (n).ext" for the first free n from 2 to 99999. It creates nothing: the
// caller creates under it without replacing and handles a name taken meanwhile.
Result<std::string> create_unique_named(fs::FileBackend& backend, std::string_view wanted,
                                        const CancelToken& cancel);

// The split of a name into stem and extension that `create_unique_named` numbers between.
std::pair<std::string_view, std::string_view> split_unique_stem(std::string_view name);

}  // namespace tw::transfer
