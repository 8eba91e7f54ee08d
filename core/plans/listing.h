#pragma once
// The planner's listing: the active panel turned into the compact table the AI planner reads.
// Every listed item gets a short id ("L1", "R7", ...) and the item map records what each id
// stands for, so that a plan names items by id and never by a path of its own. The walk is
// bounded on every side (items, entries per folder, depth, tags, omitted folders, a deadline for
// folder summaries) to keep the prompt small.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "core/plans/plan.h"

namespace tw::plans {

// One panel as the page describes it to the planner: its folder and the selected names.
struct PaneIn {
  std::string path;
  std::vector<std::string> selected;
};

// How much of each folder an AI request describes.
struct ScopeOpts {
  bool size = false;    // folder sizes and file counts
  bool exts = false;    // the main file extensions
  bool newest = false;  // the newest modification date inside
  std::uint8_t depth = 0;
};

inline constexpr std::size_t kMaxListedItems = 1500;
inline constexpr std::size_t kRootEntryLimit = 1500;
inline constexpr std::size_t kFolderEntryLimit = 64;
inline constexpr std::size_t kMaxListingDepth = 4;
inline constexpr std::size_t kMaxTaggedFiles = 1000;
inline constexpr std::size_t kMaxOmittedFolders = 200;
// Entries the folder summaries of one listing may read together.
inline constexpr std::size_t kSummaryEntryBudget = 6000;
// Entries read from one folder of the listing before the rest is left unread.
inline constexpr std::size_t kMaxFolderRead = 200'000;

// --- one folder --------------------------------------------------------------------------

struct FolderItem {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since 1970-01-01 UTC
  bool real_dir = false;  // a folder that is neither a link nor another mounted file system
  bool link = false;      // a link or a mount point: listed, never entered
};

// --- folder summaries --------------------------------------------------------------------

using Deadline = std::chrono::steady_clock::time_point;

// A folder described for an AI request; each part is there only when the scope asks for it.
struct FolderSummary {
  std::optional<bool> empty;  // none when the budget ran out before the first entry
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> files;
  std::optional<std::string> newest;             // "%Y-%m-%d", local time
  std::optional<std::vector<std::string>> exts;  // the most frequent extensions, at most five
  bool partial = false;  // the deadline or the entry budget cut the walk short
};

// A folder's row extras: what was measured, "partial" only when the walk was cut short.
inline auto record_fields(const FolderSummary*) {
  using S = FolderSummary;
  return record<S>("FolderSummary", field("empty", &S::empty, Absent::omit),
                   field("bytes", &S::bytes, Absent::omit), field("files", &S::files, Absent::omit),
                   field("newest", &S::newest, Absent::omit), field("exts", &S::exts, Absent::omit),
                   field("partial", &S::partial, Absent::omit_empty));
}

// Summarises the local folder `folder`: whether it is empty, and with the scope's flags its bytes
// and files, newest date and main extensions over the whole tree below it (links and mount
// points counted, never entered). Every entry read takes one from `budget`. None when the folder
// cannot be read.
std::optional<FolderSummary> scan_folder_tree(std::string_view folder, const ScopeOpts& scope,
                                              std::size_t& budget, Deadline deadline);

// --- the listing -------------------------------------------------------------------------

// Puts `key` with `value` trimmed into `extras`, or nothing when no text remains.
void plan_tag_put(ojson& extras, std::string_view key, std::optional<std::string_view> value);

struct OmittedFolder {
  std::string label;  // "(top level)" or the folder's relative path and "/"
  std::uint64_t count = 0;
};

struct PlanListing {
  // [id, name, size, date, selected, extras?] per item, in listing order.
  std::vector<ojson> rows;
  std::vector<OmittedFolder> omitted;
  std::size_t count = 0;
  bool truncated = false;  // the walk stopped at kMaxListedItems
};

inline constexpr std::string_view kTopLevelLabel = "(top level)";

// Lists the panel `root` breadth-first for the planner: ids are `letter` and a running number,
// names are paths relative to the root ('/' between names, "/" after a real folder), an item is
// selected when its first name is one of `selected` (letter case ignored). Real folders directly
// in the root carry their summary (`scope`, bounded by `deadline`); with `tags` audio files carry
// their tags. Every listed item is added to `items`.
PlanListing plan_panel_listing(char letter, std::string_view root,
                               std::span<const std::string> selected, const ScopeOpts& scope,
                               bool tags, Deadline deadline,
                               std::unordered_map<std::string, PlanItem>& items);

}  // namespace tw::plans
