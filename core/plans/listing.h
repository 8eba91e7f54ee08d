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
#include "core/ai/listing/folder_summary.h"
#include "core/plans/plan.h"

namespace tw::plans {

// One panel as the page describes it to the planner: its folder and the selected names.
struct PaneIn {
  std::string path;
  std::vector<std::string> selected;
};

// How much of each folder an AI request describes.
using ScopeOpts = ai::ScopeOpts;

inline constexpr std::size_t kMaxListedItems = 1500;
inline constexpr std::size_t kRootEntryLimit = 1500;
inline constexpr std::size_t kFolderEntryLimit = 64;
inline constexpr std::size_t kMaxListingDepth = 4;
inline constexpr std::size_t kMaxTaggedFiles = 1000;
inline constexpr std::size_t kMaxOmittedFolders = 200;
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

using Deadline = ai::Deadline;

// A top-level folder's row extras, from its summary: "empty", "bytes" and "files", "newest",
// "exts" ("jpg x120") and "partial", each only where the summary has it.
ojson folder_extras(const ai::FolderSummary& summary);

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
// in the root carry their summary (`scope` without names, each walk bounded by `deadline`); with
// `tags` audio files carry their tags. Every listed item is added to `items`.
PlanListing plan_panel_listing(char letter, std::string_view root,
                               std::span<const std::string> selected, const ScopeOpts& scope,
                               bool tags, Deadline deadline,
                               std::unordered_map<std::string, PlanItem>& items);

}  // namespace tw::plans
