// Phase one of the tree scan: the walk, through the one walker on up to the options' workers.
// Each folder is listed whole by one worker (descriptors opened relative to their parent, never
// through a link, never onto another file system), which gathers the folder's own results per
// thread and, when the walk hands the folder over, stores them and makes the nodes of the
// folders found in it under one short lock per folder. Progress goes out at most every 80 ms.

#include "core/scan/tree_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <utility>

#include "base/utf8.h"
#include "core/fs/local_backend.h"

namespace tw::scan {

namespace {

constexpr auto kProgressTurn = std::chrono::milliseconds(80);
// 100-nanosecond ticks from 1601 to 1970.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::uint64_t millis_since_1970(std::optional<fs::FileTime> ft) {
  if (!ft || *ft <= kUnixEpochTicks) return 0;
  return static_cast<std::uint64_t>((*ft - kUnixEpochTicks) / 10'000);
}

constexpr std::string_view kKindTable[kFileKinds - 1][22] = {
    {"jpg", "png", "gif", "bmp", "tif", "svg", "ico", "raw", "psd", "jpeg", "webp", "tiff", "heic",
     "avif"},
    {"ts", "mp4", "mkv", "avi", "mov", "wmv", "flv", "m4v", "mpg", "3gp", "webm", "mpeg"},
    {"mp3", "wav", "m4a", "aac", "ogg", "wma", "ape", "flac", "opus"},
    {"md", "pdf", "doc", "xls", "ppt", "txt", "rtf", "odt", "ods", "csv", "docx", "xlsx", "pptx",
     "epub"},
    {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "iso", "cab"},
    {"exe", "msi", "apk", "dmg", "pkg", "msix", "appx"},
    {"c",   "h",   "js",  "py",  "rs",  "go",  "cs",   "sh",   "tsx",  "jsx",  "cpp",
     "xml", "css", "ps1", "bat", "sql", "yml", "java", "json", "html", "yaml", "toml"},
};

// What one worker gathers of the folder whose items it is visiting, stored in the folder's node
// when the walk hands the folder over. The walk visits each folder's items one after another on
// one worker and hands the folder over on that worker, so the gathering is per thread and takes
// no lock per item.
thread_local FolderNode t_own;

class TreeWalk {
 public:
  TreeWalk(std::string_view root, const TreeScanOptions& options, const CancelToken& cancel)
      : root_(root), options_(options), cancel_(cancel) {}

  Result<std::vector<FolderNode>> run(bool& cancelled) {
    FolderNode root;
    // The last component of the root, or the whole text when it has none ("/").
    std::string_view text = root_;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    root.name = utf8_lossy(last.empty() ? root_ : last);
    root.path_length = text_length(utf8_lossy(root_));
    nodes_.push_back(std::move(root));

    fs::WalkOptions walk;
    walk.follow_root_link = true;
    walk.workers =
        static_cast<unsigned>(std::clamp<std::size_t>(options_.workers, 1, kMaxTreeWorkers));
    walk.slots = options_.slots;
    // Every error leaves its folder not read completely: an item that could not be described,
    // the rest of a listing, or the folder itself (one found mounted on when it was opened too).
    walk.on_error = [](const fs::WalkError&) {
      t_own.err = true;
      return true;
    };
    walk.on_folder_listed = [this](const fs::WalkItem& folder, std::span<fs::WalkItem> found) {
      listed(folder, found);
    };
    t_own = FolderNode{};
    auto walked = fs::walk(
        {fs::make_local_backend(), root_}, walk,
        [](const fs::WalkItem& item) { return visit(item); }, cancel_);
    t_own = FolderNode{};
    cancelled = false;
    if (!walked) {
      if (is_cancelled(walked.error()))
        cancelled = true;
      else
        nodes_.front().err = true;  // the root could not be listed
    }
    return std::move(nodes_);
  }

 private:
  static fs::WalkAction visit(const fs::WalkItem& item) {
    FolderNode& own = t_own;
    switch (item.kind) {
      case fs::WalkKind::Link:
      case fs::WalkKind::MountPoint:
        ++own.links;
        break;
      case fs::WalkKind::Folder:
        // Handed over with the folder's other subfolders once it is listed.
        break;
      default: {
        const std::uint64_t size = item.meta.size;
        const std::string name = utf8_lossy(item.name());
        const std::uint8_t kind = file_kind_of_name(name);
        own.kinds[kind] += size;
        own.own_bytes += size;
        ++own.own_files;
        const std::uint64_t ms = millis_since_1970(item.meta.modified);
        own.newest = std::max(own.newest.value_or(0), ms);
        if (own.top_files.size() < kTopFiles || size > own.top_files.back().bytes)
          offer_top_file(own.top_files, TopFile{name, size, kind});
        break;
      }
    }
    return fs::WalkAction::Continue;
  }

  // Stores what the worker gathered of `folder` in its node (the folder's tag) and gives each
  // folder found in it a node of its own, under one short lock per folder.
  void listed(const fs::WalkItem& folder, std::span<fs::WalkItem> found) {
    FolderNode own = std::exchange(t_own, FolderNode{});
    files_seen_.fetch_add(own.own_files, std::memory_order_relaxed);
    bytes_seen_.fetch_add(own.own_bytes, std::memory_order_relaxed);
    const auto at = static_cast<std::uint32_t>(folder.tag);
    std::string first_name;
    {
      std::lock_guard lock(nodes_mu_);
      const std::uint64_t depth = nodes_[at].depth;
      const std::uint64_t path_length = nodes_[at].path_length;
      // One separator, unless the parent's text already ends with one (the root "/").
      const bool joined = folder.depth == 0 && root_.ends_with('/');
      std::vector<std::uint32_t> children;
      children.reserve(found.size());
      for (fs::WalkItem& sub : found) {
        FolderNode child;
        child.name = utf8_lossy(sub.name());
        child.parent = at;
        child.depth = depth + 1;
        child.path_length = path_length + (joined ? 0 : 1) + text_length(child.name);
        if (first_name.empty()) first_name = child.name;
        sub.tag = nodes_.size();
        children.push_back(static_cast<std::uint32_t>(nodes_.size()));
        nodes_.push_back(std::move(child));
      }
      FolderNode& node = nodes_[at];
      node.children = std::move(children);
      node.own_bytes = own.own_bytes;
      node.own_files = own.own_files;
      node.kinds = own.kinds;
      node.top_files = std::move(own.top_files);
      node.newest = own.newest;
      node.links = own.links;
      node.err = own.err;
    }
    report_progress(first_name);
  }

  // The running totals, at most every 80 ms (and for the first folder), from one worker at a
  // time: the callback is never called from two threads at once.
  void report_progress(const std::string& reached) {
    if (!options_.on_progress) return;
    std::unique_lock lock(progress_mu_, std::try_to_lock);
    if (!lock) return;
    if (!reached.empty()) current_ = reached;
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - last_report_ < kProgressTurn) return;
    reported_ = true;
    last_report_ = now;
    options_.on_progress(files_seen_.load(), bytes_seen_.load(), current_);
  }

  const std::string root_;
  const TreeScanOptions& options_;
  const CancelToken& cancel_;

  std::mutex nodes_mu_;
  std::vector<FolderNode> nodes_;
  std::mutex progress_mu_;
  std::string current_;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_report_;
  std::atomic<std::uint64_t> files_seen_{0}, bytes_seen_{0};
};

}  // namespace

std::uint64_t text_length(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::uint8_t file_kind_of_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 7;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 4) return 7;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::uint8_t kind = 0; kind < kFileKinds - 1; ++kind)
    for (std::string_view e : kKindTable[kind])
      if (!e.empty() && e == lower) return kind;
  return 7;
}

void offer_top_file(std::vector<TopFile>& top, TopFile file) {
  if (top.size() >= kTopFiles && file.bytes <= top.back().bytes) return;
  // After every kept file of the same size or larger: equal sizes keep their listing order.
  auto at = std::upper_bound(top.begin(), top.end(), file.bytes,
                             [](std::uint64_t bytes, const TopFile& t) { return bytes > t.bytes; });
  top.insert(at, std::move(file));
  if (top.size() > kTopFiles) top.pop_back();
}

Result<std::vector<FolderNode>> tree_scan_nodes(std::string_view root,
                                                const TreeScanOptions& options,
                                                const CancelToken& cancel, bool& cancelled) {
  TreeWalk walk(root, options, cancel);
  return walk.run(cancelled);
}

Result<TreeReport> tree_scan_parallel(std::string_view root, const TreeScanOptions& options,
                                      const CancelToken& cancel) {
  bool cancelled = false;
  auto nodes = TW_TRY(tree_scan_nodes(root, options, cancel, cancelled));
  return build_tree_report(nodes, options.max_children, options.now_ms, cancelled);
}

}  // namespace tw::scan
