#include "core/sizes/sizes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "platform/folder_walk.h"
#include "platform/fs.h"

namespace tw::sizes {

namespace {

constexpr auto kDriverTurn = std::chrono::milliseconds(25);

struct Tally {
  std::mutex lock;  // guards `errors` only
  std::vector<ItemError> errors;
  std::atomic<std::uint64_t> bytes{0}, files{0}, dirs{0}, links{0}, error_count{0};

  void record(std::string_view path, const Error& e) {
    error_count.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard g(lock);
    if (errors.size() < kKeptErrors) errors.push_back({utf8_lossy(path), e.message});
  }

  SizeResult snapshot(bool cancelled) {
    SizeResult r;
    r.bytes = bytes.load();
    r.files = files.load();
    r.dirs = dirs.load();
    r.links = links.load();
    r.error_count = error_count.load();
    {
      std::lock_guard g(lock);
      r.errors = errors;
    }
    r.cancelled = cancelled;
    return r;
  }
};

// What one folder holds directly, added up without atomics and handed to its root's tally once.
struct FolderCounts {
  std::uint64_t bytes = 0, files = 0, dirs = 0, links = 0;
};

// A folder waiting to be listed: a root (opened by its path) or a folder found in `parent`.
struct Pending {
  std::shared_ptr<const platform::WalkFolder> parent;
  std::string path;  // the whole path text, for errors and the folders found in it
  std::size_t name_at = 0;
  std::size_t root = 0;
};

// `folder` joined with `name` by one '/', unless the folder ends with one already (the root "/").
std::string child_path(const std::string& folder, const char* name, std::size_t& name_at) {
  std::string path;
  const std::size_t length = std::strlen(name);
  path.reserve(folder.size() + 1 + length);
  path.append(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  name_at = path.size();
  path.append(name, length);
  return path;
}

// The scan of all roots: one stack of folders shared by the calling thread and the extra
// workers. Taking the last folder pushed first walks depth first in tendency, so a walk holds
// open about one folder per level of the tree (each folder stays open while folders found in it
// wait), never a whole level of it; the roots are pushed last first, so the first root is taken
// first. The calling thread lists folders too, and between two folders hands every finished
// root to `on_root_done`.
class SizeWalk {
 public:
  SizeWalk(const std::vector<std::string>& roots, std::size_t workers, const CancelToken& cancel,
           const OnRootDone& on_root_done, fs::WorkerSlots* slots)
      : max_workers_(workers),
        cancel_(cancel),
        on_root_done_(on_root_done),
        slots_(slots),
        tallies_(roots.size()),
        pending_(roots.size(), 1) {
    for (std::size_t i = roots.size(); i-- > 0;) stack_.push_back(Pending{nullptr, roots[i], 0, i});
  }

  std::vector<SizeResult> run() {
    const bool cancelled = drive();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
    std::vector<SizeResult> results;
    results.reserve(tallies_.size());
    for (Tally& t : tallies_) results.push_back(t.snapshot(cancelled));
    return results;
  }

 private:
  // The calling thread's part: lists folders, delivers finished roots and watches the token.
  // True when the scan was cancelled.
  bool drive() {
    platform::FolderLister lister;
    std::vector<Pending> found;
    std::unique_lock lock(mu_);
    for (;;) {
      if (!done_.empty()) {
        std::vector<std::size_t> done;
        done.swap(done_);
        lock.unlock();
        for (std::size_t i : done) on_root_done_(i, tallies_[i].snapshot(false));
        lock.lock();
        continue;
      }
      if (stack_.empty() && busy_ == 0 && !interrupted_) return false;
      if (interrupted_ || cancel_.cancelled()) return true;
      if (!stack_.empty()) {
        take_and_list(lock, lister, found);
        continue;
      }
      ++waiting_;
      cv_.wait_for(lock, kDriverTurn);
      --waiting_;
    }
  }

  // An extra worker's part: lists folders while there are any, then ends.
  void work() {
    platform::FolderLister lister;
    std::vector<Pending> found;
    std::unique_lock lock(mu_);
    for (;;) {
      while (!stop_ && stack_.empty() && busy_ > 0) {
        ++waiting_;
        cv_.wait(lock);
        --waiting_;
      }
      if (stop_ || stack_.empty()) break;
      take_and_list(lock, lister, found);
      if (slots_ && !slots_->keep()) break;
    }
    --running_;
    cv_.notify_all();
    lock.unlock();
    if (slots_) slots_->give_back();
  }

  // With `mu_` held and a folder waiting: lists the last one pushed without the lock, then
  // pushes what it held and settles its root.
  void take_and_list(std::unique_lock<std::mutex>& lock, platform::FolderLister& lister,
                     std::vector<Pending>& found) {
    Pending p = std::move(stack_.back());
    stack_.pop_back();
    ++busy_;
    lock.unlock();
    found.clear();
    const bool complete = list(p, lister, found);
    lock.lock();
    if (!complete) interrupted_ = true;
    std::uint64_t& pending = pending_[p.root];
    pending = pending + found.size() - 1;
    const bool root_done = pending == 0 && complete;
    if (root_done) done_.push_back(p.root);
    for (Pending& f : found) stack_.push_back(std::move(f));
    --busy_;
    start_workers();
    // Woken: idle workers when there is work, the calling thread when there is a root to deliver,
    // a cancellation to answer or nothing left.
    if (waiting_ > 0 &&
        (!found.empty() || root_done || !complete || (stack_.empty() && busy_ == 0)))
      cv_.notify_all();
  }

  // With `mu_` held: one more worker per waiting folder, while the count and the slots allow.
  void start_workers() {
    while (!stop_ && running_ + 1 < max_workers_ && stack_.size() > running_ + 1 - busy_) {
      if (slots_ && !slots_->try_take()) return;
      try {
        threads_.emplace_back([this] { work(); });
        ++running_;
      } catch (const std::system_error&) {
        // No thread to be had: the workers running carry on alone.
        if (slots_) slots_->give_back();
        return;
      }
    }
  }

  // Opens the root `p`, or counts what it is when it is no folder to list.
  std::shared_ptr<const platform::WalkFolder> open_root(const Pending& p, Tally& t) {
    if (!p.path.starts_with('/')) {
      // Never listed: it would name a folder of the process's working directory.
      t.record(p.path, fs::bad_local_path_error());
      return nullptr;
    }
    auto folder = platform::WalkFolder::open_root(p.path);
    if (folder) return std::make_shared<const platform::WalkFolder>(std::move(*folder));
    // A link (never followed) or a file is measured as itself.
    auto st = platform::stat_path(p.path, false);
    if (st && st->is_symlink()) {
      t.links.fetch_add(1, std::memory_order_relaxed);
    } else if (st && !st->is_dir()) {
      t.files.fetch_add(1, std::memory_order_relaxed);
      t.bytes.fetch_add(st->size, std::memory_order_relaxed);
    } else {
      t.record(p.path, folder.error());
    }
    return nullptr;
  }

  // Lists one folder into its root's tally, the folders found in it into `found`. False when the
  // listing was cut short by a cancellation.
  bool list(Pending& p, platform::FolderLister& lister, std::vector<Pending>& found) {
    Tally& t = tallies_[p.root];
    std::shared_ptr<const platform::WalkFolder> folder;
    if (!p.parent) {
      folder = open_root(p, t);
      if (!folder) return true;
    } else {
      auto opened = p.parent->open_child(p.path.c_str() + p.name_at);
      // The folder that held it stays open only while folders found in it wait to be opened.
      p.parent.reset();
      if (!opened) {
        if (opened.error().os_code == platform::kErrNotSameDevice) {
          // Another file system is mounted there: a link, never entered.
          t.dirs.fetch_sub(1, std::memory_order_relaxed);
          t.links.fetch_add(1, std::memory_order_relaxed);
        } else {
          t.record(p.path, opened.error());
        }
        return true;
      }
      folder = std::make_shared<const platform::WalkFolder>(std::move(*opened));
    }

    FolderCounts c;
    bool complete = true;
    platform::ListedEntry entry;
    lister.start(*folder);
    for (;;) {
      if (stop_.load(std::memory_order_relaxed) || cancel_.cancelled()) {
        complete = false;
        break;
      }
      const auto step = lister.next(entry);
      if (step == platform::FolderLister::Step::End) break;
      if (step == platform::FolderLister::Step::Failed) {
        t.record(p.path, lister.error());
        break;
      }
      platform::EntryKind kind = entry.kind;
      std::uint64_t size = 0;
      if (kind != platform::EntryKind::Folder && kind != platform::EntryKind::Link) {
        auto facts = platform::examine_entry(*folder, entry.name);
        if (!facts) {
          // Removed by someone else since the listing: nothing to count.
          if (facts.error().os_code == platform::kErrFileNotFound) continue;
          std::size_t name_at = 0;
          t.record(child_path(p.path, entry.name, name_at), facts.error());
          continue;
        }
        kind = facts->kind;
        size = facts->size;
      }
      switch (kind) {
        case platform::EntryKind::Folder: {
          ++c.dirs;
          Pending child{folder, {}, 0, p.root};
          child.path = child_path(p.path, entry.name, child.name_at);
          found.push_back(std::move(child));
          break;
        }
        case platform::EntryKind::Link:
          ++c.links;
          break;
        default:
          ++c.files;
          c.bytes += size;
          break;
      }
    }
    // Added before the folders found here are pushed, so a mount point among them, taken back
    // from `dirs` when it is opened, never takes the count below zero.
    if (c.bytes) t.bytes.fetch_add(c.bytes, std::memory_order_relaxed);
    if (c.files) t.files.fetch_add(c.files, std::memory_order_relaxed);
    if (c.dirs) t.dirs.fetch_add(c.dirs, std::memory_order_relaxed);
    if (c.links) t.links.fetch_add(c.links, std::memory_order_relaxed);
    return complete;
  }

  const std::size_t max_workers_;
  const CancelToken& cancel_;
  const OnRootDone& on_root_done_;
  fs::WorkerSlots* const slots_;
  std::deque<Tally> tallies_;

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by `mu_`.
  std::vector<Pending> stack_;
  std::vector<std::uint64_t> pending_;  // per root: folders pushed and not yet listed
  std::vector<std::size_t> done_;       // roots finished and not yet delivered
  std::size_t busy_ = 0;                // threads listing a folder
  std::size_t running_ = 0;             // extra workers started and not ended
  std::size_t waiting_ = 0;             // threads waiting on `cv_`
  bool interrupted_ = false;            // a listing was cut short by the token
  std::vector<std::thread> threads_;
  // Set under `mu_`, read without it between entries.
  std::atomic<bool> stop_{false};
};

}  // namespace

Result<std::vector<SizeResult>> sizes_scan_parallel(const std::vector<std::string>& roots,
                                                    std::size_t workers, const CancelToken& cancel,
                                                    const OnRootDone& on_root_done,
                                                    fs::WorkerSlots* slots) {
  workers = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
  SizeWalk walk(roots, workers, cancel, on_root_done, slots);
  return walk.run();
}

std::size_t size_worker_count(std::string_view path) {
  if (platform::is_network_path(path)) return 4;
  if (platform::seek_penalty(path) == true) return 2;
  return 8;
}

SizeResult folder_size_local(const std::string& path, const CancelToken& cancel,
                             fs::WorkerSlots* slots) {
  auto results = sizes_scan_parallel(
      {path}, size_worker_count(path), cancel, [](std::size_t, const SizeResult&) {}, slots);
  if (!results) {
    SizeResult r;
    r.error_count = 1;
    r.errors.push_back({utf8_lossy(path), results.error().message});
    r.cancelled = cancel.cancelled();
    return r;
  }
  return std::move(results->front());
}

ojson size_result_json(const SizeResult& r) { return record_json(r); }

}  // namespace tw::sizes
