// Phase one of the tree scan: the walk. The calling thread drives: it watches the cancel token,
// reports progress at least every 80 ms and whenever a worker finishes a folder, and waits for
// the work to run out. The workers take folders from one stack (the last pushed first, so the
// walk goes depth first in tendency), list each folder once through the local walk source
// (descriptors opened relative to their parent, never through a link, never onto another file
// system), gather the folder's own results in local variables and store them under one short
// lock per folder.

#include "core/scan/tree_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"

namespace tw::scan {

namespace {

constexpr auto kDriverTurn = std::chrono::milliseconds(80);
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

// One folder waiting to be listed: its node and the walk item that opens it.
struct Pending {
  std::uint32_t node = 0;
  fs::WalkItem item;
  bool root = false;
};

class TreeWalk {
 public:
  TreeWalk(std::string_view root, const TreeScanOptions& options, const CancelToken& cancel)
      : root_(root), options_(options), cancel_(cancel) {
    walk_options_.follow_root_link = true;
    source_ = fs::local_walk_source(walk_options_);
  }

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
    Pending first;
    first.root = true;
    first.item.path = root_;
    stack_.push_back(std::move(first));
    // A scan cancelled before it starts reads nothing: the workers could otherwise finish a small
    // tree before the driver first looks at the token, and report a cancelled job as complete.
    if (cancel_.cancelled()) stop_ = true;

    const std::size_t wanted = std::clamp<std::size_t>(options_.workers, 1, kMaxTreeWorkers);
    std::vector<std::thread> workers;
    std::size_t slots_taken = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
      // The first worker always runs; each further one takes a slot of the device's budget.
      if (i > 0 && options_.slots && !options_.slots->try_take()) break;
      try {
        workers.emplace_back([this] { work(); });
        if (i > 0 && options_.slots) ++slots_taken;
      } catch (const std::system_error&) {
        if (i > 0 && options_.slots) options_.slots->give_back();
        if (!workers.empty()) break;
        return std::unexpected(Error("無法啟動掃描執行緒"));
      }
    }

    {
      std::unique_lock lock(stack_mu_);
      while (!stack_.empty() || active_ > 0) {
        if (cancel_.cancelled()) {
          stop_ = true;
          break;
        }
        if (options_.on_progress) {
          std::lock_guard name_lock(name_mu_);
          options_.on_progress(files_seen_.load(), bytes_seen_.load(), current_);
        }
        wakeup_.wait_for(lock, kDriverTurn);
      }
    }
    wakeup_.notify_all();
    for (auto& t : workers) t.join();
    for (std::size_t i = 0; i < slots_taken; ++i) options_.slots->give_back();
    cancelled = stop_.load();
    return std::move(nodes_);
  }

 private:
  void work() {
    for (;;) {
      Pending p;
      {
        std::unique_lock lock(stack_mu_);
        for (;;) {
          if (stop_) return;
          if (!stack_.empty()) break;
          if (active_ == 0) {
            wakeup_.notify_all();
            return;
          }
          wakeup_.wait(lock);
        }
        p = std::move(stack_.back());
        stack_.pop_back();
        ++active_;
      }
      list(p);
      {
        std::lock_guard lock(stack_mu_);
        --active_;
      }
      wakeup_.notify_all();
    }
  }

  // Lists one folder and stores what it holds.
  void list(Pending& p) {
    std::uint64_t depth = 0, path_length = 0;
    {
      std::lock_guard lock(nodes_mu_);
      depth = nodes_[p.node].depth;
      path_length = nodes_[p.node].path_length;
    }
    FolderNode own;
    std::vector<fs::WalkItem> subfolders;
    std::vector<std::string> subfolder_names;
    auto reader = p.root ? source_->open_root(p.item.path) : source_->open_folder(p.item);
    if (!reader) {
      own.err = true;
    } else {
      const std::string base = fs::join_walk_path(p.item.path, "");
      const fs::OpenFolderRef folder = (*reader)->folder();
      for (;;) {
        if (stop_) break;
        fs::WalkItem item;
        item.path = base;
        item.name_at = base.size();
        item.parent = folder;
        fs::WalkErrorStage stage = fs::WalkErrorStage::Item;
        auto step = (*reader)->next(item, stage);
        if (!step) break;
        if (!*step) {
          own.err = true;
          if (stage == fs::WalkErrorStage::Item) continue;
          break;
        }
        switch (item.kind) {
          case fs::WalkKind::Link:
          case fs::WalkKind::MountPoint:
            ++own.links;
            break;
          case fs::WalkKind::Folder:
            subfolder_names.push_back(utf8_lossy(item.name()));
            subfolders.push_back(std::move(item));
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
      }
    }
    files_seen_.fetch_add(own.own_files, std::memory_order_relaxed);
    bytes_seen_.fetch_add(own.own_bytes, std::memory_order_relaxed);

    std::vector<std::uint32_t> child_nodes;
    {
      std::lock_guard lock(nodes_mu_);
      for (const std::string& name : subfolder_names) {
        FolderNode child;
        child.name = name;
        child.parent = p.node;
        child.depth = depth + 1;
        // One separator, unless the parent's text already ends with one (the root "/").
        const bool joined = p.root && root_.ends_with('/');
        child.path_length = path_length + (joined ? 0 : 1) + text_length(name);
        child_nodes.push_back(static_cast<std::uint32_t>(nodes_.size()));
        nodes_.push_back(std::move(child));
      }
      FolderNode& node = nodes_[p.node];
      node.children = child_nodes;
      node.own_bytes = own.own_bytes;
      node.own_files = own.own_files;
      node.kinds = own.kinds;
      node.top_files = std::move(own.top_files);
      node.newest = own.newest;
      node.links = own.links;
      node.err = own.err;
    }
    if (!subfolder_names.empty()) {
      std::lock_guard lock(name_mu_);
      current_ = subfolder_names.front();
    }
    std::lock_guard lock(stack_mu_);
    for (std::size_t i = 0; i < subfolders.size(); ++i)
      stack_.push_back(Pending{child_nodes[i], std::move(subfolders[i]), false});
  }

  const std::string root_;
  const TreeScanOptions& options_;
  const CancelToken& cancel_;
  fs::WalkOptions walk_options_;
  std::unique_ptr<fs::WalkSource> source_;

  std::mutex nodes_mu_;
  std::vector<FolderNode> nodes_;
  std::mutex name_mu_;
  std::string current_;
  std::mutex stack_mu_;
  std::condition_variable wakeup_;
  std::vector<Pending> stack_;
  std::size_t active_ = 0;
  std::atomic<std::uint64_t> files_seen_{0}, bytes_seen_{0};
  std::atomic<bool> stop_{false};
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
