#include "core/sizes/sizes.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"

namespace tw::sizes {

namespace {

// One root's counts, added to by all the walk's workers at once.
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

// What one thread counted for one tally, added to it at once when the thread moves on to another
// tally, is done with the walk, or ends: the workers of a walk do not share a counter per item.
struct ThreadCounts {
  Tally* owner = nullptr;
  std::uint64_t bytes = 0, files = 0, dirs = 0, links = 0;

  ThreadCounts() = default;
  ThreadCounts(const ThreadCounts&) = delete;
  ThreadCounts& operator=(const ThreadCounts&) = delete;
  ~ThreadCounts() { flush(); }

  ThreadCounts& for_tally(Tally& t) {
    if (owner != &t) {
      flush();
      owner = &t;
    }
    return *this;
  }
  void flush() {
    if (!owner) return;
    owner->bytes.fetch_add(bytes, std::memory_order_relaxed);
    owner->files.fetch_add(files, std::memory_order_relaxed);
    owner->dirs.fetch_add(dirs, std::memory_order_relaxed);
    owner->links.fetch_add(links, std::memory_order_relaxed);
    bytes = files = dirs = links = 0;
    owner = nullptr;
  }
};

thread_local ThreadCounts t_counts;

// Measures the root `root` into `t` through the one walker, on up to `workers` threads. False
// when the walk was cancelled. The extra workers' counts reach `t` as each of them ends, before
// the walk returns; the calling thread's are added at the end.
bool measure_root(const std::string& root, Tally& t, std::size_t workers, const CancelToken& cancel,
                  fs::WorkerSlots* slots) {
  if (!root.starts_with('/')) {
    // Never listed: it would name a folder of the process's working directory.
    t.record(root, fs::bad_local_path_error());
    return true;
  }
  fs::WalkOptions options;
  options.details = false;
  options.file_sizes = true;
  options.workers = static_cast<unsigned>(workers);
  options.slots = slots;
  options.on_error = [&](const fs::WalkError& e) {
    if (e.stage == fs::WalkErrorStage::Open && e.error.is(fs::kMountPointKind)) {
      // Another file system was mounted there after its folder was listed: a link, never
      // entered (it was counted as a folder when it was met, maybe on another thread: the
      // counts are summed modulo 2^64, so the sum comes out right whichever adds first).
      t.dirs.fetch_sub(1, std::memory_order_relaxed);
      t.links.fetch_add(1, std::memory_order_relaxed);
    } else {
      t.record(e.path, e.error);
    }
    return true;
  };
  auto walked = fs::walk(
      {fs::make_local_backend(), root}, options,
      [&](const fs::WalkItem& item) {
        ThreadCounts& c = t_counts.for_tally(t);
        switch (item.kind) {
          case fs::WalkKind::Folder:
            ++c.dirs;
            break;
          case fs::WalkKind::Link:
          case fs::WalkKind::MountPoint:
            ++c.links;
            break;
          default:
            ++c.files;
            c.bytes += item.meta.size;
            break;
        }
        return fs::WalkAction::Continue;
      },
      cancel);
  t_counts.flush();
  if (walked) return true;
  if (is_cancelled(walked.error())) return false;
  // The root is no folder to walk: a link (never followed) or a file is measured as itself.
  auto st = platform::stat_path(root, false);
  if (st && st->is_symlink()) {
    t.links.fetch_add(1, std::memory_order_relaxed);
  } else if (st && !st->is_dir()) {
    t.files.fetch_add(1, std::memory_order_relaxed);
    t.bytes.fetch_add(st->size, std::memory_order_relaxed);
  } else {
    t.record(root, walked.error());
  }
  return true;
}

}  // namespace

Result<std::vector<SizeResult>> sizes_scan_parallel(const std::vector<std::string>& roots,
                                                    std::size_t workers, const CancelToken& cancel,
                                                    const OnRootDone& on_root_done,
                                                    fs::WorkerSlots* slots) {
  workers = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
  std::deque<Tally> tallies(roots.size());
  bool cancelled = false;
  for (std::size_t i = 0; i < roots.size() && !cancelled; ++i) {
    cancelled = cancel.cancelled() || !measure_root(roots[i], tallies[i], workers, cancel, slots);
    if (!cancelled) on_root_done(i, tallies[i].snapshot(false));
  }
  std::vector<SizeResult> results;
  results.reserve(tallies.size());
  for (Tally& t : tallies) results.push_back(t.snapshot(cancelled));
  return results;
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
