#include "core/sizes/sizes.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "platform/fs.h"

namespace tw::sizes {

namespace {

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

// Measures one root into `t`; false when the scan was cancelled.
bool scan_root(const std::string& root, std::size_t workers, fs::WorkerSlots* slots,
               const CancelToken& cancel, Tally& t) {
  if (!root.starts_with('/')) {
    // Never listed: it would name a folder of the process's working directory.
    t.record(root, fs::bad_local_path_error());
    return true;
  }
  auto st = platform::stat_path(root, false);
  if (!st) {
    t.record(root, st.error());
    return true;
  }
  if (st->is_symlink()) {
    t.links.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (!st->is_dir()) {
    t.files.fetch_add(1, std::memory_order_relaxed);
    t.bytes.fetch_add(st->size, std::memory_order_relaxed);
    return true;
  }
  fs::WalkOptions options;
  options.workers = static_cast<unsigned>(workers);
  options.slots = slots;
  options.expected_root = fs::ItemIdentity{st->dev, st->ino};
  options.on_error = [&](const fs::WalkError& e) {
    t.record(e.path, e.error);
    return true;
  };
  auto walked = fs::walk_with(
      *fs::local_walk_source(options), root, options,
      [&](const fs::WalkItem& item) {
        switch (item.kind) {
          case fs::WalkKind::Link:
          case fs::WalkKind::MountPoint:
            // Links and mount points are counted, never entered.
            t.links.fetch_add(1, std::memory_order_relaxed);
            break;
          case fs::WalkKind::Folder:
            t.dirs.fetch_add(1, std::memory_order_relaxed);
            break;
          default:
            t.files.fetch_add(1, std::memory_order_relaxed);
            t.bytes.fetch_add(item.meta.size, std::memory_order_relaxed);
            break;
        }
        return fs::WalkAction::Continue;
      },
      cancel);
  if (walked) return true;
  if (is_cancelled(walked.error())) return false;
  t.record(root, walked.error());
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
    cancelled = cancel.cancelled() || !scan_root(roots[i], workers, slots, cancel, tallies[i]);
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
