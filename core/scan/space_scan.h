#pragma once
// The space advisor's scan: walks one local folder tree once, on the calling thread, and tells
// where the space went: the total, the folders a project rule recognises as regenerable output
// (dependency folders, build outputs, caches: a folder name together with a project file beside
// it or a marker inside it), and the biggest other files and folders. Recognised folders are
// sized with the parallel size scan and never walked. The walk is bounded (240 s, 800,000
// entries, 40 levels, cancel) and never enters links, mount points, version-control folders or
// the trash folders of a volume.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/walk.h"

namespace tw::scan {

struct SpaceLimits {
  std::uint64_t big_file = 52'428'800;     // 50 MiB
  std::uint64_t big_folder = 209'715'200;  // 200 MiB
  std::size_t max_big = 40;
};

struct ProjectRule {
  std::string_view name;
  std::vector<std::string_view> markers;
  std::string_view what;
  std::string_view regen;
  bool sure = false;
};

struct SpaceFinding {
  std::string path, rel, project;
  std::string what, regen;
  bool sure = false;
  std::uint64_t bytes = 0, files = 0;
  bool partial = false;
};

inline auto record_fields(const SpaceFinding*) {
  using F = SpaceFinding;
  return record<F>("SpaceFinding", field("path", &F::path), field("rel", &F::rel),
                   field("project", &F::project), field("what", &F::what),
                   field("regen", &F::regen), field("sure", &F::sure), field("bytes", &F::bytes),
                   field("files", &F::files), field("partial", &F::partial));
}

struct BigItem {
  std::string path, rel;
  std::uint64_t bytes = 0, files = 0;
  bool is_dir = false;
};

inline auto record_fields(const BigItem*) {
  using B = BigItem;
  return record<B>("BigItem", field("path", &B::path), field("rel", &B::rel),
                   field("isDir", &B::is_dir), field("bytes", &B::bytes),
                   field("files", &B::files));
}

struct SpaceReport {
  std::string root;
  std::uint64_t total_bytes = 0, total_files = 0;
  std::vector<SpaceFinding> findings;
  std::vector<BigItem> big;
  std::uint64_t visited = 0;
  bool cut = false;
  bool cancelled = false;
  std::uint64_t unreadable = 0;
};

inline auto record_fields(const SpaceReport*) {
  using R = SpaceReport;
  return record<R>("SpaceReport", field("root", &R::root), field("totalBytes", &R::total_bytes),
                   field("totalFiles", &R::total_files), field("findings", &R::findings),
                   field("big", &R::big), field("visited", &R::visited), field("cut", &R::cut),
                   field("cancelled", &R::cancelled), field("unreadable", &R::unreadable));
}

// Entries looked at so far and the current folder relative to the root ("" for the root).
using SpaceProgress = std::function<void(std::uint64_t visited, const std::string& current)>;

struct SpaceScanOptions {
  SpaceLimits limits;
  SpaceProgress on_progress;
  // Where the size scans of recognised folders take their extra workers.
  fs::WorkerSlots* slots = nullptr;
  // The budgets, for tests.
  std::uint64_t max_entries = 800'000;
  std::chrono::steady_clock::duration max_time = std::chrono::seconds(240);
  std::uint32_t max_depth = 40;
};

// The rule table, in its order (the two prefix rules are not in it).
std::span<const ProjectRule> project_rules();

// The rule a folder named `name` matches in a folder whose items are `siblings` (`path` is the
// candidate folder, for the markers that look inside it); null for none.
const ProjectRule* match_project_rule(std::string_view name, std::string_view path,
                                      const std::vector<std::string>& siblings);

// The marker test: "in:<relative path>" exists inside `path` (links followed); "*.<ext>" some
// sibling ends with that extension (ASCII case ignored); else a sibling of exactly that name
// (ASCII case ignored).
bool marker_matches(const std::vector<std::string>& siblings, std::string_view path,
                    std::string_view marker);

// `path` without the root's text and the separator after it; a path outside the root stays
// whole, and the root itself is "".
std::string relative_text(std::string_view root, std::string_view path);

SpaceReport space_scan(const std::string& root, const SpaceScanOptions& options,
                       const CancelToken& cancel);

// The report as the pages read it, keys in their fixed order.
ojson space_report_json(const SpaceReport& report);

}  // namespace tw::scan
