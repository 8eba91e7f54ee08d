#include "core/scan/space_scan.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/scan/primitives.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::scan {

namespace {

constexpr std::uint64_t kProgressBlock = 2000;
constexpr std::uint64_t kProgressSpan = 64;

const ProjectRule kCmakeBuildRule{
    "cmake-build-*", {}, "CLion / CMake 建置輸出", "cmake --build", true};
const ProjectRule kBuildPrefixRule{
    "build-*", {}, "C++ 建置輸出(CMake / Meson)", "cmake --build", false};

// Folders the walk never takes: version control and the trash folders of a volume.
bool skipped_folder(std::string_view name) {
  for (std::string_view skip :
       {".hg", ".git", ".svn", "$recycle.bin", "system volume information", ".trash"})
    if (ascii_iequal(name, skip)) return true;
  return name.starts_with(".Trash-");
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

struct Sizes {
  std::uint64_t bytes = 0, files = 0;
};

class SpaceWalk {
 public:
  SpaceWalk(const std::string& root, const SpaceScanOptions& options, const CancelToken& cancel)
      : root_(root),
        root_text_(utf8_lossy(root)),
        options_(options),
        cancel_(cancel),
        start_(std::chrono::steady_clock::now()) {
    walk_options_.follow_root_link = true;
    source_ = fs::local_walk_source(walk_options_);
  }

  SpaceReport run() {
    fs::WalkItem root_item;
    root_item.path = root_;
    const Sizes total = walk(root_item, true, 0);
    SpaceReport r;
    r.root = root_text_;
    r.total_bytes = total.bytes;
    r.total_files = total.files;
    r.visited = visited_;
    r.unreadable = unreadable_;
    r.cancelled = cancel_.cancelled();
    r.cut = stop_ || r.cancelled;
    r.findings = std::move(findings_);
    sort_by_size(r.findings);
    std::vector<BigItem> big = std::move(big_files_);
    big.insert(big.end(), big_folders_.begin(), big_folders_.end());
    sort_by_size(big);
    std::vector<std::string> prefixes;
    for (const BigItem& b : big) {
      if (!b.is_dir) continue;
      std::string_view p = b.path;
      while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
      prefixes.push_back(std::string(p) + "/");
    }
    std::erase_if(big, [&](const BigItem& b) {
      return !b.is_dir && std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& prefix) {
        return b.path.starts_with(prefix);
      });
    });
    if (big.size() > options_.limits.max_big) big.resize(options_.limits.max_big);
    r.big = std::move(big);
    return r;
  }

 private:
  template <class T>
  static void sort_by_size(std::vector<T>& list) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(list.size());
    for (T& item : list) keyed.emplace_back(vpath::unicode_lower(item.rel), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
      return a.first < b.first;
    });
    list.clear();
    for (auto& [key, item] : keyed) list.push_back(std::move(item));
  }

  bool out_of_budget() const {
    return visited_ > options_.max_entries - 1 ||
           std::chrono::steady_clock::now() - start_ > options_.max_time || cancel_.cancelled();
  }

  Sizes walk(const fs::WalkItem& folder, bool is_root, std::uint32_t depth) {
    auto reader = is_root ? source_->open_root(folder.path) : source_->open_folder(folder);
    if (!reader) {
      ++unreadable_;
      return {};
    }
    const std::string base = fs::join_walk_path(folder.path, "");
    const fs::OpenFolderRef open = (*reader)->folder();
    std::vector<std::string> siblings;
    std::vector<fs::WalkItem> subfolders;
    Sizes own;
    std::uint64_t largest = 0;
    for (;;) {
      fs::WalkItem item;
      item.path = base;
      item.name_at = base.size();
      item.parent = open;
      fs::WalkErrorStage stage = fs::WalkErrorStage::Item;
      auto step = (*reader)->next(item, stage);
      if (!step) break;
      if (!*step) {
        if (stage == fs::WalkErrorStage::Item) continue;
        break;
      }
      ++visited_;
      siblings.push_back(std::string(item.name()));
      switch (item.kind) {
        case fs::WalkKind::Link:
        case fs::WalkKind::MountPoint:
          break;
        case fs::WalkKind::Folder:
          subfolders.push_back(std::move(item));
          break;
        default: {
          const std::uint64_t size = item.meta.size;
          own.bytes += size;
          ++own.files;
          largest = std::max(largest, size);
          if (size >= options_.limits.big_file)
            big_files_.push_back({utf8_lossy(item.path),
                                  relative_text(root_text_, utf8_lossy(item.path)), size, 1,
                                  false});
          break;
        }
      }
    }
    if (options_.on_progress && visited_ % kProgressBlock < kProgressSpan)
      options_.on_progress(visited_, relative_text(root_text_, utf8_lossy(folder.path)));

    Sizes total = own;
    for (fs::WalkItem& sub : subfolders) {
      const std::string name = utf8_lossy(sub.name());
      if (skipped_folder(name)) continue;
      if (stop_) break;
      if (out_of_budget()) {
        stop_ = true;
        break;
      }
      Sizes part;
      if (const ProjectRule* rule = match_project_rule(name, sub.path, siblings)) {
        const sizes::SizeResult size = size_one_folder(sub.path, cancel_, options_.slots);
        if (size.cancelled) stop_ = true;
        const std::string path = utf8_lossy(sub.path);
        findings_.push_back({path, relative_text(root_text_, path), utf8_lossy(folder.path),
                             std::string(rule->what), std::string(rule->regen), rule->sure,
                             size.bytes, size.files, size.error_count > 0 || size.cancelled});
        part = {size.bytes, size.files};
      } else if (depth < options_.max_depth) {
        part = walk(sub, false, depth + 1);
      }
      total.bytes += part.bytes;
      total.files += part.files;
      largest = std::max(largest, part.bytes);
    }
    if (depth != 0 && total.bytes >= options_.limits.big_folder &&
        saturating_mul(10, largest) < saturating_mul(7, total.bytes)) {
      const std::string path = utf8_lossy(folder.path);
      big_folders_.push_back(
          {path, relative_text(root_text_, path), total.bytes, total.files, true});
    }
    return total;
  }

  const std::string root_;
  const std::string root_text_;  // the root as the report's texts show it
  const SpaceScanOptions& options_;
  const CancelToken& cancel_;
  const std::chrono::steady_clock::time_point start_;
  fs::WalkOptions walk_options_;
  std::unique_ptr<fs::WalkSource> source_;
  std::vector<SpaceFinding> findings_;
  std::vector<BigItem> big_files_, big_folders_;
  std::uint64_t visited_ = 0, unreadable_ = 0;
  bool stop_ = false;
};

}  // namespace

bool marker_matches(const std::vector<std::string>& siblings, std::string_view path,
                    std::string_view marker) {
  if (marker.size() > 3 && marker.starts_with("in:")) {
    return platform::stat_path(fs::join_walk_path(path, marker.substr(3)), true).has_value();
  }
  if (marker.size() >= 2 && marker.starts_with("*.")) {
    const std::string ending = "." + ascii_lowered(marker.substr(2));
    return std::any_of(siblings.begin(), siblings.end(),
                       [&](const std::string& n) { return ascii_lowered(n).ends_with(ending); });
  }
  return std::any_of(siblings.begin(), siblings.end(),
                     [&](const std::string& n) { return ascii_iequal(n, marker); });
}

const ProjectRule* match_project_rule(std::string_view name, std::string_view path,
                                      const std::vector<std::string>& siblings) {
  const std::string lower = vpath::unicode_lower(name);
  if (lower.starts_with("cmake-build-") && marker_matches(siblings, path, "CMakeLists.txt"))
    return &kCmakeBuildRule;
  if ((lower.starts_with("build-") || lower.starts_with("build_") || lower.starts_with("cmake-")) &&
      (marker_matches(siblings, path, "CMakeLists.txt") ||
       marker_matches(siblings, path, "meson.build")))
    return &kBuildPrefixRule;
  const ProjectRule* winner = nullptr;
  for (const ProjectRule& rule : project_rules()) {
    if (!ascii_iequal(rule.name, name)) continue;
    if (winner && (winner->sure || !rule.sure)) continue;
    const bool matched =
        rule.markers.empty() ||
        std::any_of(rule.markers.begin(), rule.markers.end(),
                    [&](std::string_view m) { return marker_matches(siblings, path, m); });
    if (matched) winner = &rule;
  }
  return winner;
}

std::string relative_text(std::string_view root, std::string_view path) {
  std::string_view r = root;
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  if (path == r) return "";
  if (r == "/" && path.starts_with('/')) return std::string(path.substr(1));
  if (path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/')
    return std::string(path.substr(r.size() + 1));
  return std::string(path);
}

SpaceReport space_scan(const std::string& root, const SpaceScanOptions& options,
                       const CancelToken& cancel) {
  SpaceWalk walk(root, options, cancel);
  return walk.run();
}

ojson space_report_json(const SpaceReport& r) { return record_json(r); }

}  // namespace tw::scan
