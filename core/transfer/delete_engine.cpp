#include "core/transfer/delete_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/fs/walk.h"
#include "core/transfer/recycle_batch.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::transfer {

namespace {

constexpr std::size_t kQueueCapacity = 4096;
// Items sent to the recycle bin in one call: each call resolves and opens the folders of its items
// once, and a call of this size still ends within a fraction of a second, so a cancel is seen.
constexpr std::size_t kRecycleChunk = 1024;
constexpr int kMaxEntryErrors = 1000;

// Records a folder the walk could not list (or an entry of it that it could not read) and answers
// whether the walk goes on: a folder with too many unreadable entries is given up.
bool record_listing_error(TransferContext& ctx, const fs::WalkError& e, int& entry_errors) {
  ctx.record_error(e.stage == fs::WalkErrorStage::Item ? parent_path(e.path) : e.path,
                   "listing failed: " + e.error.message);
  if (e.stage == fs::WalkErrorStage::Item && ++entry_errors >= kMaxEntryErrors) {
    ctx.record_error(parent_path(e.path), "listing abandoned after too many errors");
    return false;
  }
  return true;
}

// The folder that holds an entry, kept open by the walk until its queued removals are done.
using DirRef = fs::OpenFolderRef;

struct DeleteWork {
  DirRef dir;  // the folder that holds the entry; none for a source (a root item)
  std::string name;
  std::string path;
  bool root = false;
};

class DeleteQueue {
 public:
  void push(DeleteWork item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < kQueueCapacity || closed_; });
    items_.push_back(std::move(item));
    not_empty_.notify_one();
  }
  std::optional<DeleteWork> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    DeleteWork item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<DeleteWork> items_;
  bool closed_ = false;
};

// What the walking thread and the delete workers of one run share.
struct DeleteRun {
  DeleteQueue queue;
  std::atomic<std::uint64_t> in_flight{0};
  std::atomic<std::uint64_t> worker_errors{0};
  std::mutex idle_mutex;
  std::condition_variable idle;
  std::mutex roots_mutex;
  std::set<std::string> removed_roots;
};

// Gone already: what was asked for.
bool gone_already(const Error& e) { return e.os_code == platform::kErrFileNotFound; }

void delete_worker(DeleteRun& run, fs::FolderOps& folders, std::shared_ptr<SharedState> shared,
                   CancelToken cancel) {
  while (auto item = run.queue.pop()) {
    if (cancel.cancelled()) shared->cancelled = true;
    if (!shared->cancelled) {
      // A file or link given as a source: its own name goes, never what a link points to. Any
      // other entry goes from the folder the walk opened; a folder put in the file's place
      // meanwhile is refused, not entered.
      auto removed = item->root || !item->dir
                         ? folders.remove_at(nullptr, item->path, false)
                         : folders.remove_at(item->dir.get(), item->name, false);
      if (!removed && !gone_already(removed.error())) {
        run.worker_errors += 1;
        shared->add_error(fmt::format("{}: {}", item->path, removed.error().message));
      } else if (item->root) {
        std::lock_guard lock(run.roots_mutex);
        run.removed_roots.insert(item->path);
      }
      shared->files_done += 1;
    }
    item.reset();  // lets go of the folder descriptor
    if (run.in_flight.fetch_sub(1) == 1) {
      std::lock_guard lock(run.idle_mutex);
      run.idle.notify_all();
    }
  }
}

void queue_delete_work(TransferContext& ctx, DeleteRun& run, DeleteWork item) {
  ctx.shared()->files_total += 1;
  run.in_flight += 1;
  run.queue.push(std::move(item));
  ctx.report_progress(false);
}

// Waits until the workers hold no item, with the cancel check and progress on the way.
void wait_until_idle(TransferContext& ctx, DeleteRun& run) {
  for (;;) {
    {
      std::unique_lock lock(run.idle_mutex);
      if (run.idle.wait_for(lock, std::chrono::milliseconds(2),
                            [&] { return run.in_flight.load() == 0; }))
        return;
    }
    ctx.should_stop();
    ctx.report_progress(false);
  }
}

// A folder the walk has seen whole, removed after the complete walk of its source.
struct FoundFolder {
  std::string path;
  std::string relative;
  DirRef parent;  // the folder that holds it, open
  std::string name;
};

std::string_view parent_relative(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Walks one local source and deletes it. False when the run was cancelled.
bool delete_local_source(TransferContext& ctx, DeleteRun& run, const DeleteOptions& options,
                         const std::string& source) {
  fs::FolderOps& folders = *ctx.source_folders();
  ctx.current_name = std::string(last_name(source));
  if (!vpath::is_posix_form(source)) {
    ctx.record_error(source, platform::os_error(EINVAL).message);
    return true;
  }
  auto st = folders.stat_item(source);
  if (!st) {
    ctx.record_transfer_error(source, st.error());
    return true;
  }
  if (!st->is_dir()) {
    queue_delete_work(ctx, run, {nullptr, {}, source, true});
    return true;
  }
  if (st->mount_root) {
    ctx.record_error(source, kMountNotDeletedText);
    return true;
  }
  const std::uint64_t errors_before = run.worker_errors.load();

  // Post order: every folder comes after its contents, so the list below is deepest first.
  std::vector<FoundFolder> found;
  // Folders (by relative path, the source "") in which something was left on purpose.
  std::set<std::string, std::less<>> kept;
  bool complete = true, cancelled = false;
  int entry_errors = 0;
  std::uint64_t entries = 0;

  fs::WalkOptions walk;
  walk.order = fs::WalkOrder::Post;
  walk.details = false;
  // The folder removed is the one looked at: the root is opened without following a link and
  // must still be that item.
  walk.expected_root = fs::ItemIdentity{st->dev, st->ino};
  walk.before_opening_folder = options.before_opening_folder;
  // Queued entries hold their folders open; once they are gone there is room again.
  walk.on_descriptors_exhausted = [&] { wait_until_idle(ctx, run); };
  walk.on_error = [&](const fs::WalkError& e) {
    complete = false;
    if (e.error.is(fs::kMountPointKind)) {
      // Mounted after it was listed: never entered, never deleted.
      ctx.record_error(e.path, kMountNotDeletedText);
      return true;
    }
    return record_listing_error(ctx, e, entry_errors);
  };
  auto walked = fs::walk(
      fs::ResolvedPath{ctx.source_ptr(), source, fs::LocationKind::Local}, walk,
      [&](const fs::WalkItem& item) {
        if (++entries % 64 == 0 && ctx.should_stop()) {
          cancelled = true;
          return fs::WalkAction::Stop;
        }
        switch (item.kind) {
          case fs::WalkKind::Folder:
            found.push_back({item.path, std::string(item.relative_path()), item.parent,
                             std::string(item.name())});
            break;
          case fs::WalkKind::MountPoint:
            // Another file system mounted inside the tree: never entered, never deleted.
            ctx.record_error(item.path, kMountNotDeletedText);
            kept.emplace(parent_relative(item.relative_path()));
            break;
          default:
            queue_delete_work(ctx, run, {item.parent, std::string(item.name()), item.path, false});
            break;
        }
        return fs::WalkAction::Continue;
      },
      {});
  if (!walked) {
    // The source itself could not be listed (or another folder took its name meanwhile).
    ctx.record_error(source, "listing failed: " + walked.error().message);
    complete = false;
  }

  wait_until_idle(ctx, run);
  if (cancelled || ctx.should_stop()) return false;
  if (!complete) return true;

  // Deepest first. A folder is removed only when it is empty now: whatever was created in it
  // meanwhile keeps it.
  const bool files_failed = run.worker_errors.load() != errors_before;
  bool all_removed = true;
  auto removal_failed = [&](const std::string& path, std::string_view relative, const Error& e) {
    all_removed = false;
    // A file error or a folder kept below already explains why this one is not empty.
    if (!files_failed && !(kept.contains(relative) && e.os_code == platform::kErrDirNotEmpty))
      ctx.record_error(path, e.message);
  };
  for (FoundFolder& f : found) {
    auto removed = f.parent ? folders.remove_at(f.parent.get(), f.name, true)
                            : folders.remove_at(nullptr, f.path, true);
    f.parent.reset();
    if (removed || gone_already(removed.error())) continue;
    kept.emplace(parent_relative(f.relative));
    removal_failed(f.path, f.relative, removed.error());
  }
  found.clear();
  if (auto removed = folders.remove_at(nullptr, source, true);
      !removed && !gone_already(removed.error()))
    removal_failed(source, "", removed.error());
  if (all_removed) {
    std::lock_guard lock(run.roots_mutex);
    run.removed_roots.insert(source);
  }
  return true;
}

void delete_parallel(TransferContext& ctx, std::span<const std::string> sources,
                     const DeleteOptions& options) {
  fs::FolderOps& folders = *ctx.source_folders();
  folders.allow_many_open_folders();
  DeleteRun run;
  const unsigned count = options.workers ? std::max(1u, *options.workers)
                                         : delete_worker_count(ctx.source(), sources[0]);
  auto shared = ctx.shared();
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < count; ++i)
    workers.emplace_back(delete_worker, std::ref(run), std::ref(folders), shared,
                         ctx.options().progress.cancel);

  shared->scans_running += 1;
  for (const std::string& source : sources) {
    if (ctx.should_stop()) break;
    if (!delete_local_source(ctx, run, options, source)) break;
  }
  shared->scans_running -= 1;
  wait_until_idle(ctx, run);
  run.queue.close();
  workers.clear();  // joins

  for (auto& e : shared->take_errors()) ctx.report.errors.push_back(std::move(e));
  for (const std::string& source : sources)
    if (run.removed_roots.contains(source)) ctx.report.pairs.emplace_back(source, std::string());
}

// True when the folder `path` holds nothing now.
Result<bool> folder_is_empty(fs::FileBackend& backend, const std::string& path,
                             const CancelToken& cancel) {
  auto items = TW_TRY(backend.read_dir(path, cancel));
  auto first = items->next();
  if (!first) return true;
  if (!*first) return std::unexpected(std::move(first->error()));
  return false;
}

// A tree on a backend without folder operations (a server), removed item by item through a
// post-order walk: every file and link as it is met, then each folder once everything below it
// is gone and it is empty. Every item counts and is reported on its own, so the progress shows how
// far a long remote delete has come; a failure or a cancel leaves the rest in place, the removed
// items counted. As on the local file system, no folder is removed after an incomplete listing,
// nor one that still holds something (an item that could not be removed, or one that appeared
// meanwhile). A backend that bounds the depth of its deletes has each folder below that depth
// refused with its error, which leaves the folders above it in place. False when the run was
// cancelled.
bool delete_tree_items(TransferContext& ctx, fs::FileBackend& backend, const std::string& source) {
  auto shared = ctx.shared();
  const CancelToken cancel = ctx.cancel();
  // One item met and then handled, either way.
  auto handled = [&](std::string_view path) {
    ctx.current_name = std::string(last_name(path));
    shared->files_done += 1;
    ctx.report_progress(true);
  };
  ctx.current_name = std::string(last_name(source));
  shared->files_total += 1;
  auto st = backend.stat(source, false, cancel);
  if (!st) {
    if (is_cancelled(st.error())) return false;
    ctx.record_transfer_error(source, st.error());
    handled(source);
    return true;
  }
  if (!st->is_dir || st->is_symlink) {
    // A link goes as itself; what it points to is untouched.
    auto removed = backend.remove_file(source, cancel);
    if (!removed && is_cancelled(removed.error())) return false;
    if (removed || gone_already(removed.error()))
      ctx.report.pairs.emplace_back(source, std::string());
    else
      ctx.record_transfer_error(source, removed.error());
    handled(source);
    return true;
  }

  bool complete = true, cancelled = false;
  int entry_errors = 0;
  // Folders (by relative path, the source "") in which something stays.
  std::set<std::string, std::less<>> kept;
  auto keep_parent = [&](std::string_view relative) { kept.emplace(parent_relative(relative)); };
  // Removes the emptied folder; false when it stays.
  auto remove_folder = [&](const std::string& path) {
    auto empty = folder_is_empty(backend, path, cancel);
    if (empty && !*empty) {
      ctx.record_error(path, fs::kFolderNotEmptyText);
      return false;
    }
    Result<void> removed =
        empty ? backend.remove_tree(path, cancel) : Result<void>(std::unexpected(empty.error()));
    if (removed || gone_already(removed.error())) return true;
    if (is_cancelled(removed.error())) {
      cancelled = true;
      return false;
    }
    ctx.record_transfer_error(path, removed.error());
    return false;
  };

  // A backend that bounds the depth of its deletes: the folders one level deeper are visited but
  // neither listed nor removed, each with the backend's error.
  const std::optional<fs::BackendCaps::DeleteDepth> depth = backend.capabilities().delete_depth;
  auto too_deep = [&](const fs::WalkItem& item) {
    return depth && item.kind == fs::WalkKind::Folder && item.depth > depth->deepest_listed;
  };

  fs::WalkOptions walk;
  walk.order = fs::WalkOrder::Post;
  walk.details = false;
  if (depth) walk.max_depth = depth->deepest_listed + 1;
  walk.on_error = [&](const fs::WalkError& e) {
    if (is_cancelled(e.error)) {
      cancelled = true;
      return false;
    }
    complete = false;
    return record_listing_error(ctx, e, entry_errors);
  };
  shared->scans_running += 1;
  auto walked = fs::walk(
      fs::ResolvedPath{ctx.source_ptr(), source, fs::LocationKind::Remote}, walk,
      [&](const fs::WalkItem& item) {
        if (ctx.should_stop()) {
          cancelled = true;
          return fs::WalkAction::Stop;
        }
        const std::string_view relative = item.relative_path();
        shared->files_total += 1;
        if (too_deep(item)) {
          // Kept whole, and with it every folder above it.
          ctx.record_transfer_error(item.path, depth->too_deep);
          keep_parent(relative);
        } else if (item.kind == fs::WalkKind::Folder) {
          if (!complete || kept.contains(relative) || !remove_folder(item.path))
            keep_parent(relative);
        } else {
          auto removed = backend.remove_file(item.path, cancel);
          if (!removed && is_cancelled(removed.error())) {
            cancelled = true;
            return fs::WalkAction::Stop;
          }
          if (!removed && !gone_already(removed.error())) {
            ctx.record_transfer_error(item.path, removed.error());
            keep_parent(relative);
          }
        }
        handled(item.path);
        return cancelled ? fs::WalkAction::Stop : fs::WalkAction::Continue;
      },
      cancel);
  shared->scans_running -= 1;
  if (!walked) {
    if (is_cancelled(walked.error())) return false;
    // The source itself could not be listed.
    ctx.record_error(source, "listing failed: " + walked.error().message);
    complete = false;
  }
  if (cancelled || ctx.should_stop()) return false;
  if (complete && !kept.contains(std::string_view()) && remove_folder(source))
    ctx.report.pairs.emplace_back(source, std::string());
  handled(source);
  return !cancelled;
}

// Whether the recycle bin refuses each item of one delete, as recycle_bin_cannot_take answers.
// The backend is asked for every item; the kind of volume that holds a local file or link that
// is not a mount point of its own is that of its folder, so that is looked up once per folder.
class RecycleRefusals {
 public:
  explicit RecycleRefusals(fs::FileBackend& backend)
      : backend_(backend), local_(is_local_backend(backend)) {}

  bool cannot_take(std::string_view path, const fs::ItemMeta& meta) {
    if (!local_ || meta.is_dir || maybe_mount_point(meta))
      return recycle_bin_cannot_take(backend_, path);
    if (!backend_.recycle_available(path)) return true;
    auto [it, fresh] = by_folder_.try_emplace(parent_path(path), false);
    if (fresh) it->second = recycle_bin_policy(backend_, path);
    return it->second;
  }

 private:
  // The local backend marks a mount point (a file can be bind-mounted over) as a reparse point,
  // as it marks a link; a link cannot be a mount point.
  static bool maybe_mount_point(const fs::ItemMeta& meta) {
    return !meta.is_symlink && meta.attributes && (*meta.attributes & platform::kAttrReparsePoint);
  }

  fs::FileBackend& backend_;
  const bool local_;
  std::unordered_map<std::string, bool> by_folder_;
};

void recycle_in_batches(TransferContext& ctx, fs::FileBackend& backend,
                        std::span<const std::string> sources) {
  RecycleRefusals refusals(backend);
  for (std::size_t start = 0; start < sources.size(); start += kRecycleChunk) {
    if (ctx.should_stop()) return;
    std::vector<fs::RecycleItem> pending;
    const std::size_t end = std::min(sources.size(), start + kRecycleChunk);
    for (std::size_t i = start; i < end; ++i) {
      const std::string& path = sources[i];
      auto st = backend.stat(path, false, ctx.cancel());
      if (!st) {
        ctx.record_transfer_error(path, st.error());
        ctx.shared()->files_done += 1;
        continue;
      }
      if (refusals.cannot_take(path, *st)) {
        ctx.report.too_long.push_back(path);
        ctx.shared()->files_done += 1;
        continue;
      }
      if (!st->is_dir || st->is_symlink) {
        pending.push_back({path, *st});
        continue;
      }
      recycle_items_batch(ctx, backend, pending);
      pending.clear();
      if (ctx.should_stop()) return;
      delete_one_item(ctx, backend, path, false);
    }
    recycle_items_batch(ctx, backend, pending);
  }
}

}  // namespace

unsigned delete_worker_count(fs::FileBackend& backend, std::string_view first_source) {
  if (backend.is_network_path(first_source)) return 4;
  if (backend.seek_penalty(first_source) == fs::Tristate::Yes) return 2;
  return 8;
}

bool recycle_bin_cannot_take(fs::FileBackend& backend, std::string_view path) {
  if (!backend.recycle_available(path)) return true;
  if (!is_local_backend(backend) || !backend.folder_ops()) return false;
  if (auto st = backend.folder_ops()->stat_item(path); st && st->mount_root) return true;
  return recycle_bin_policy(backend, path);
}

void delete_one_item(TransferContext& ctx, fs::FileBackend& backend, std::string_view path,
                     bool permanent) {
  ctx.current_name = std::string(last_name(path));
  ctx.report_progress(true);
  auto done =
      permanent ? backend.remove_tree(path, ctx.cancel()) : backend.recycle(path, ctx.cancel());
  if (done) {
    ctx.report.pairs.emplace_back(std::string(path), std::string());
  } else if (!permanent && is_local_backend(backend) && recycle_bin_cannot_take(backend, path)) {
    ctx.report.too_long.push_back(std::string(path));
  } else {
    ctx.record_transfer_error(path, done.error());
  }
  ctx.shared()->files_done += 1;
  ctx.report_progress(false);
}

TransferReport delete_items(fs::FileBackendPtr backend, std::span<const std::string> sources,
                            bool permanent, DeleteOptions options) {
  RunOptions run;
  run.progress = options.progress;
  run.clock = options.clock;
  run.measure_speed = false;
  TransferContext ctx(backend, backend, std::move(run));
  ctx.report_progress(true);
  if (sources.empty()) return std::move(ctx.report);

  const bool local = is_local_backend(*backend) && backend->folder_ops();
  if (permanent && local) {
    delete_parallel(ctx, sources, options);
  } else if (permanent && !backend->folder_ops() && !backend->capabilities().batch_update) {
    // A location reached by paths alone (a server): each tree item by item, with its progress.
    for (const std::string& source : sources) {
      if (ctx.should_stop()) break;
      if (!delete_tree_items(ctx, *backend, source)) break;
    }
    ctx.should_stop();
  } else {
    ctx.shared()->files_total = sources.size();
    if (!permanent && local) {
      recycle_in_batches(ctx, *backend, sources);
    } else {
      // Remote locations: one item after the other (a location without a recycle bin answers
      // each recycle with its error).
      for (const std::string& source : sources) {
        if (ctx.should_stop()) break;
        delete_one_item(ctx, *backend, source, permanent);
      }
    }
  }
  ctx.should_stop();
  ctx.report.cancelled = ctx.shared()->cancelled.load();
  ctx.report_progress(true);
  return std::move(ctx.report);
}

}  // namespace tw::transfer
