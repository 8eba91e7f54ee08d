#pragma once
// Folder compare: reads two local folder trees and classifies every relative path found on
// either side as same, different, left newer, right newer, only left, only right or incomplete.
// Quick mode trusts names, sizes and modification times; `by_content` reads the two files of
// every pair of equal size byte by byte. Nothing on disk is changed. Whatever cannot be looked at
// is reported as incomplete or as an issue, never silently as same.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/compare/rows.h"

namespace tw::compare {

struct CompareOptions {
  // Name masks with '*' and '?', matched without regard to case against every item's name; a
  // matching folder is left out with everything in it. Blank masks are ignored.
  std::vector<std::string> exclude;
  // Two modification times differ only when they are further apart than this.
  std::int64_t tolerance_ms = 2000;
  bool by_content = false;
  // Threads that read pairs of files ahead of the classification; 1 reads each pair in turn.
  unsigned content_workers = 1;
};

using CompareProgress =
    std::function<void(std::uint64_t done, std::uint64_t total, std::string_view current)>;

struct FolderCompareResult {
  // In the byte order of their comparison keys (the relative path in lower case).
  std::vector<CompareRow> rows;
  // "左邊 <issue>" and "右邊 <issue>": what the scans could not read.
  std::vector<std::string> issues;
  bool cancelled = false;
  // Every key was classified.
  bool complete = false;
};

// The two trees are read at the same time (the right one on a thread of its own), then the
// keys are classified one by one on the calling thread, which also hears the progress. `cancel`
// stops the walks, the reads of the pairs and the classification.
FolderCompareResult compare_folders(std::string_view left, std::string_view right,
                                    const CompareOptions& options, const CancelToken& cancel,
                                    const CompareProgress& progress);

struct SideScan {
  // By comparison key; for a key met twice the first item seen stays.
  std::map<std::string, ScanEntry> entries;
  // Keys a second item on the same side produced (names that differ only in case).
  std::set<std::string> ambiguous;
  // Keys of the paths the walk could not read, in walk order.
  std::vector<std::string> unreadable;
  std::vector<std::string> issues;
  // The root itself could not be listed: nothing on the other side can be called missing here.
  bool root_unreadable = false;
};

// None when cancelled.
std::optional<SideScan> scan_compare_side(std::string_view root,
                                          const std::vector<std::string>& exclude,
                                          const CancelToken& cancel);

enum class PairOutcome : std::uint8_t { Equal, Different, Cancelled };

// Two 1 MiB buffers a run of content compares shares.
struct CompareBuffers;

// Compares the contents of two files of the same size; a failure is the reason text.
Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelToken& cancel);
Result<PairOutcome> compare_pair_contents(std::string_view left, std::string_view right,
                                          const CancelToken& cancel, CompareBuffers& buffers);

// Whether the whole `name` matches `pattern` ('*' any run, '?' one character), both lower-cased
// by the full Unicode mapping.
bool name_matches_pattern(std::string_view pattern, std::string_view name);

// The comparison key of a relative path: its full Unicode lower case.
std::string compare_key(std::string_view rel);

}  // namespace tw::compare
