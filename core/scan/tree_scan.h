#pragma once
// The folder tree scan: walks one local folder completely on a pool of workers, records every
// folder met in a table of nodes (what the folder holds directly and where it sits in the tree),
// then turns the table into a report: subtree totals, a summary tree for the structure view
// (large folders shown, small ones folded together) and findings worth the user's attention
// (the deepest, empty, crowded, long-pathed and untouched folders, the biggest files, the
// folders that were not read completely).
//
// Links and mount points are counted as links of their folder and never entered, so the walk
// cannot loop and never leaves the root's file system. Relative paths in the report are the
// folder names below the root joined with '/'; the root itself is the empty path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/walk.h"

namespace tw::scan {

inline constexpr std::size_t kFileKinds = 8;
// Kinds by index, as the pages name them.
inline constexpr std::array<std::string_view, kFileKinds> kFileKindNames = {
    "image", "video", "audio", "doc", "archive", "exe", "code", "other"};

// The kind index 0..7 of a file name by its extension (the text after the last '.', ASCII
// letters folded; none for a name whose only '.' leads; longer than four characters: other).
std::uint8_t file_kind_of_name(std::string_view name);

struct TopFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint8_t kind = 7;
};

inline auto record_fields(const TopFile*) {
  return record<TopFile>("TopFile", field("name", &TopFile::name), field("bytes", &TopFile::bytes),
                         field("kind", &TopFile::kind));
}

inline constexpr std::size_t kTopFiles = 5;
inline constexpr std::uint32_t kNoParent = UINT32_MAX;

struct FolderNode {
  std::string name;
  std::uint32_t parent = kNoParent;
  std::uint64_t depth = 0;
  // Characters of the folder's full path text.
  std::uint64_t path_length = 0;
  std::vector<std::uint32_t> children;
  std::uint64_t own_bytes = 0;
  std::uint64_t own_files = 0;
  std::array<std::uint64_t, kFileKinds> kinds{};
  std::vector<TopFile> top_files;  // largest first, at most kTopFiles
  // Milliseconds since 1970 of the latest last-write time among the folder's own files.
  std::optional<std::uint64_t> newest;
  std::uint64_t links = 0;
  bool err = false;
};

// Offers a file to a folder's five largest: kept when fewer than five are kept or it is strictly
// larger than the smallest kept; equal sizes keep their listing order.
void offer_top_file(std::vector<TopFile>& top, TopFile file);

// --- the report --------------------------------------------------------------------------------

struct Finding {
  std::string path;
  std::uint64_t value = 0;
};

struct BigFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint8_t kind = 7;
};

inline auto record_fields(const Finding*) {
  return record<Finding>("Finding", field("path", &Finding::path), field("value", &Finding::value));
}

inline auto record_fields(const BigFile*) {
  return record<BigFile>("BigFile", field("path", &BigFile::path), field("bytes", &BigFile::bytes),
                         field("kind", &BigFile::kind));
}

struct SummaryNode {
  std::string name;
  std::uint64_t bytes = 0, files = 0, dirs = 0, own_files = 0, own_bytes = 0;
  std::array<std::uint64_t, kFileKinds> kinds{};
  std::optional<std::uint64_t> newest;
  bool err = false;
  std::uint64_t links = 0, depth = 0;
  std::vector<TopFile> top_files;
  std::vector<SummaryNode> children;
  std::uint64_t hidden_dirs = 0, hidden_bytes = 0, hidden_files = 0;
};

// One node of the summary tree with its children left empty: the tree is as deep as the folder
// tree, so tree_report_json places the children without recursion.
inline auto record_fields(const SummaryNode*) {
  using S = SummaryNode;
  return record<S>(
      "SummaryNode", field("name", &S::name), field("bytes", &S::bytes), field("files", &S::files),
      field("dirs", &S::dirs), field("ownFiles", &S::own_files), field("ownBytes", &S::own_bytes),
      field("kinds", &S::kinds), field("newest", &S::newest), field("err", &S::err),
      field("links", &S::links), field("depth", &S::depth), field("topFiles", &S::top_files),
      computed<S>("children", [](const S&) { return ojson::array(); }),
      field("hiddenDirs", &S::hidden_dirs), field("hiddenBytes", &S::hidden_bytes),
      field("hiddenFiles", &S::hidden_files));
}

struct TreeFindings {
  std::vector<Finding> deepest;
  std::vector<Finding> empty;
  std::uint64_t empty_count = 0;
  std::vector<Finding> crowded;
  std::vector<Finding> long_paths;
  std::uint64_t long_count = 0;
  std::vector<Finding> stale;
  std::vector<BigFile> biggest_files;
};

inline auto record_fields(const TreeFindings*) {
  using F = TreeFindings;
  return record<F>("TreeFindings", field("deepest", &F::deepest), field("empty", &F::empty),
                   field("emptyCount", &F::empty_count), field("crowded", &F::crowded),
                   field("longPaths", &F::long_paths), field("longCount", &F::long_count),
                   field("stale", &F::stale), field("biggestFiles", &F::biggest_files));
}

struct TreeReport {
  SummaryNode root;
  TreeFindings findings;
  std::uint64_t max_depth = 0;
  std::uint64_t error_count = 0;
  std::vector<std::string> errors;
  bool cancelled = false;
};

// The summary tree as the pages read it, every node with its children, built without recursion.
ojson summary_tree_json(const SummaryNode& root);

inline auto record_fields(const TreeReport*) {
  using R = TreeReport;
  return record<R>("TreeReport",
                   computed<R>("root", [](const R& r) { return summary_tree_json(r.root); }),
                   field("findings", &R::findings), field("maxDepth", &R::max_depth),
                   field("errorCount", &R::error_count), field("errors", &R::errors),
                   field("cancelled", &R::cancelled));
}

inline constexpr std::size_t kMaxTreeWorkers = 32;
inline constexpr std::uint64_t kStaleMs = 63'072'000'000;  // 730 days

// Running totals of a walk, handed to the progress callback: files and bytes seen so far, and
// the name of a folder the walk has just reached.
using TreeProgress =
    std::function<void(std::uint64_t files, std::uint64_t bytes, const std::string& current)>;

struct TreeScanOptions {
  // Worker threads (0 means 1, more than 32 means 32). With `slots`, every worker beyond the
  // first takes a slot, and fewer run when the device's budget is spent.
  std::size_t workers = 1;
  fs::WorkerSlots* slots = nullptr;
  // Children kept per folder of the summary tree.
  std::size_t max_children = 400;
  // The reference time for untouched folders, milliseconds since 1970.
  std::uint64_t now_ms = 0;
  TreeProgress on_progress;
};

// Phase one: the node table of the tree below `root` (a local folder). Node 0 is the root; a
// parent's index is always lower than its children's. A root that cannot be listed gives the
// root alone, marked `err`. `cancelled` tells whether the walk was cut short by `cancel`.
Result<std::vector<FolderNode>> tree_scan_nodes(std::string_view root,
                                                const TreeScanOptions& options,
                                                const CancelToken& cancel, bool& cancelled);

// Phase two: the report of a finished node table (`root_path` names node 0).
TreeReport build_tree_report(const std::vector<FolderNode>& nodes, std::size_t max_children,
                             std::uint64_t now_ms, bool cancelled);

// Both phases.
Result<TreeReport> tree_scan_parallel(std::string_view root, const TreeScanOptions& options,
                                      const CancelToken& cancel);

// The report as the pages read it: {root, findings, maxDepth, errorCount, errors, cancelled}.
// Built without recursion (the summary tree is as deep as the folder tree).
ojson tree_report_json(const TreeReport& report);

// The length in characters (code points) of a UTF-8 text.
std::uint64_t text_length(std::string_view text);

}  // namespace tw::scan
