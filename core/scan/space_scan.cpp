#include "core/scan/space_scan.h"

#include <algorithm>
#include <span>
#include <utility>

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

// The walk goes through the one walker, which hands each folder over once it is listed whole:
// the project rules look at a folder's siblings before the folder is entered, sized, or left
// out. Folders are entered in the order found, each with everything below it before the next,
// so a walk cut by its budget keeps the same part of the tree. A folder's total is known once
// everything entered below it is done; the folders the walk keeps are nodes, their index the
// walk's tag.
class SpaceWalk {
 public:
  SpaceWalk(const std::string& root, const SpaceScanOptions& options, const CancelToken& cancel)
      : root_(root),
        root_text_(utf8_lossy(root)),
        options_(options),
        cancel_(cancel),
        start_(std::chrono::steady_clock::now()) {}

  SpaceReport run() {
    nodes_.push_back(Node{});
    fs::WalkOptions walk;
    walk.follow_root_link = true;
    walk.found_in_order = true;
    walk.on_error = [this](const fs::WalkError& e) {
      // Only a folder that cannot be opened counts as unreadable; what else goes wrong leaves
      // the item or the rest of its folder out.
      if (e.stage == fs::WalkErrorStage::Open && !stop_) open_failed_ = true;
      return true;
    };
    walk.on_folder_listed = [this](const fs::WalkItem& folder, std::span<fs::WalkItem> found) {
      listed(folder, found);
    };
    auto walked = fs::walk(
        {fs::make_local_backend(), root_}, walk,
        [this](const fs::WalkItem& item) { return visit(item); }, cancel_);
    if (!walked && !is_cancelled(walked.error()) && !nodes_.front().listed) ++unreadable_;
    // A cut walk leaves folders open: each counts what it saw, the deepest first.
    for (std::size_t i = nodes_.size(); i-- > 0;)
      if (nodes_[i].listed && !nodes_[i].closed) close(i);

    SpaceReport r;
    r.root = root_text_;
    r.total_bytes = nodes_.front().total.bytes;
    r.total_files = nodes_.front().total.files;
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
  struct Node {
    std::size_t parent = 0;
    std::uint32_t depth = 0;
    std::string path;
    Sizes total;
    std::uint64_t largest = 0;  // the largest file or sub-folder total
    std::size_t pending = 0;    // folders entered below it not done yet
    bool listed = false, closed = false;
  };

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

  // One item of the folder being listed; its sub-folders wait for the whole listing.
  fs::WalkAction visit(const fs::WalkItem& item) {
    if (!in_folder_) reached_folder(item.depth > 1);
    // Past the budget the walk ends before anything of the next folder counts.
    if (stop_) return fs::WalkAction::Stop;
    ++visited_;
    siblings_.emplace_back(item.name());
    switch (item.kind) {
      case fs::WalkKind::Link:
      case fs::WalkKind::MountPoint:
      case fs::WalkKind::Folder:
        break;
      default: {
        const std::uint64_t size = item.meta.size;
        own_.bytes += size;
        ++own_.files;
        own_largest_ = std::max(own_largest_, size);
        if (size >= options_.limits.big_file)
          big_files_.push_back({utf8_lossy(item.path),
                                relative_text(root_text_, utf8_lossy(item.path)), size, 1, false});
        break;
      }
    }
    return fs::WalkAction::Continue;
  }

  // The folder `folder` is listed whole: its own files are counted, and each sub-folder is left
  // out, sized by its project rule, or entered, in the order found, while the budget lasts.
  void listed(const fs::WalkItem& folder, std::span<fs::WalkItem> found) {
    const Sizes own = std::exchange(own_, Sizes{});
    const std::uint64_t own_largest = std::exchange(own_largest_, 0);
    const std::vector<std::string> siblings = std::exchange(siblings_, {});
    const bool failed = std::exchange(open_failed_, false);
    if (!std::exchange(in_folder_, false)) reached_folder(folder.depth > 0);
    for (fs::WalkItem& sub : found) sub.enter = false;
    if (stop_) return;
    const std::size_t at = static_cast<std::size_t>(folder.tag);
    if (failed) {
      // Nothing below it was seen: it adds nothing to its parent and is never a big folder.
      ++unreadable_;
      nodes_[at].closed = true;
      finish_child(nodes_[at].parent);
      return;
    }
    nodes_[at].listed = true;
    nodes_[at].path = folder.path;
    nodes_[at].total = own;
    nodes_[at].largest = own_largest;
    if (options_.on_progress && visited_ % kProgressBlock < kProgressSpan)
      options_.on_progress(visited_, relative_text(root_text_, utf8_lossy(folder.path)));

    for (fs::WalkItem& sub : found) {
      const std::string name = utf8_lossy(sub.name());
      if (skipped_folder(name)) continue;
      if (stop_) break;
      if (const ProjectRule* rule = match_project_rule(name, sub.path, siblings)) {
        if (out_of_budget()) {
          stop_ = true;
          break;
        }
        const sizes::SizeResult size = size_one_folder(sub.path, cancel_, options_.slots);
        if (size.cancelled) stop_ = true;
        const std::string path = utf8_lossy(sub.path);
        findings_.push_back({path, relative_text(root_text_, path), utf8_lossy(folder.path),
                             std::string(rule->what), std::string(rule->regen), rule->sure,
                             size.bytes, size.files, size.error_count > 0 || size.cancelled});
        add_part(at, {size.bytes, size.files});
      } else if (nodes_[at].depth < options_.max_depth) {
        sub.enter = true;
        sub.tag = nodes_.size();
        Node child;
        child.parent = at;
        child.depth = nodes_[at].depth + 1;
        nodes_.push_back(std::move(child));
        ++nodes_[at].pending;
      }
    }
    if (stop_) {
      for (fs::WalkItem& sub : found) sub.enter = false;
      return;
    }
    if (nodes_[at].pending == 0) close_done(at);
  }

  // The walk has come to a folder: one below the root is entered only while the budget lasts
  // (a folder entered when it was listed may be reached after much else).
  void reached_folder(bool below_root) {
    in_folder_ = true;
    if (below_root && !stop_ && out_of_budget()) stop_ = true;
  }

  void add_part(std::size_t at, const Sizes& part) {
    nodes_[at].total.bytes += part.bytes;
    nodes_[at].total.files += part.files;
    nodes_[at].largest = std::max(nodes_[at].largest, part.bytes);
  }

  // Adds the folder's total to its parent and tells whether it is a big folder: one whose size
  // is not mostly a single item below it.
  void close(std::size_t at) {
    Node& n = nodes_[at];
    n.closed = true;
    if (at == 0) return;
    if (n.total.bytes >= options_.limits.big_folder &&
        saturating_mul(10, n.largest) < saturating_mul(7, n.total.bytes)) {
      const std::string path = utf8_lossy(n.path);
      big_folders_.push_back(
          {path, relative_text(root_text_, path), n.total.bytes, n.total.files, true});
    }
    add_part(n.parent, n.total);
  }

  // Closes a folder with everything below it done, and each folder above it that this leaves
  // with nothing to wait for.
  void close_done(std::size_t at) {
    close(at);
    if (at != 0) finish_child(nodes_[at].parent);
  }

  void finish_child(std::size_t parent) {
    if (--nodes_[parent].pending == 0 && nodes_[parent].listed && !nodes_[parent].closed)
      close_done(parent);
  }

  const std::string root_;
  const std::string root_text_;  // the root as the report's texts show it
  const SpaceScanOptions& options_;
  const CancelToken& cancel_;
  const std::chrono::steady_clock::time_point start_;
  std::vector<Node> nodes_;
  // What the folder being listed holds so far.
  Sizes own_;
  std::uint64_t own_largest_ = 0;
  std::vector<std::string> siblings_;
  bool open_failed_ = false;
  bool in_folder_ = false;  // an item of the folder being listed has been visited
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
