#include "core/sizes/sizes.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"

namespace tw::sizes {

namespace {

using namespace std::chrono_literals;

// Both the driver and the workers wait at most this long, so a lost wake-up costs one period.
constexpr auto kWaitPeriod = 25ms;
constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

struct Tally {
  std::mutex lock;  // guards `errors` only
  std::vector<ItemError> errors;
  std::atomic<std::uint64_t> bytes{0}, files{0}, dirs{0}, links{0}, error_count{0};
  // Folders of this root queued or being listed; guarded by the scan's queue lock.
  std::uint64_t pending = 1;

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

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

class Scan {
 public:
  explicit Scan(const std::vector<std::string>& roots) : tallies_(roots.size()) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots[i].starts_with('/')) {
        queue_.emplace_back(i, roots[i]);
      } else {
        tallies_[i].record(roots[i], fs::bad_local_path_error());
        tallies_[i].pending = 0;
        done_roots_.push_back(i);
      }
    }
  }

  Result<std::vector<SizeResult>> run(std::size_t workers, const CancelToken& cancel,
                                      const OnRootDone& on_root_done) {
    workers = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
    std::vector<pthread_t> threads;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    int start_error = 0;
    for (std::size_t i = 0; i < workers && start_error == 0; ++i) {
      pthread_t t;
      start_error = pthread_create(&t, &attr, &Scan::worker_main, this);
      if (start_error == 0) threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    if (start_error != 0) {
      stop_and_join(threads);
      return fail("could not start a folder size worker: " + std::string(strerror(start_error)));
    }

    // A raised token wakes the driver at once instead of at its next period.
    CancelCallback wake = cancel.on_cancel([this] {
      std::lock_guard lock(mu_);
      wakeup_.notify_all();
    });
    bool cancelled = false;
    for (;;) {
      std::vector<std::size_t> done;
      {
        std::lock_guard lock(mu_);
        done.swap(done_roots_);
      }
      for (std::size_t index : done) on_root_done(index, tallies_[index].snapshot(false));

      std::unique_lock lock(mu_);
      if (queue_.empty() && active_ == 0 && done_roots_.empty()) break;
      if (cancel.cancelled()) {
        cancelled = true;
        break;
      }
      wakeup_.wait_for(lock, kWaitPeriod);
    }
    stop_and_join(threads, cancelled);

    std::vector<SizeResult> results;
    results.reserve(tallies_.size());
    for (Tally& t : tallies_) results.push_back(t.snapshot(cancelled));
    return results;
  }

 private:
  static void* worker_main(void* self) {
    static_cast<Scan*>(self)->work();
    return nullptr;
  }

  void stop_and_join(const std::vector<pthread_t>& threads, bool cancel = true) {
    if (cancel) cancelled_.store(true);
    wakeup_.notify_all();
    for (pthread_t t : threads) pthread_join(t, nullptr);
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      for (;;) {
        if (cancelled_.load()) return;
        if (!queue_.empty()) break;
        if (active_ == 0) {
          // The whole scan has run out of work.
          wakeup_.notify_all();
          return;
        }
        wakeup_.wait_for(lock, kWaitPeriod);
      }
      auto [root, folder] = std::move(queue_.front());
      queue_.pop_front();
      ++active_;
      lock.unlock();

      std::vector<std::string> subfolders;
      try {
        examine(tallies_[root], folder, subfolders);
      } catch (const std::exception& e) {
        tallies_[root].record(folder, Error(e.what()));
      }

      lock.lock();
      Tally& t = tallies_[root];
      t.pending += subfolders.size();
      if (--t.pending == 0 && !cancelled_.load()) done_roots_.push_back(root);
      for (std::string& s : subfolders) queue_.emplace_back(root, std::move(s));
      --active_;
      wakeup_.notify_all();
    }
  }

  // One folder of the walk: a link is counted, a file (a root that names one) is counted, and a
  // folder is listed; its sub-folders are handed back for the queue.
  void examine(Tally& t, const std::string& folder, std::vector<std::string>& subfolders) {
    auto st = platform::stat_path(folder, false);
    if (st && st->is_symlink()) {
      t.links.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (st && !st->is_dir()) {
      t.files.fetch_add(1, std::memory_order_relaxed);
      t.bytes.fetch_add(st->size, std::memory_order_relaxed);
      return;
    }
    auto dir = platform::DirStream::open(folder);
    if (!dir) {
      t.record(folder, dir.error());
      return;
    }
    while (!cancelled_.load(std::memory_order_relaxed)) {
      auto next = dir->next();
      if (!next) break;
      if (!*next) {
        // The folder cannot be read on; asking again would fail again.
        t.record(folder, next->error());
        break;
      }
      const platform::DirEntry& e = **next;
      if (e.stat && (e.stat->is_symlink() || e.stat->mount_root)) {
        // Links and mount points are counted, never entered.
        t.links.fetch_add(1, std::memory_order_relaxed);
      } else if (e.is_dir) {
        t.dirs.fetch_add(1, std::memory_order_relaxed);
        subfolders.push_back(join(folder, e.name));
      } else {
        t.files.fetch_add(1, std::memory_order_relaxed);
        if (e.stat) t.bytes.fetch_add(e.stat->size, std::memory_order_relaxed);
      }
    }
  }

  std::mutex mu_;  // guards the queue, `active_`, `done_roots_` and every tally's `pending`
  std::condition_variable wakeup_;
  std::deque<std::pair<std::size_t, std::string>> queue_;
  std::size_t active_ = 0;
  std::vector<std::size_t> done_roots_;
  std::atomic<bool> cancelled_{false};
  std::deque<Tally> tallies_;
};

}  // namespace

Result<std::vector<SizeResult>> sizes_scan_parallel(const std::vector<std::string>& roots,
                                                    std::size_t workers,
                                                    const CancelToken& cancel,
                                                    const OnRootDone& on_root_done) {
  Scan scan(roots);
  return scan.run(workers, cancel, on_root_done);
}

std::size_t size_worker_count(std::string_view path) {
  if (platform::is_network_path(path)) return 4;
  if (platform::seek_penalty(path) == true) return 2;
  return 8;
}

SizeResult folder_size_local(const std::string& path, const CancelToken& cancel) {
  auto results = sizes_scan_parallel({path}, size_worker_count(path), cancel,
                                     [](std::size_t, const SizeResult&) {});
  if (!results) {
    SizeResult r;
    r.error_count = 1;
    r.errors.push_back({utf8_lossy(path), results.error().message});
    r.cancelled = cancel.cancelled();
    return r;
  }
  return std::move(results->front());
}

ojson size_result_json(const SizeResult& r) {
  ojson errors = ojson::array();
  for (const ItemError& e : r.errors) errors.push_back({{"path", e.path}, {"message", e.message}});
  ojson j = ojson::object();
  j["bytes"] = r.bytes;
  j["files"] = r.files;
  j["dirs"] = r.dirs;
  j["links"] = r.links;
  j["errorCount"] = r.error_count;
  j["errors"] = std::move(errors);
  return j;
}

}  // namespace tw::sizes
