#pragma once
// Folders described to an AI model without any file content: one folder listed in a fixed order
// under a cap, and one folder summarised (empty or not, the names inside to a chosen depth, and
// totals over its whole tree when the user allows them). Both read the disk on the calling
// thread (callers put them on the blocking pool) and are bounded in size and time.
//
// On Linux a hidden entry is one whose name starts with "."; links and mount points are listed
// like any entry but never entered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ai {

// How much folder detail a request may send: levels of names (above 3 acts as 3), and whether
// total bytes with file counts, the newest date and the main extensions may be given.
struct ScopeOpts {
  std::uint8_t depth = 0;
  bool size = false;
  bool newest = false;
  bool exts = false;
  bool operator==(const ScopeOpts&) const = default;
};

// One visible entry of a folder listing.
struct ListedEntry {
  std::string name;
  std::string path;
  bool is_dir = false;  // a folder (a link to one is not)
  bool link = false;    // a link or the root of another mounted file system: never entered
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since 1970-01-01 UTC
};

struct DirListing {
  std::vector<ListedEntry> entries;  // the kept entries, by lower-cased name
  std::uint64_t omitted = 0;         // visible entries read but beyond the keep limit
  bool capped = false;               // reading stopped at kMaxListingEntries
  bool readable = false;             // the folder could be opened
};

// Visible entries one listing holds at most, and entries one totals walk reads at most.
inline constexpr std::size_t kMaxListingEntries = 200'000;
inline constexpr std::uint64_t kMaxTotalsEntries = 200'000;
// Entries kept per folder for the names, name length in characters, levels of names.
inline constexpr std::size_t kNamesKeepLimit = 64;
inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::uint8_t kMaxNameDepth = 3;
inline constexpr std::size_t kMaxTopExts = 6;

// Lists `folder`: hidden entries and entries that cannot be read are passed over, the rest are
// sorted by their lower-cased names (byte order of the UTF-8, stable) and the first `keep` kept.
DirListing read_dir_entries(std::string_view folder, std::size_t keep);

// A folder as the AI prompts describe it; every field is optional and absent fields are left out
// by the callers.
struct FolderSummary {
  std::optional<bool> empty;
  std::optional<std::vector<std::string>> children;
  std::optional<std::uint64_t> children_total;
  std::optional<std::uint64_t> dir_bytes;
  std::optional<std::uint64_t> dir_files;
  std::optional<std::string> newest;                 // "YYYY-MM-DD", UTC
  std::optional<std::vector<std::string>> top_exts;  // "⟨ext⟩ x⟨count⟩"
  std::optional<bool> partial;                       // only ever true: totals are lower bounds
  bool operator==(const FolderSummary&) const = default;
};

using Deadline = std::chrono::steady_clock::time_point;

// Summarises the local folder `folder`. `name_budget` is shared by every folder of one request:
// each listed name takes one unit and names stop when it reaches 0. The totals walk stops at
// `deadline` (the clock is read every 256 entries) or after kMaxTotalsEntries entries. A path
// that is missing, unreadable, not a folder or a link gives a summary without any field.
FolderSummary scan_folder_tree(std::string_view folder, const ScopeOpts& scope,
                               std::uint64_t& name_budget, Deadline deadline);

// The UTC calendar date of `sec` seconds since 1970-01-01 as "YYYY-MM-DD" (year zero-padded to
// four digits).
std::string utc_date(std::int64_t sec);

}  // namespace tw::ai
